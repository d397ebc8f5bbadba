import Palimor.Components
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The header row of a sheet: an icon chip, a title with an optional subtitle,
// and a trailing view (usually the close button) pushed to the end.
Item {
    id: header

    property string icon
    property string titre
    // Second line; empty for none.
    property string sousTitre
    property Gradient gradient: Gradient {
        GradientStop { position: 0; color: Palette.accentIndigo }
        GradientStop { position: 1; color: Palette.accentBlue }
    }
    property color glow: Palette.accentIndigo
    property Item trailing

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight

    RowLayout {
        id: row
        anchors.fill: parent
        spacing: 14

        IconChip {
            systemName: header.icon
            size: 46
            gradient: header.gradient
            glow: header.glow
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2

            Text {
                objectName: "headerTitle"
                Layout.fillWidth: true
                text: header.titre
                textFormat: Text.PlainText
                font.pixelSize: 22
                font.weight: Font.Bold
                color: Appearance.primaryText
            }

            Text {
                objectName: "headerSubtitle"
                Layout.fillWidth: true
                visible: header.sousTitre !== ""
                text: header.sousTitre
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.weight: Font.Medium
                color: Appearance.secondaryText
            }
        }

        Item {
            Layout.minimumWidth: 8
            implicitWidth: 8
        }

        T.Control {
            objectName: "headerTrailing"
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: implicitContentWidth
            implicitHeight: implicitContentHeight
            contentItem: header.trailing
            visible: header.trailing !== null
        }
    }
}
