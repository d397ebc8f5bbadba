import Palimor.Components
import QtQuick
import QtQuick.Controls as C

// A menu entry showing its title beside a symbol drawn in its own colour
// (menus would otherwise tint icons like text). Its action is `triggered`.
C.MenuItem {
    id: item

    property string titre
    property string icone
    property color couleur: Palette.infoBlue

    text: titre

    contentItem: Row {
        spacing: 8
        leftPadding: item.checkable && !item.mirrored ? item.indicator.width + item.spacing : 0

        Symbol {
            objectName: "menuSymbol"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(implicitWidth, 16)
            name: item.icone
            size: 12
            color: item.couleur
        }

        Text {
            objectName: "menuTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: item.text
            textFormat: Text.PlainText
            font: item.font
            color: item.enabled ? item.palette.windowText : item.palette.mid
        }
    }
}
