import Palimor.Components
import QtQuick
import QtQuick.Templates as T

// The secondary button: tinted label on a white capsule with a tinted wash and
// rim; under the pointer the wash deepens and a soft tinted shadow appears.
T.Button {
    id: button

    property color tint: Palette.accentBlue
    // Symbol before the label text; empty for none.
    property string symbol

    readonly property bool hovering: hovered
    readonly property bool hover: enabled && hovering

    readonly property color labelColor: enabled ? tint : Appearance.secondaryText
    readonly property color washColor: Appearance.faded(tint, hover ? 0.12 : 0.04)
    readonly property color borderColor: Appearance.faded(tint, hover ? 0.45 : 0.22)
    readonly property color shadowColor: Appearance.faded(tint, hover ? 0.28 : 0)
    readonly property real shadowRadius: hover ? 9 : 0
    readonly property real shadowOffsetY: 3
    readonly property real surfaceScale: pressed ? 0.97 : hover ? 1.03 : 1

    property real hoverAmount: hover ? 1 : 0
    Behavior on hoverAmount { ResponseSpring { response: 0.25; dampingFraction: 0.7 } }

    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    leftPadding: 15
    rightPadding: 15
    topPadding: 8
    bottomPadding: 8
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    // Presses are not animated: the press scale replaces the hover scale at once.
    scale: pressed ? 0.97 : Appearance.mix(1, 1.03, hoverAmount)

    contentItem: ButtonLabel {
        text: button.text
        symbol: button.symbol
        color: button.labelColor
        pixelSize: 13
    }

    background: Item {
        implicitHeight: 30

        Shadow {
            shape: capsule
            shapeRadius: capsule.radius
            shadowColor: Appearance.faded(button.tint, 0.28 * Math.max(0, button.hoverAmount))
            blur: 9 * button.hoverAmount
            offsetY: 3
        }

        Rectangle {
            id: capsule
            objectName: "capsule"
            anchors.fill: parent
            radius: height / 2
            color: "white"

            Rectangle {
                anchors.fill: parent
                radius: height / 2
                color: Appearance.faded(button.tint, Appearance.mix(0.04, 0.12, button.hoverAmount))
                border.width: 1
                border.color: Appearance.faded(button.tint, Appearance.mix(0.22, 0.45, button.hoverAmount))
            }
        }
    }

    HandCursorModifier {}
}
