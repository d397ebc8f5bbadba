import Palimor
import Palimor.Components
import QtQuick
import QtQuick.Controls as C
import QtTest

// The attachment picker over the main window, for documents analysed by the real model:
// preselection, unreadable rows, thumbnails, and its three ways out.
TestCase {
    id: testCase
    name: "AttachmentPicker"
    when: windowShown

    property var window: null

    Component {
        id: mainComponent
        Main {}
    }

    function find(name) {
        const found = findChild(window.contentItem, name)
        verify(found !== null, "no item " + name)
        return found
    }

    function settled() {
        return fixture.states().every(state => state !== "enAttente" && state !== "analyse")
    }

    // Adds the document, waits for its analysis and opens its picker; returns the sheet.
    function openPicker(name, kinds) {
        app.addDocuments([fixture.fileUrl(fixture.writeAttachments(name, kinds))])
        tryVerify(() => fixture.states().length === 1 && settled(), 10000)
        app.requestAttachmentChoice(fixture.ids()[0])
        const host = find("pickerHost")
        tryVerify(() => host.sheetItem !== null && !host.presenting)
        return host.sheetItem
    }

    function rows(sheet) {
        const found = []
        const scan = (item) => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (child.objectName === "attachmentRow")
                    found.push(child)
                else
                    scan(child)
            }
        }
        scan(sheet)
        return found.sort((a, b) => a.y - b.y)
    }

    function sameColor(a, b) {
        return Math.abs(a.r - b.r) < 0.01 && Math.abs(a.g - b.g) < 0.01 && Math.abs(a.b - b.b) < 0.01
    }

    function initTestCase() {
        window = mainComponent.createObject(null)
        verify(window !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    function cleanupTestCase() {
        window.destroy()
    }

    function init() {
        fixture.reset()
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    function test_preselectionAndUnreadableRows() {
        const sheet = openPicker("Classeur.goodnotes", ["image", "badpdf", "pdf", "pdf2"])
        compare(sheet.width, 560)
        compare(findChild(sheet, "headerSubtitle").text, "\u201cClasseur\u201d contains 4 imported documents")
        compare(findChild(sheet, "headerTitle").text, "Several attachments")

        // The first readable PDF in archive order is chosen as soon as the sheet shows.
        compare(sheet.selection, "attachments/pdf-3")
        const list = rows(sheet)
        compare(list.length, 4)
        verify(findChild(list[2], "checkMark").visible)
        verify(!findChild(list[3], "checkMark").visible)
        verify(findChild(list[2], "selectionRing").border.color.a > 0.8)

        // Unreadable rows: dimmed, orange, the right placeholder, and deaf to clicks.
        compare(list[0].opacity, 0.55)
        compare(list[1].opacity, 0.55)
        compare(list[2].opacity, 1)
        const imageLine = findChild(list[0], "attachmentDetails")
        verify(/^Not a PDF \u00B7 \d+ (bytes|KB)$/.test(imageLine.text), imageLine.text)
        verify(sameColor(imageLine.color, Palette.warningOrange))
        verify(/^Unreadable PDF \u00B7 \d+ bytes$/.test(findChild(list[1], "attachmentDetails").text))
        compare(findChild(findChild(list[0], "attachmentThumbnail"), "thumbnailPlaceholder").name, "photo")
        compare(findChild(findChild(list[1], "attachmentThumbnail"), "thumbnailPlaceholder").name, "photo")
        verify(/^2 pages \u00B7 A4 landscape \u00B7 /.test(findChild(list[3], "attachmentDetails").text))
        compare(findChild(list[0], "attachmentName").text, "image-1")

        mouseClick(list[0])
        compare(sheet.selection, "attachments/pdf-3")
        // The last row lies partly below the list: bring it into view first.
        const flickable = findChild(sheet, "attachmentList").contentItem
        flickable.contentY = flickable.contentHeight - flickable.height
        mouseClick(list[3])
        compare(sheet.selection, "attachments/pdf2-4")
        verify(findChild(list[3], "checkMark").visible)
        verify(!findChild(list[2], "checkMark").visible)

        // Both readable PDFs get their first page; the others never do.
        tryVerify(() => findChild(list[2], "attachmentThumbnail").hasImage
                        && findChild(list[3], "attachmentThumbnail").hasImage, 10000)
        verify(!findChild(list[0], "attachmentThumbnail").hasImage)
        verify(!findChild(list[1], "attachmentThumbnail").hasImage)

        fixture.grabWindow(window, "window-picker")

        // Return keeps the chosen one.
        keyClick(Qt.Key_Return)
        compare(app.attachmentChoice, null)
        compare(fixture.states(), ["pret"])
        compare(fixture.selectedAttachment(fixture.ids()[0]), "attachments/pdf2-4")
        tryCompare(find("pickerHost"), "sheetItem", null)
    }

    function test_excludeAndClose() {
        let sheet = openPicker("Exclu.goodnotes", ["pdf", "pdf"])
        const id = fixture.ids()[0]
        mouseClick(findChild(sheet, "closeButton"))
        compare(app.attachmentChoice, null)
        compare(fixture.states(), ["choixRequis"])
        compare(fixture.selectedAttachment(id), "")
        tryCompare(find("pickerHost"), "sheetItem", null)

        app.requestAttachmentChoice(id)
        tryVerify(() => find("pickerHost").sheetItem !== null && !find("pickerHost").presenting)
        sheet = find("pickerHost").sheetItem
        mouseClick(findChild(sheet, "excludeButton"))
        compare(app.attachmentChoice, null)
        compare(fixture.states(), ["erreur"])
        compare(fixture.errorText(id), "No background PDF in this document.")
    }

    function test_noReadableAttachment() {
        const sheet = openPicker("Illisible.goodnotes", ["image", "badpdf"])
        compare(sheet.selection, null)
        verify(!findChild(sheet, "keepButton").enabled)
        keyClick(Qt.Key_Return)
        verify(app.attachmentChoice !== null)
        compare(fixture.states(), ["choixRequis"])
        // Escape closes without deciding.
        keyClick(Qt.Key_Escape)
        compare(app.attachmentChoice, null)
        compare(fixture.states(), ["choixRequis"])
    }

    function test_longListScrolls() {
        const sheet = openPicker("Long.goodnotes", ["pdf", "image", "image", "image", "image", "image", "image", "pdf"])
        const scroller = findChild(sheet, "attachmentList")
        compare(scroller.height, 300)
        verify(scroller.contentHeight > 300)
        compare(sheet.width, 560)
        // At rest, before any scrolling, the bar shows that there is more.
        const bar = scroller.C.ScrollBar.vertical
        verify(!bar.active && bar.visible)
        tryVerify(() => bar.contentItem.opacity > 0.5)
    }

    function test_languageSwitchInThePicker() {
        const sheet = openPicker("Langue.goodnotes", ["image", "pdf"])
        app.langue = 0
        compare(findChild(sheet, "headerTitle").text, "Plusieurs pièces jointes")
        compare(findChild(sheet, "headerSubtitle").text, "«\u00A0Langue\u00A0» contient 2 documents importés")
        compare(findChild(sheet, "keepButton").text, "Retenir ce fond")
        const list = rows(sheet)
        verify(findChild(list[0], "attachmentDetails").text.startsWith("Pas un PDF \u00B7 "))
        verify(findChild(list[1], "attachmentDetails").text.startsWith("1 page \u00B7 A4 portrait \u00B7 "))
        compare(sheet.selection, "attachments/pdf-2")
    }
}
