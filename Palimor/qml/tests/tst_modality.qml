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

    function menuEntries() {
        const entries = []
        for (let i = 0; i < window.menuBar.count; ++i) {
            const menu = window.menuBar.menuAt(i)
            for (let j = 0; j < menu.count; ++j) {
                const entry = menu.itemAt(j)
                if (entry.objectName !== "")
                    entries.push(entry)
            }
        }
        return entries
    }

    // While a sheet or dialog is shown the menus rest: no entry can be chosen and no shortcut
    // acts, so nothing is added, chosen, removed or opened behind it. Once it is gone they act
    // again.
    function test_menusRestBehindASheet_data() {
        return [{ tag: "settings" }, { tag: "help" }, { tag: "editor" }, { tag: "dialog" }, { tag: "picker" }]
    }

    function test_menusRestBehindASheet(data) {
        const host = open(data.tag)
        tryVerify(() => host.sheetItem !== null && !host.presenting, 10000)
        const entries = menuEntries()
        compare(entries.length, 7)
        for (const entry of entries)
            verify(!entry.enabled, entry.objectName + " can be chosen behind the sheet")

        const background = app.background
        const panels = fixture.openPanelCount()
        fixture.answerOpenPanel([fixture.writeDocument("Derriere.goodnotes")])
        keyClick(Qt.Key_O, Qt.ControlModifier)
        keyClick(Qt.Key_O, Qt.ControlModifier | Qt.ShiftModifier)
        keyClick(Qt.Key_Comma, Qt.ControlModifier)
        // The menu bar by the keyboard: nothing in it answers.
        mouseClick(window.menuBar.itemAt(1))
        keyClick(Qt.Key_Down)
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Escape)
        wait(50)
        compare(fixture.openPanelCount(), panels)
        compare(fixture.ids(), ids)
        compare(app.background, background)
        verify(data.tag === "settings" || !app.afficheReglages)
        verify(host.shown)
        compare(find("contentView").frontHost, host)

        keyClick(Qt.Key_Escape)
        tryCompare(host, "shown", false)
        tryCompare(host, "sheetItem", null)
        for (const entry of entries)
            verify(entry.enabled, entry.objectName + " stays off after the sheet")
        // The keys act again: Ctrl+O asks for documents.
        keyClick(Qt.Key_O, Qt.ControlModifier)
        tryVerify(() => fixture.openPanelCount() === panels + 1)
        tryVerify(() => fixture.ids().length === ids.length + 1 && settled(), 20000)
        app.removeDocument(fixture.ids()[ids.length])
        tryVerify(() => fixture.ids().length === ids.length)
    }

    // Closing the window still works while a sheet is shown.
    function test_windowClosesBehindASheet() {
        const host = open("settings")
        tryVerify(() => host.sheetItem !== null && !host.presenting, 10000)
        window.close()
        tryCompare(window, "visible", false)
        app.afficheReglages = false
        tryCompare(host, "sheetItem", null)
        window.show()
        window.requestActivate()
        tryCompare(window, "active", true)
    }
}
