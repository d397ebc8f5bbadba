import QtQuick
import Qt5Compat.GraphicalEffects

// The soft shadow of a rounded shape, drawn behind it: declare it before the
// shape, as its sibling. A shape casts its shadow in proportion to its own
// opacity, as a blurred copy of it would: `shapeOpacity` is the opacity of the
// shape's fill. `blur` is the blur radius in points.
RectangularGlow {
    id: shadow

    property Item shape
    property real shapeRadius: 0
    property real shapeOpacity: 1
    property color shadowColor: "black"
    property real blur: 0
    property real offsetX: 0
    property real offsetY: 0

    x: shape ? shape.x + offsetX : 0
    y: shape ? shape.y + offsetY : 0
    width: shape ? shape.width : 0
    height: shape ? shape.height : 0
    glowRadius: Math.max(0, blur)
    cornerRadius: Math.min(shapeRadius, Math.min(width, height) / 2) + glowRadius
    spread: 0
    color: Qt.rgba(shadowColor.r, shadowColor.g, shadowColor.b, shadowColor.a * shapeOpacity)
    visible: shape !== null && shape.visible && color.a > 0.002 && glowRadius > 0.01
}
