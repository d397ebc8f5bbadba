import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects as GE

// The built-in editor of a document's background PDF: the PDF with its form fields editable
// in place, a count of the fields changed since the sheet opened, and a button that writes
// the edited PDF back into the document.
FocusScope {
    id: sheet

    // The model's request as it was when the sheet was made: {id, documentURL, fileName,
    // entryPath, fieldCount, document}. The document is shared with the model.
    property var requete: null
    // Widget key → its string value when the sheet came on screen.
    property var valeursInitiales: ({})
    // Widgets whose value differs from the one at opening, as of the last tick.
    property int champsModifies: 0

    readonly property PdfFormDocument pdfDocument: requete ? requete.document : null
    readonly property int fieldCount: requete ? requete.fieldCount : 0
    readonly property alias horloge: horloge

    function recordInitialValues() {
        const values = {}
        const widgets = pdfDocument ? pdfDocument.widgetValues() : []
        for (const widget of widgets)
            values[widget.key] = widget.value
        valeursInitiales = values
    }

    function countChangedFields() {
        // Nothing was recorded: a PDF without widgets never counts anything.
        if (Object.keys(valeursInitiales).length === 0)
            return
        let changed = 0
        const widgets = pdfDocument ? pdfDocument.widgetValues() : []
        for (const widget of widgets) {
            if (!valeursInitiales.hasOwnProperty(widget.key) || valeursInitiales[widget.key] !== widget.value)
                ++changed
        }
        if (changed !== champsModifies)
            champsModifies = changed
    }

    function changeSummary() {
        if (champsModifies === 0)
            return SheetsBridge.tr("editor.nochange")
        if (champsModifies === 1)
            return SheetsBridge.tr("editor.changed.one")
        return SheetsBridge.tr("editor.changed.many", champsModifies)
    }

    function reinject() {
        SheetsBridge.reinjectEditedPDF()
    }

    function close() {
        SheetsBridge.closeEditor()
    }

    implicitWidth: 760
    implicitHeight: 740
    // The PDF scrolls: in a smaller window the sheet takes the room there is rather than
    // making the window grow.
    readonly property real smallestWidth: 600
    readonly property real smallestHeight: 440
    focus: true

    Keys.onEscapePressed: close()

    Component.onCompleted: {
        if (requete === null)
            requete = SheetsBridge.pdfEditRequest
        recordInitialValues()
        forceActiveFocus()
    }

    Timer {
        id: horloge
        interval: 600
        repeat: true
        running: true
        onTriggered: sheet.countChangedFields()
    }

    AuroraBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 14

        PremiumHeader {
            objectName: "header"
            Layout.fillWidth: true
            icon: "pencil.line"
            titre: SheetsBridge.tr("editor.title")
            sousTitre: sheet.requete ? sheet.requete.fileName : ""
            trailing: Row {
                spacing: 8

                CircleIconButton {
                    objectName: "reinjectButton"
                    systemName: "checkmark"
                    color: Palette.successGreen
                    size: 34
                    help: SheetsBridge.tr("editor.reinject.tooltip")
                    enabled: sheet.champsModifies > 0
                    onAction: sheet.reinject()
                }

                CircleIconButton {
                    objectName: "closeButton"
                    systemName: "xmark"
                    color: Palette.dangerRed
                    size: 34
                    help: SheetsBridge.tr("common.close")
                    onAction: sheet.close()
                }
            }
        }

        PremiumWarningCard {
            objectName: "noFieldsCard"
            Layout.fillWidth: true
            visible: sheet.fieldCount === 0
            texte: SheetsBridge.tr("editor.none")
            critique: true
        }

        RowLayout {
            objectName: "statusRow"
            Layout.fillWidth: true
            visible: sheet.fieldCount !== 0
            spacing: 8

            StatusPill {
                objectName: "fieldCountPill"
                texte: SheetsBridge.countLabel(sheet.fieldCount, "champ")
                couleur: Palette.infoBlue
                symbole: "square.and.pencil"
            }

            StatusPill {
                objectName: "changePill"
                texte: sheet.changeSummary()
                couleur: sheet.champsModifies !== 0 ? Palette.successGreen : Palette.warningOrange
                symbole: sheet.champsModifies !== 0 ? "checkmark" : ""
            }

            Item { Layout.fillWidth: true }

            Text {
                objectName: "hint"
                text: SheetsBridge.tr("editor.hint")
                textFormat: Text.PlainText
                elide: Text.ElideRight
                // Its natural width, shortened only when the row has no room left.
                Layout.preferredWidth: implicitWidth
                Layout.minimumWidth: 0
                font.pixelSize: Appearance.px(11.5)
                font.weight: Font.Medium
                color: Appearance.secondaryText
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Shadow {
                shape: pdfView
                shapeRadius: 14
                shadowColor: Qt.rgba(0, 0, 0, 0.1)
                blur: 8
                offsetY: 3
            }

            PDFKitView {
                id: pdfView
                objectName: "pdfView"
                anchors.fill: parent
                document: sheet.pdfDocument
                // Rounded by a shader, which the software renderer skips along with the pages:
                // there the pages show with square corners.
                layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
                layer.effect: GE.OpacityMask {
                    maskSource: Rectangle {
                        width: pdfView.width
                        height: pdfView.height
                        radius: 14
                    }
                }
            }

            Rectangle {
                anchors.fill: parent
                radius: 14
                color: "transparent"
                border.width: 1
                border.color: Qt.rgba(0, 0, 0, 0.14)
            }
        }
    }
}
