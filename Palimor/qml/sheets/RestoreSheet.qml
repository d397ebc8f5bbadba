import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Puts a document back to one of its backups: lists them, preselects the pristine one, and
// hands the chosen one to the model. The model closes the sheet when the restore succeeded.
FocusScope {
    id: sheet

    // The model's request as it was when the sheet was made: {id, documentURL, fileName,
    // sauvegardes: [{url, nom, hasDate, dateText, sizeLabel, estOriginalVierge}]}.
    property var demande: null
    // The URL of the chosen backup; empty for none.
    property string selection: ""

    readonly property var sauvegardes: demande ? demande.sauvegardes : []

    function preselectBackup() {
        const pristine = sauvegardes.find(backup => backup.estOriginalVierge)
        if (pristine)
            selection = pristine.url
        else if (sauvegardes.length > 0)
            selection = sauvegardes[0].url
        else
            selection = ""
    }

    function selectBackup(url) {
        selection = url
    }

    function restoreSelected() {
        if (selection !== "")
            SheetsBridge.restore(selection)
    }

    function close() {
        SheetsBridge.closeRestore()
    }

    implicitWidth: 540
    implicitHeight: column.implicitHeight + 40
    focus: true

    Keys.onReturnPressed: restoreSelected()
    Keys.onEnterPressed: restoreSelected()
    Keys.onEscapePressed: close()

    Component.onCompleted: {
        if (demande === null)
            demande = SheetsBridge.restoreRequest
        preselectBackup()
        forceActiveFocus()
    }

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
            icon: "arrow.uturn.backward"
            titre: SheetsBridge.tr("restore.title")
            sousTitre: sheet.demande ? sheet.demande.fileName : ""
            trailing: CircleIconButton {
                objectName: "closeButton"
                systemName: "xmark"
                color: Palette.dangerRed
                size: 34
                help: SheetsBridge.tr("common.close")
                onAction: sheet.close()
            }
        }

        PremiumWarningCard {
            objectName: "notice"
            Layout.fillWidth: true
            texte: SheetsBridge.tr("restore.info")
            critique: false
        }

        ListView {
            id: list
            objectName: "backupList"
            Layout.fillWidth: true
            Layout.preferredHeight: 200
            clip: true
            spacing: 9
            topMargin: 2
            bottomMargin: 2
            boundsBehavior: Flickable.StopAtBounds
            model: sheet.sauvegardes
            ScrollBar.vertical: ShownScrollBar {}

            delegate: SelectableCardRow {
                id: row
                required property var modelData
                readonly property bool vierge: modelData.estOriginalVierge

                objectName: "backupRow"
                x: 2
                width: list.width - 4
                horizontalMargin: 13
                selected: sheet.selection === modelData.url
                onTapped: sheet.selectBackup(modelData.url)

                rowContent: RowLayout {
                    spacing: 12

                    BadgeIcon {
                        objectName: "backupIcon"
                        color: row.vierge ? Palette.successGreen : Palette.infoBlue
                        symbol: "shield.fill"
                        symbolSize: 13
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 3

                        Text {
                            objectName: "backupName"
                            Layout.fillWidth: true
                            text: row.modelData.nom
                            textFormat: Text.PlainText
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            font.pixelSize: 13
                            font.weight: Font.DemiBold
                            color: Appearance.primaryText
                        }

                        Text {
                            objectName: "backupDetail"
                            Layout.fillWidth: true
                            text: (row.modelData.hasDate ? row.modelData.dateText
                                                         : SheetsBridge.tr("restore.dateinconnue"))
                                  + " \u00B7 " + row.modelData.sizeLabel
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: Appearance.px(11.5)
                            font.weight: Font.Medium
                            color: Appearance.secondaryText
                        }
                    }

                    Item {
                        Layout.minimumWidth: 8
                        implicitWidth: 8
                    }

                    StatusPill {
                        objectName: "viergePill"
                        visible: row.vierge
                        texte: SheetsBridge.tr("restore.vierge")
                        couleur: Palette.successGreen
                    }

                    Symbol {
                        objectName: "selectedMark"
                        visible: row.selected
                        name: "checkmark.circle.fill"
                        size: 19
                        color: Palette.selectionViolet
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            Item { Layout.fillWidth: true }

            PremiumPrimaryButtonStyle {
                objectName: "restoreButton"
                text: SheetsBridge.tr("common.restore")
                tint: Palette.accentIndigo
                enabled: sheet.selection !== ""
                onClicked: sheet.restoreSelected()
            }
        }
    }
}
