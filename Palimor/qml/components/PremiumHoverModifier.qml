import Palimor.Components
import QtQuick
import QtQuick.Templates as T

// Lifts a card while the pointer is over it: a tinted shadow, a touch of
// brightness and a slight growth about the centre. Wrap the card in it.
T.Control {
    id: modifier

    property real cornerRadius: 14
    property color tint: Palette.selectionViolet
    // The growth while lifted (`scale` itself is the item's current scale).
    property real hoverScale: 1

    default property Item content

    readonly property bool hovering: hoverTracker.hovered
    readonly property bool lifted: enabled && hovering

    readonly property real shadowOpacity: lifted ? 0.4 : 0
    readonly property real shadowRadius: lifted ? 12 : 0
    readonly property real shadowOffsetY: lifted ? 4 : 0
    readonly property real brightness: lifted ? 0.04 : 0

    // 0 at rest, 1 lifted; every animated value follows it.
    property real lift: lifted ? 1 : 0
    Behavior on lift { ResponseSpring { response: 0.25; dampingFraction: 0.7 } }

    scale: Appearance.mix(1, hoverScale, lift)
    hoverEnabled: false
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    contentItem: content

    Shadow {
        parent: modifier
        z: -1
        shape: modifier.contentItem
        shapeRadius: modifier.cornerRadius
        // A card casts its shadow through its own fill.
        shapeOpacity: shape && shape.background && shape.background.fillColor !== undefined
                      ? shape.background.fillColor.a : 1
        shadowColor: Appearance.faded(modifier.tint, 0.4 * Math.max(0, modifier.lift))
        blur: 12 * modifier.lift
        offsetY: 4 * modifier.lift
    }

    // Brightness added to the card: mixing its pixels towards white by the amount.
    Rectangle {
        parent: modifier
        z: 1
        anchors.fill: parent
        radius: modifier.cornerRadius
        color: "white"
        opacity: 0.04 * Math.max(0, modifier.lift)
        visible: opacity > 0.0005
    }

    HoverHandler {
        id: hoverTracker
        enabled: Modality.reaches(modifier)
    }
    HandCursorModifier {}
}
