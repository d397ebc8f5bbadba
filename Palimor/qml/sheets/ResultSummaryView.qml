import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The end of a replacement run: one title for how many documents were replaced and how many
// failed, every result in processing order, and a button that shows the documents in the
// file manager.
FocusScope {
    id: sheet

    // The run's results, each {id, documentURL, fileName, succes, backupName, errorText};
    // the error texts follow the interface language.
    readonly property var results: SheetsBridge.results
    readonly property int succeeded: results.filter(result => result.succes).length
    readonly property int failed: results.filter(result => !result.succes).length

    readonly property string summaryTitle: titleFor(succeeded, failed)
    readonly property string summarySubtitle: SheetsBridge.tr(failed >= 1 ? "res.sub.fail" : "res.sub.ok")
    readonly property string headerSymbol: failed >= 1 ? "exclamationmark.triangle.fill" : "checkmark.seal.fill"

    function titleFor(s, f) {
        if (f === 0 && s === 1)
            return SheetsBridge.tr("res.title.ok.one")
        if (f === 0)
            return SheetsBridge.tr("res.title.ok.many", s)
        if (s >= 1)
            return SheetsBridge.tr("res.title.mixte", s, f)
        if (f === 1)
            return SheetsBridge.tr("res.title.fail.one")
        return SheetsBridge.tr("res.title.fail.many", f)
    }

    function close() {
        SheetsBridge.showingResults = false
    }

    // The documents of the run, failed ones included; never the backups.
    function revealInFinder() {
        SheetsBridge.reveal(results.map(result => result.documentURL))
    }

    implicitWidth: 600
    implicitHeight: column.implicitHeight + 40
    focus: true

    Keys.onReturnPressed: close()
    Keys.onEnterPressed: close()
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
        spacing: 16

        PremiumHeader {
            objectName: "header"
            Layout.fillWidth: true
            icon: sheet.headerSymbol
            titre: sheet.summaryTitle
            sousTitre: sheet.summarySubtitle
            trailing: CircleIconButton {
                objectName: "closeButton"
                systemName: "xmark"
                color: Palette.dangerRed
                size: 34
                help: SheetsBridge.tr("common.close")
                onAction: sheet.close()
            }
        }

        ListView {
            id: list
            objectName: "resultList"
            Layout.fillWidth: true
            Layout.preferredHeight: 290
            clip: true
            spacing: 9
            topMargin: 2
            bottomMargin: 2
            boundsBehavior: Flickable.StopAtBounds
            model: sheet.results
            ScrollBar.vertical: ShownScrollBar {}

            delegate: GlassCard {
                id: row
                required property var modelData
                objectName: "resultRow"
                x: 2
                width: list.width - 4
                cornerRadius: 14
                leftPadding: 13
                rightPadding: 13
                topPadding: 11
                bottomPadding: 11

                content: RowLayout {
                    spacing: 12

                    BadgeIcon {
                        objectName: "resultIcon"
                        Layout.alignment: Qt.AlignTop
                        color: row.modelData.succes ? Palette.successGreen : Palette.warningOrange
                        symbol: row.modelData.succes ? "checkmark" : "exclamationmark"
                        symbolSize: 14
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignTop
                        spacing: 3

                        Text {
                            objectName: "resultName"
                            Layout.fillWidth: true
                            text: row.modelData.fileName
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: Appearance.primaryText
                        }

                        TextEdit {
                            objectName: "resultError"
                            Layout.fillWidth: true
                            visible: !row.modelData.succes
                            text: row.modelData.errorText
                            textFormat: TextEdit.PlainText
                            wrapMode: TextEdit.Wrap
                            readOnly: true
                            selectByMouse: true
                            font.pixelSize: Appearance.px(11.5)
                            font.weight: Font.Medium
                            color: Palette.warningOrange
                        }

                        RowLayout {
                            visible: row.modelData.succes
                            spacing: 5

                            Symbol {
                                name: "shield.fill"
                                size: 9
                                color: Palette.infoBlue
                            }

                            TextEdit {
                                objectName: "resultBackup"
                                Layout.fillWidth: true
                                text: row.modelData.backupName
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                font.pixelSize: Appearance.px(11.5)
                                font.weight: Font.Medium
                                color: Appearance.secondaryText
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            PremiumSecondaryButtonStyle {
                objectName: "revealButton"
                text: SheetsBridge.tr("row.reveler")
                tint: Palette.infoBlue
                enabled: sheet.results.length > 0
                onClicked: sheet.revealInFinder()
            }

            Item { Layout.fillWidth: true }

            PremiumPrimaryButtonStyle {
                objectName: "closeFooterButton"
                text: SheetsBridge.tr("common.close")
                tint: Palette.accentIndigo
                onClicked: sheet.close()
            }
        }
    }
}
