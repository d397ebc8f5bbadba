import Palimor.Components
import QtQuick

// A rounded square filled with a gradient, carrying a white symbol and a
// coloured glow underneath. The fill is drawn by the scene graph itself, so it
// shows under every renderer; only the glow needs shaders.
Item {
    id: chip

    property string systemName
    property real size: 46
    property Gradient gradient: Gradient {
        GradientStop { position: 0; color: Palette.accentIndigo }
        GradientStop { position: 1; color: Palette.accentBlue }
    }
    property color glow: Palette.accentIndigo

    readonly property real cornerRadius: 0.3 * size
    readonly property color shadowColor: Appearance.faded(glow, 0.4)
    readonly property real shadowRadius: 8
    readonly property real shadowOffsetY: 3

    implicitWidth: size
    implicitHeight: size

    Shadow {
        shape: fill
        shapeRadius: chip.cornerRadius
        shadowColor: chip.shadowColor
        blur: chip.shadowRadius
        offsetY: chip.shadowOffsetY
    }

    // The gradient runs from the top leading corner to the bottom trailing one. A gradient of
    // two stops so laid is the even mix of a horizontal and a vertical one with those stops: the
    // gradient turned a quarter to run from leading to trailing below, the same gradient
    // from top to bottom over it at half opacity.
    Item {
        id: fill
        objectName: "chipFill"
        anchors.centerIn: parent
        width: chip.size
        height: chip.size

        Rectangle {
            anchors.fill: parent
            radius: chip.cornerRadius
            rotation: -90
            gradient: chip.gradient
        }

        Rectangle {
            anchors.fill: parent
            radius: chip.cornerRadius
            opacity: 0.5
            gradient: chip.gradient
        }
    }

    Symbol {
        anchors.centerIn: parent
        name: chip.systemName
        size: 0.43 * chip.size
        font.weight: Font.Bold
        color: "white"
    }
}
