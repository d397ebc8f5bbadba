import Palimor.Components
import QtQuick
import QtQuick.Controls

// A round button with a white symbol on a gradient disc. It lights up under
// the pointer: the symbol grows, the rim brightens and the shadow spreads.
Item {
    id: button

    property string systemName
    property color color: Palette.accentIndigo
    property real size: 34
    // Tooltip text; empty for none.
    property string help

    signal action()

    // Set on entering to whether the button is enabled, cleared on leaving.
    property bool isHovered: false
    readonly property bool lit: enabled && isHovered

    readonly property color discColor: enabled ? color : Appearance.systemGrey
    readonly property color borderColor: lit ? Qt.rgba(1, 1, 1, 0.7) : Qt.rgba(1, 1, 1, 0.25)
    readonly property real borderWidth: lit ? 2 : 1
    readonly property color shadowColor: !enabled ? Appearance.faded(Appearance.systemGrey, 0.45)
                                                  : Appearance.faded(color, lit ? 0.75 : 0.45)
    readonly property real shadowRadius: lit ? 11 : 5
    readonly property real shadowOffsetY: 2
    readonly property real symbolScale: lit ? 1.22 : 1

    property real glow: lit ? 1 : 0
    Behavior on glow { ResponseSpring { response: 0.2; dampingFraction: 0.65 } }

    implicitWidth: size
    implicitHeight: size

    StillPicture {
        Shadow {
            shape: disc
            shapeRadius: disc.radius
            shadowColor: enabled ? Appearance.faded(button.color, Appearance.mix(0.45, 0.75, button.glow))
                                 : button.shadowColor
            blur: Appearance.mix(5, 11, button.glow)
            offsetY: button.shadowOffsetY
        }

        Rectangle {
            id: disc
            objectName: "disc"
            anchors.centerIn: parent
            width: button.size
            height: button.size
            radius: width / 2
            gradient: StandardGradient { color: button.discColor }
            border.width: Appearance.mix(1, 2, button.glow)
            border.color: Qt.rgba(1, 1, 1, Appearance.mix(0.25, 0.7, button.glow))
        }

        Symbol {
            objectName: "symbol"
            anchors.centerIn: parent
            name: button.systemName
            size: 0.46 * button.size
            font.weight: Font.Bold
            color: "white"
            scale: Appearance.mix(1, 1.22, button.glow)
        }
    }

    HoverHandler {
        id: hoverTracker
        enabled: Modality.reaches(button)
        onHoveredChanged: button.isHovered = hovered ? button.enabled : false
    }
    HandCursorModifier {}
    TapHandler {
        enabled: Modality.reaches(button)
        onTapped: button.action()
    }

    ToolTip.text: help
    ToolTip.visible: help !== "" && hoverTracker.hovered
    ToolTip.delay: 700
}
