import Palimor
import Palimor.Components
import QtQuick
import QtTest

// Sheets and dialogs in front of a window full of documents: a click on any of their controls,
// Return, Delete and Escape act on the sheet alone. The list, its selection and the files on
// disk change only by what the sheet itself does.
TestCase {
    id: testCase
    name: "Modality"
    when: windowShown

    property var window: null
    property var documents: []
    property var ids: []
    property string choiceId
    property var digests: ({})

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

    function isInside(item, ancestor) {
        for (let at = item; at; at = at.parent) {
            if (at === ancestor)
                return true
        }
        return false
    }

    function initTestCase() {
        window = mainComponent.createObject(null)
        verify(window !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
        fixture.reset()

        // Enough documents to fill the list behind every sheet; the first has a backup, the
        // last asks which of its two PDFs is the background.
        const paths = []
        for (let i = 1; i <= 7; ++i)
            paths.push(fixture.writeDocument("Modal-" + i + ".goodnotes"))
        verify(fixture.writeBackup(paths[0]))
        paths.push(fixture.writeAttachments("Modal-choix.goodnotes", ["pdf", "pdf2"]))
        documents = paths
        app.addDocuments(paths.map(path => fixture.fileUrl(path)))
        tryVerify(() => fixture.states().length === paths.length && settled(), 20000)
        ids = fixture.ids()
        choiceId = ids[ids.length - 1]
        compare(fixture.states()[ids.length - 1], "choixRequis")
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Modal.pdf", 1, false)))
        // Return in the window would start a run.
        verify(app.canReplace)
        for (const path of documents)
            digests[path] = fixture.digest(path)
    }

    function cleanupTestCase() {
        window.destroy()
    }

    function open(sheet) {
        switch (sheet) {
        case "settings":
            app.afficheReglages = true
            return find("settingsHost")
        case "help":
            app.afficheAide = true
            return find("helpHost")
        case "about":
            app.afficheAPropos = true
            return find("aboutHost")
        case "results":
            app.showingResults = true
            return find("resultsHost")
        case "restore":
            app.requestRestore(ids[0])
            return find("restoreHost")
        case "picker":
            app.requestAttachmentChoice(choiceId)
            return find("pickerHost")
        case "editor":
            app.editBackgroundPDF(ids[1])
            return find("editorHost")
        case "dialog":
            // A document without backups: the model tells so in a one-button dialog.
            app.requestRestore(ids[2])
            return find("dialogHost")
        case "confirmation":
            app.requestClearAll()
            return find("dialogHost")
        }
        fail("no sheet " + sheet)
    }

    function test_sheetTakesAllInput_data() {
        return [
            { tag: "settings", controls: ["languageRow1", "languageTitle", "autoSwitch", "closeButton"], returnKey: true },
            { tag: "help", controls: ["helpCard", "closeFooterButton", "closeButton"], returnKey: true },
            { tag: "about", controls: ["appIcon", "versionLine", "closeButton"], returnKey: true },
            { tag: "results", controls: ["revealButton", "closeFooterButton", "closeButton"], returnKey: true },
            // Return would restore the backup, which the sheet is for.
            { tag: "restore", controls: ["backupRow", "notice", "closeButton"], returnKey: false },
            { tag: "picker", controls: ["attachmentRow", "closeButton"], returnKey: true },
            { tag: "editor", controls: ["pdfView", "closeButton"], returnKey: true },
            { tag: "dialog", controls: ["dialogTitle", "okButton"], returnKey: true },
            // Return would remove everything, which the dialog asks about.
            { tag: "confirmation", controls: ["dialogMessage", "cancelButton"], returnKey: false },
        ]
    }

    function test_sheetTakesAllInput(data) {
        const content = find("contentView")
        for (const name of data.controls) {
            const host = open(data.tag)
            tryVerify(() => host.sheetItem !== null && !host.presenting, 10000)
            const control = findChild(host.sheetItem, name)
            verify(control !== null, "no control " + name)
            const selection = app.selection

            mouseClick(control)
            compare(app.selection, selection, name + ": the click selected a document behind the sheet")
            compare(fixture.ids(), ids)
            if (host.shown) {
                verify(isInside(window.activeFocusItem, host),
                       name + ": the keyboard left the sheet for " + window.activeFocusItem)
            }

            keyClick(Qt.Key_Delete)
            compare(fixture.ids(), ids, name + ": Delete removed a document behind the sheet")

            if (data.returnKey && host.shown)
                keyClick(Qt.Key_Return)
            if (host.shown) {
                keyClick(Qt.Key_Escape)
                tryCompare(host, "shown", false)
            }
            tryCompare(host, "sheetItem", null)
            // No other sheet came up behind the one closed, and nothing ran.
            verify(!content.modal, name + ": a sheet is still shown")
            verify(!app.isProcessing, name + ": a replacement started")
            compare(fixture.ids(), ids)
        }
        // The documents on disk are as they were: no run replaced them.
        for (const path of documents)
            compare(fixture.digest(path), digests[path], path)
        verify(!fixture.states().some(state => state === "reussi" || state === "traitement"))
        // The window has the keyboard again.
        tryVerify(() => content.activeFocus)
    }

    function test_windowMenusStillReachTheModel() {
        app.afficheAide = true
        tryVerify(() => find("helpHost").sheetItem !== null)
        // Command-comma while another sheet is shown raises the settings request.
        keyClick(Qt.Key_Comma, Qt.ControlModifier)
        verify(app.afficheReglages)
        keyClick(Qt.Key_Escape)
        tryCompare(app, "afficheReglages", false)
        keyClick(Qt.Key_Escape)
        tryCompare(app, "afficheAide", false)
        verify(!find("contentView").modal)
    }
}
