import Palimor.Components
import QtQuick
import QtQuick.Controls as C

// A menu entry showing its title beside a symbol drawn in its own colour
// (menus would otherwise tint icons like text), and the keys that reach it, if any, at the
// right edge as desktop menus show them. Its action is `chosen`.
C.MenuItem {
    id: item

    property string titre
    property string icone
    property color couleur: Palette.infoBlue
    // The shortcut as the platform writes it (a Shortcut's nativeText); empty for none.
    property string raccourci

    // The entry was chosen and its menu has gone. An action that opens a panel or a sheet runs
    // here: run from the click itself, a file panel would wait inside it with the menu still
    // drawn behind, its entry lit.
    signal chosen()

    text: titre

    // Drawn on the highlight: the symbol, the title and the keys all take the highlighted text
    // colour there, as the style draws its own entries; a symbol in its blue would vanish on
    // a blue highlight.
    readonly property bool lit: item.enabled && (item.highlighted || item.down)

    onTriggered: {
        const owner = item.menu
        if (owner === null || !owner.visible) {
            item.chosen()
            return
        }
        // Once the menu is closed, and out of the click that closed it.
        const run = () => {
            owner.closed.disconnect(run)
            Qt.callLater(() => item.chosen())
        }
        owner.closed.connect(run)
    }

    contentItem: Item {
        implicitWidth: leading.implicitWidth + (keys.text.length > 0 ? 24 + keys.implicitWidth : 0)
        implicitHeight: Math.max(leading.implicitHeight, keys.implicitHeight)

        Row {
            id: leading
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            leftPadding: item.checkable && !item.mirrored ? item.indicator.width + item.spacing : 0

            Symbol {
                objectName: "menuSymbol"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(implicitWidth, 16)
                name: item.icone
                size: 12
                color: item.lit ? item.palette.highlightedText : item.couleur
            }

            Text {
                objectName: "menuTitle"
                anchors.verticalCenter: parent.verticalCenter
                text: item.text
                textFormat: Text.PlainText
                font: item.font
                color: !item.enabled ? item.palette.mid
                       : item.lit ? item.palette.highlightedText : item.palette.windowText
            }
        }

        Text {
            id: keys
            objectName: "menuShortcut"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: text.length > 0
            text: item.raccourci
            textFormat: Text.PlainText
            font: item.font
            color: item.lit ? item.palette.highlightedText : item.palette.mid
        }
    }
}
