import Palimor.Components
import QtQuick
import QtQuick.Controls as C
import QtQuick.Layouts

// Lets the user say which imported file of a document is its background: every attachment
// with its first page, the first readable one chosen to begin with. Keep adopts the choice,
// Exclude takes the document out of the work, the close button leaves it as it was.
FocusScope {
    id: sheet

    // The request answered: {id, nom, url, attachments}.
    property var choix
    // Entry path of the chosen attachment; null while none is chosen.
    property var selection: null
    // Entry path → address of its first-page thumbnail, once they have been rendered.
    property var vignettes: ({})
    property int thumbnailRequest: -1

    readonly property var attachments: choix ? choix.attachments : []

    function tr(key) {
        return app.langueRevision >= 0 ? app.tr(key) : key
    }

    function closePicker() {
        app.dismissAttachmentChoice()
    }

    function selectAttachment(attachment) {
        if (attachment.readable)
            selection = attachment.path
    }

    function excludeDocument() {
        app.excludeDocument(choix.id)
    }

    function keepSelection() {
        if (selection !== null)
            app.chooseAttachment(selection, choix.id)
    }

    function loadThumbnails() {
        if (selection === null) {
            const first = attachments.find(attachment => attachment.readable)
            if (first !== undefined)
                selection = first.path
        }
        const paths = attachments.filter(attachment => attachment.readable).map(attachment => attachment.path)
        thumbnailRequest = app.loadAttachmentThumbnails(choix.url, paths)
    }

    implicitWidth: 560
    implicitHeight: content.implicitHeight + 40
    focus: true

    Keys.onReturnPressed: keepSelection()
    Keys.onEnterPressed: keepSelection()

    Component.onCompleted: loadThumbnails()

    Connections {
        target: app
        function onThumbnailsLoaded(request, images) {
            if (request === sheet.thumbnailRequest)
                sheet.vignettes = images
        }
    }

    AuroraBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        id: content
        x: 20
        y: 20
        width: sheet.width - 40
        spacing: 16

        PremiumHeader {
            objectName: "pickerHeader"
            Layout.fillWidth: true
            icon: "square.stack.3d.up.fill"
            titre: sheet.tr("picker.title")
            sousTitre: app.langueRevision >= 0 && sheet.choix
                       ? app.format("picker.subtitle", [sheet.choix.nom, sheet.attachments.length]) : ""
            gradient: Gradient {
                GradientStop { position: 0; color: Palette.accentIndigo }
                GradientStop { position: 1; color: Palette.accentBlue }
            }
            glow: Palette.accentIndigo
            trailing: CircleIconButton {
                objectName: "closeButton"
                systemName: "xmark"
                color: Palette.dangerRed
                size: 34
                help: sheet.tr("common.close")
                onAction: sheet.closePicker()
            }
        }

        C.ScrollView {
            id: scroller
            objectName: "attachmentList"
            Layout.fillWidth: true
            Layout.preferredHeight: 300
            contentWidth: availableWidth
            clip: true
            C.ScrollBar.vertical: ShownScrollBar {
                parent: scroller
                x: scroller.mirrored ? 0 : scroller.width - width
                y: scroller.topPadding
                height: scroller.availableHeight
            }
            C.ScrollBar.horizontal.policy: C.ScrollBar.AlwaysOff

            Column {
                width: scroller.availableWidth
                padding: 2
                spacing: 9

                Repeater {
                    model: sheet.attachments

                    delegate: PremiumHoverModifier {
                        id: attachmentRow
                        required property var modelData
                        readonly property bool readable: modelData.readable
                        readonly property bool chosen: sheet.selection === modelData.path

                        objectName: "attachmentRow"
                        width: scroller.availableWidth - 4
                        cornerRadius: 14
                        tint: Palette.selectionViolet
                        hoverScale: 1.012
                        opacity: readable ? 1.0 : 0.55

                        GlassCard {
                            cornerRadius: 14

                            Item {
                                implicitWidth: rowContent.implicitWidth + 26
                                implicitHeight: rowContent.implicitHeight + 22

                                RowLayout {
                                    id: rowContent
                                    anchors.fill: parent
                                    anchors.leftMargin: 13
                                    anchors.rightMargin: 13
                                    anchors.topMargin: 11
                                    anchors.bottomMargin: 11
                                    spacing: 13

                                    ThumbnailFrame {
                                        objectName: "attachmentThumbnail"
                                        Layout.preferredWidth: 48
                                        Layout.preferredHeight: 64
                                        source: sheet.vignettes[attachmentRow.modelData.path] || ""
                                        placeholderSymbol: attachmentRow.readable ? "doc.richtext" : "photo"
                                        placeholderSize: 18
                                        shadowOpacity: 0.12
                                        shadowRadius: 4
                                        shadowOffsetY: 2
                                    }

                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 3

                                        Text {
                                            objectName: "attachmentName"
                                            Layout.fillWidth: true
                                            text: attachmentRow.modelData.shortLabel
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font.pixelSize: 13
                                            font.weight: Font.DemiBold
                                            color: Appearance.primaryText
                                        }

                                        Text {
                                            objectName: "attachmentDetails"
                                            Layout.fillWidth: true
                                            text: attachmentRow.readable ? attachmentRow.modelData.pagesLine
                                                : sheet.tr(attachmentRow.modelData.looksLikePDF ? "picker.badpdf" : "picker.notpdf")
                                                  + " \u00B7 " + attachmentRow.modelData.sizeLabel
                                            textFormat: Text.PlainText
                                            wrapMode: Text.Wrap
                                            font.pixelSize: Appearance.px(11.5)
                                            font.weight: Font.Medium
                                            color: attachmentRow.readable ? Appearance.secondaryText : Palette.warningOrange
                                        }
                                    }

                                    Item {
                                        Layout.preferredWidth: 8
                                    }

                                    Symbol {
                                        objectName: "checkMark"
                                        visible: attachmentRow.chosen
                                        name: "checkmark.circle.fill"
                                        size: 19
                                        color: Palette.successGreen
                                    }
                                }

                                Rectangle {
                                    objectName: "selectionRing"
                                    anchors.fill: parent
                                    radius: 14
                                    color: "transparent"
                                    border.width: 2
                                    border.color: attachmentRow.chosen ? Appearance.faded(Palette.selectionViolet, 0.85)
                                                                       : "transparent"
                                }

                                TapHandler {
                                    enabled: Modality.reaches(attachmentRow)
                                    onTapped: sheet.selectAttachment(attachmentRow.modelData)
                                }
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            PremiumSecondaryButtonStyle {
                objectName: "excludeButton"
                text: sheet.tr("picker.exclude")
                tint: Palette.warningOrange
                onClicked: sheet.excludeDocument()
            }

            Item {
                Layout.fillWidth: true
            }

            PremiumPrimaryButtonStyle {
                objectName: "keepButton"
                text: sheet.tr("picker.keep")
                tint: Palette.accentIndigo
                enabled: sheet.selection !== null
                onClicked: sheet.keepSelection()
            }
        }
    }
}
