import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Layouts

// The application's icon, name, version and tagline, and the credits line.
FocusScope {
    id: sheet

    readonly property string versionText: SheetsBridge.versionText

    function close() {
        SheetsBridge.afficheAPropos = false
    }

    implicitWidth: 340
    implicitHeight: column.implicitHeight + 40
    focus: true

    Keys.onEscapePressed: close()

    Component.onCompleted: forceActiveFocus()

    AuroraBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        id: column
        x: 20
        y: 20
        width: sheet.width - 40
        spacing: 14

        RowLayout {
            Layout.fillWidth: true

            Item { Layout.fillWidth: true }

            CircleIconButton {
                objectName: "closeButton"
                systemName: "xmark"
                color: Palette.dangerRed
                size: 34
                help: SheetsBridge.tr("common.close")
                onAction: sheet.close()
            }
        }

        AppIconItem {
            objectName: "appIcon"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 96
            implicitHeight: 96
        }

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 3

            Text {
                objectName: "productName"
                Layout.alignment: Qt.AlignHCenter
                text: "Palimor"
                textFormat: Text.PlainText
                font.pixelSize: 19
                font.weight: Font.Bold
                color: Appearance.primaryText
            }

            Text {
                objectName: "versionLine"
                Layout.alignment: Qt.AlignHCenter
                text: SheetsBridge.tr("about.version") + " " + sheet.versionText
                textFormat: Text.PlainText
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Appearance.secondaryText
            }
        }

        Text {
            objectName: "subtitle"
            Layout.fillWidth: true
            text: SheetsBridge.tr("app.subtitle")
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: Appearance.px(12.5)
            font.weight: Font.Medium
            color: Appearance.secondaryText
        }

        CreditsTarnwick {
            objectName: "credits"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 2
        }
    }
}
