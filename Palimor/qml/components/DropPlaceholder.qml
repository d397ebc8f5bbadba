import Palimor.Components
import QtQuick

// The empty state of a drop zone: a tinted badge over a halo, a title and a
// subtitle, centred in all the space offered.
Item {
    id: placeholder

    property string symbole
    property string titre
    property string sousTitre
    property color teinte: Palette.selectionViolet
    // Whether the window is active; follows the window unless set.
    property bool activite: Window.active
    // The halo pulses only where it can be seen: a hidden placeholder's animation would keep
    // the window redrawing for nothing.
    readonly property bool pulses: activite && visible

    readonly property Item halo: haloLoader.item

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight + 32

    Column {
        id: column
        anchors.centerIn: parent
        spacing: 11

        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 62
            height: 62

            Loader {
                id: haloLoader
                anchors.centerIn: parent
                sourceComponent: placeholder.pulses ? pulsingHalo : stillHalo
            }

            Rectangle {
                anchors.centerIn: parent
                width: 54
                height: 54
                radius: 16
                color: Appearance.faded(placeholder.teinte, 0.16)
            }

            Symbol {
                anchors.centerIn: parent
                name: placeholder.symbole
                size: 23
                font.weight: Font.Medium
                color: Appearance.faded(placeholder.teinte, 0.9)
            }
        }

        Column {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 3

            Text {
                objectName: "placeholderTitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: placeholder.titre
                textFormat: Text.PlainText
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Appearance.faded(Appearance.primaryText, 0.78)
            }

            Text {
                objectName: "placeholderSubtitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: placeholder.sousTitre
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Appearance.secondaryText
            }
        }
    }

    Component {
        id: pulsingHalo
        HaloPulsant {
            objectName: "haloPulsant"
            teinte: placeholder.teinte
        }
    }

    Component {
        id: stillHalo
        Rectangle {
            objectName: "haloStill"
            width: 62
            height: 62
            radius: 20
            color: Appearance.faded(placeholder.teinte, 0.14)
            scale: 0.98
            opacity: 0.6
        }
    }
}
