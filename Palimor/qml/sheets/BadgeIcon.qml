import Palimor.Components
import Palimor.Sheets
import QtQuick

// A small disc of a colour's gradient with a white symbol, lifted by a shadow of the same
// colour: the icon at the head of a result or backup row.
Item {
    id: badge

    property color color: Palette.infoBlue
    property string symbol
    property real symbolSize: 13
    property real size: 32

    implicitWidth: size
    implicitHeight: size

    Shadow {
        shape: disc
        shapeRadius: disc.radius
        shadowColor: Appearance.faded(badge.color, 0.4)
        blur: 5
        offsetY: 2
    }

    Rectangle {
        id: disc
        objectName: "badgeDisc"
        anchors.fill: parent
        radius: width / 2
        gradient: StandardGradient { color: badge.color }
    }

    Symbol {
        objectName: "badgeSymbol"
        anchors.centerIn: parent
        name: badge.symbol
        size: badge.symbolSize
        font.weight: Font.Bold
        color: "white"
    }
}
