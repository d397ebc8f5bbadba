import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtTest

TestCase {
    id: testCase
    name: "FormEditor"
    when: windowShown
    visible: true
    width: 800
    height: 780

    Component {
        id: editorComponent
        PDFFieldEditorSheet {}
    }

    function makeEditor(withFields) {
        harness.publishEditRequest(withFields)
        const sheet = createTemporaryObject(editorComponent, testCase)
        verify(sheet !== null)
        tryVerify(() => sheet.activeFocus)
        const page = findChild(sheet, "pdfPage0")
        tryVerify(() => page !== null && findChild(page, "pdfPageItem").renderCount > 0)
        return sheet
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found !== null, name)
        return found
    }

    function typeText(text) {
        for (const c of text)
            keyClick(c)
    }

    function init() {
        SheetsBridge.langue = 1
        SheetsBridge.dismissAlert()
    }

    function cleanup() {
        SheetsBridge.closeEditor()
    }

    function test_status_at_opening() {
        const sheet = makeEditor(true)
        compare(sheet.fieldCount, 7)
        verify(child(sheet, "statusRow").visible)
        verify(!child(sheet, "noFieldsCard").visible)
        compare(child(sheet, "fieldCountPill").texte, "7 fields")
        const change = child(sheet, "changePill")
        compare(change.texte, "no changes")
        verify(Qt.colorEqual(change.couleur, Palette.warningOrange))
        compare(change.symbole, "")
        verify(!child(sheet, "reinjectButton").enabled)
        compare(child(sheet, "header").sousTitre, "Formulaire.goodnotes")
        compare(child(sheet, "pdfView").document.pageCount, 1)
    }

    // Typing into a text field and ticking a box count as two changed fields within a second;
    // taking both back brings the count and the button back down.
    function test_edit_and_undo() {
        const sheet = makeEditor(true)
        const note = child(sheet, "field:note")
        mouseClick(note)
        // Focus alone changes nothing, nor does an empty field staying empty.
        wait(700)
        compare(sheet.champsModifies, 0)
        typeText("Zoe")
        mouseClick(child(sheet, "field:accord"))
        tryCompare(sheet, "champsModifies", 2)
        const change = child(sheet, "changePill")
        compare(change.texte, "2 fields changed")
        verify(Qt.colorEqual(change.couleur, Palette.successGreen))
        compare(change.symbole, "checkmark")
        verify(child(sheet, "reinjectButton").enabled)
        const values = harness.requestFieldValues()
        compare(values.note, "Zoe")
        compare(values.accord, "On")
        compare(values.nom, "Alice Martin")

        mouseClick(child(sheet, "field:accord"))
        tryCompare(sheet, "champsModifies", 1)
        compare(child(sheet, "changePill").texte, "1 field changed")
        mouseClick(note)
        keyClick(Qt.Key_A, Qt.ControlModifier)
        keyClick(Qt.Key_Backspace)
        tryCompare(sheet, "champsModifies", 0)
        verify(!child(sheet, "reinjectButton").enabled)
        compare(child(sheet, "changePill").texte, "no changes")
    }

    function test_choice_field() {
        const sheet = makeEditor(true)
        const pays = child(sheet, "field:pays")
        mouseClick(pays)
        const popup = pays.popup
        tryCompare(popup, "opened", true)
        mouseClick(child(popup.contentItem, "choice:Suisse"))
        tryCompare(popup, "visible", false)
        tryCompare(sheet, "champsModifies", 1)
        compare(harness.requestFieldValues().pays, "Suisse")
    }

    function overlaysOfKind(sheet, kind) {
        const page = child(child(sheet, "pdfPage0"), "pdfPageItem")
        const found = []
        for (let i = 0; i < page.children.length; ++i) {
            if (page.children[i].kind === kind)
                found.push(page.children[i])
        }
        return found.sort((a, b) => a.x - b.x)
    }

    // Choosing the other radio button changes two widgets: both are counted.
    function test_radio_group() {
        const sheet = makeEditor(true)
        const radios = overlaysOfKind(sheet, "radio")
        compare(radios.length, 2)
        mouseClick(radios[1])
        tryCompare(sheet, "champsModifies", 2)
        mouseClick(radios[0])
        tryCompare(sheet, "champsModifies", 0)
    }

    // Escape first ends the editing of a field, then closes the sheet.
    function test_escape() {
        const sheet = makeEditor(true)
        mouseClick(child(sheet, "field:ville"))
        typeText("X")
        keyClick(Qt.Key_Escape)
        verify(harness.hasEditRequest())
        keyClick(Qt.Key_Escape)
        verify(!harness.hasEditRequest())
    }

    // The reinjection writes the edited values into the document's background.
    function test_reinject_writes_document() {
        const sheet = makeEditor(true)
        mouseClick(child(sheet, "field:note"))
        typeText("Zoe")
        mouseClick(child(sheet, "field:accord"))
        tryCompare(sheet, "champsModifies", 2)
        mouseClick(child(sheet, "reinjectButton"))
        tryVerify(() => !harness.hasEditRequest())
        tryVerify(() => SheetsBridge.alerte !== null, 10000)
        compare(SheetsBridge.alerte.titre, "Field fixed")
        const stored = harness.storedFieldValues()
        compare(stored.note, "Zoe")
        compare(stored.accord, "On")
        compare(stored.nom, "Alice Martin")
        compare(stored.ville, "Lyon")
        compare(stored.pays, "France")
    }

    function test_close_writes_nothing() {
        const sheet = makeEditor(true)
        mouseClick(child(sheet, "field:note"))
        typeText("Zoe")
        mouseClick(child(sheet, "field:accord"))
        tryCompare(sheet, "champsModifies", 2)
        mouseClick(child(sheet, "closeButton"))
        verify(!harness.hasEditRequest())
        wait(300)
        compare(SheetsBridge.alerte, null)
        const stored = harness.storedFieldValues()
        compare(stored.note, "")
        compare(stored.accord, "Off")
    }

    function test_pdf_without_fields() {
        const sheet = makeEditor(false)
        compare(sheet.fieldCount, 0)
        verify(child(sheet, "noFieldsCard").visible)
        verify(!child(sheet, "statusRow").visible)
        verify(child(sheet, "noFieldsCard").critique)
        compare(child(sheet, "pdfView").document.pageCount, 2)
        // The pages follow one another.
        child(sheet, "pdfView").pages.positionViewAtEnd()
        tryVerify(() => findChild(sheet, "pdfPage1") !== null)
        verify(findChild(sheet, "pdfPage1").y > findChild(sheet, "pdfPage0").y + findChild(sheet, "pdfPage0").height)
        wait(1300)
        compare(sheet.champsModifies, 0)
        verify(!child(sheet, "reinjectButton").enabled)
        waitForRendering(sheet)
        grabImage(sheet).save(grabDirectory + "/editor-nofields.png")
    }

    // A language change re-translates the texts and leaves the PDF view as it is.
    function test_language_switch_keeps_view() {
        const sheet = makeEditor(true)
        const view = child(sheet, "pdfView")
        const document = view.document
        const page = child(child(sheet, "pdfPage0"), "pdfPageItem")
        wait(100)
        const renders = page.renderCount
        SheetsBridge.langue = 2
        compare(child(sheet, "header").titre, "Hintergrund-PDF korrigieren")
        compare(child(sheet, "changePill").texte, "keine Änderungen")
        compare(child(sheet, "fieldCountPill").texte, "7 Felder")
        wait(200)
        verify(view.document === document)
        compare(page.renderCount, renders)
    }

    function test_grabs() {
        const sheet = makeEditor(true)
        mouseClick(child(sheet, "field:note"))
        typeText("Zoe")
        mouseClick(child(sheet, "field:accord"))
        tryCompare(sheet, "champsModifies", 2)
        waitForRendering(sheet)
        grabImage(sheet).save(grabDirectory + "/editor-editing.png")
        mouseClick(child(sheet, "field:ville"))
        waitForRendering(sheet)
        wait(100)
        grabImage(sheet).save(grabDirectory + "/editor.png")
    }
}
