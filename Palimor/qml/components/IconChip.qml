import Palimor.Components
import QtQuick
import Qt5Compat.GraphicalEffects as GE

// A rounded square filled with a gradient, carrying a white symbol and a
// coloured glow underneath.
Item {
    id: chip

    property string systemName
    property real size: 46
    property Gradient gradient: Gradient {
        GradientStop { position: 0; color: Palette.accentIndigo }
        GradientStop { position: 1; color: Palette.accentBlue }
    }
    // Ends of the gradient in the chip's unit square: top leading to bottom trailing.
    property point gradientStart: Qt.point(0, 0)
    property point gradientEnd: Qt.point(1, 1)
    property color glow: Palette.accentIndigo

    readonly property real cornerRadius: 0.3 * size
    readonly property color shadowColor: Appearance.faded(glow, 0.4)
    readonly property real shadowRadius: 8
    readonly property real shadowOffsetY: 3

    implicitWidth: size
    implicitHeight: size

    Rectangle {
        id: outline
        anchors.centerIn: parent
        width: chip.size
        height: chip.size
        radius: chip.cornerRadius
        visible: false
    }

    Shadow {
        shape: fill
        shapeRadius: chip.cornerRadius
        shadowColor: chip.shadowColor
        blur: chip.shadowRadius
        offsetY: chip.shadowOffsetY
    }

    GE.LinearGradient {
        id: fill
        objectName: "chipFill"
        anchors.fill: outline
        source: outline
        gradient: chip.gradient
        start: Qt.point(chip.gradientStart.x * width, chip.gradientStart.y * height)
        end: Qt.point(chip.gradientEnd.x * width, chip.gradientEnd.y * height)
    }

    Symbol {
        anchors.centerIn: parent
        name: chip.systemName
        size: 0.43 * chip.size
        font.weight: Font.Bold
        color: "white"
    }
}
