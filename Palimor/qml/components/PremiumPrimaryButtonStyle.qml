import Palimor.Components
import QtQuick
import QtQuick.Templates as T

// The main action button: white label on a capsule of the tint's gradient,
// lifted by a tinted shadow; grows under the pointer and sinks when pressed.
T.Button {
    id: button

    property color tint: Palette.accentIndigo
    // Symbol before the label text; empty for none.
    property string symbol

    readonly property bool hovering: hovered
    readonly property bool hover: enabled && hovering

    readonly property color capsuleColor: enabled ? tint : Appearance.faded(Appearance.systemGrey, 0.45)
    readonly property bool capsuleGradient: enabled
    readonly property color labelColor: "white"
    readonly property color shadowColor: Appearance.faded(tint, !enabled ? 0 : hover ? 0.55 : 0.3)
    readonly property real shadowRadius: hover ? 14 : 7
    readonly property real shadowOffsetY: hover ? 5 : 3
    readonly property real brightness: hover ? 0.05 : 0
    readonly property real surfaceScale: pressed ? 0.97 : hover ? 1.03 : 1

    // Animated 0…1 values of the hover and the press, each with its own spring.
    property real hoverAmount: hover ? 1 : 0
    Behavior on hoverAmount { ResponseSpring { response: 0.25; dampingFraction: 0.7 } }
    property real pressAmount: pressed ? 1 : 0
    Behavior on pressAmount { ResponseSpring { response: 0.2; dampingFraction: 0.7 } }

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    leftPadding: 18
    rightPadding: 18
    topPadding: 9
    bottomPadding: 9
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    scale: Appearance.mix(Appearance.mix(1, 1.03, hoverAmount), 0.97, pressAmount)

    contentItem: ButtonLabel {
        text: button.text
        symbol: button.symbol
        color: button.labelColor
        pixelSize: 14
    }

    background: Item {
        implicitHeight: 32

        Shadow {
            shape: capsule
            shapeRadius: capsule.radius
            shadowColor: button.enabled
                         ? Appearance.faded(button.tint, Appearance.mix(0.3, 0.55, Math.max(0, button.hoverAmount)))
                         : "transparent"
            blur: Appearance.mix(7, 14, button.hoverAmount)
            offsetY: Appearance.mix(3, 5, button.hoverAmount)
        }

        Rectangle {
            id: capsule
            objectName: "capsule"
            anchors.fill: parent
            radius: height / 2
            color: button.capsuleColor
            gradient: button.capsuleGradient ? tintGradient : null

            StandardGradient {
                id: tintGradient
                color: button.tint
            }
        }

        // Added brightness: the capsule's colours mixed towards white.
        Rectangle {
            anchors.fill: parent
            radius: height / 2
            color: "white"
            opacity: 0.05 * Math.max(0, button.hoverAmount)
            visible: button.enabled && opacity > 0.0005
        }
    }

    HandCursorModifier {}
}
