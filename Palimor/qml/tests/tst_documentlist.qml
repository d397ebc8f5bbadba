import Palimor
import Palimor.Components
import QtQuick
import QtTest

// The document list and its rows against a real model: the look of every state, the watch
// pill, the buttons, selection and Delete, the context menu, and the way to the picker.
TestCase {
    id: testCase
    name: "DocumentList"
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

    function list() {
        return find("documentList")
    }

    function row(index) {
        const item = list().itemAtIndex(index)
        verify(item !== null, "no row " + index)
        return item
    }

    function part(index, name) {
        const found = findChild(row(index), name)
        verify(found !== null, "no " + name + " in row " + index)
        return found
    }

    function settled() {
        return fixture.states().every(state => state !== "enAttente" && state !== "analyse")
    }

    // Documents added and analysed, their rows in place; returns their ids in list order.
    function addDocuments(paths) {
        app.addDocuments(paths.map(path => fixture.fileUrl(path)))
        tryVerify(() => fixture.states().length >= paths.length && settled(), 10000)
        tryVerify(() => {
            // Rows out of view are not made.
            for (let i = 0; i < paths.length; ++i) {
                const item = list().itemAtIndex(i)
                if (item !== null && (item.opacity !== 1 || item.scale !== 1))
                    return false
            }
            return true
        })
        return fixture.ids()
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

    function test_lookByState_data() {
        return [
            { tag: "erreur", state: "erreur", color: Palette.warningOrange, symbol: "exclamationmark.triangle.fill",
              pill: "Excluded", pillColor: Palette.warningOrange, pillSymbol: "exclamationmark.triangle.fill",
              details: "error", orange: true },
            { tag: "echoue", state: "echoue", color: Palette.warningOrange, symbol: "exclamationmark.triangle.fill",
              pill: "Excluded", pillColor: Palette.warningOrange, pillSymbol: "exclamationmark.triangle.fill",
              details: "error", orange: true },
            { tag: "enAttente", state: "enAttente", color: Palette.accentBlue, symbol: "hourglass",
              pill: "Analyzing\u2026", pillColor: Palette.infoBlue, pillSymbol: "", details: "size" },
            { tag: "analyse", state: "analyse", color: Palette.accentBlue, symbol: "hourglass",
              pill: "Analyzing\u2026", pillColor: Palette.infoBlue, pillSymbol: "", details: "size" },
            { tag: "pret", state: "pret", color: Palette.accentBlue, symbol: "doc.text.fill",
              pill: "Ready", pillColor: Palette.successGreen, pillSymbol: "checkmark", details: "pages" },
            { tag: "choixRequis", state: "choixRequis", color: Palette.selectionViolet, symbol: "questionmark",
              button: "Choose background\u2026", details: "pages" },
            { tag: "traitement", state: "traitement", color: Palette.selectionViolet, symbol: "hourglass",
              pill: "Processing\u2026", pillColor: Palette.selectionViolet, pillSymbol: "", details: "pages" },
            { tag: "reussi", state: "reussi", color: Palette.successGreen, symbol: "checkmark",
              pill: "Replaced", pillColor: Palette.successGreen, pillSymbol: "checkmark.seal.fill", details: "pages" },
        ]
    }

    function test_lookByState(data) {
        const document = fixture.writeDocument("Etat-" + data.tag + ".goodnotes", 2, false)
        const id = addDocuments([document])[0]
        fixture.setState(id, data.state)
        tryCompare(row(0), "stateKind", data.state)

        const icon = part(0, "stateIcon")
        verify(sameColor(icon.color, data.color), "icon colour " + icon.color)
        compare(icon.symbol, data.symbol)

        const details = part(0, "detailsText")
        if (data.details === "error")
            compare(details.text, fixture.errorText(id))
        else if (data.details === "size")
            verify(/^\d+ (bytes|KB|MB)$/.test(details.text), details.text)
        else
            verify(/^2 pages \u00B7 A4 portrait \u00B7 \d+ (bytes|KB|MB)$/.test(details.text), details.text)
        verify(sameColor(details.color, Palette.warningOrange) === (data.orange === true))

        if (data.button !== undefined) {
            verify(part(0, "chooseBackgroundButton").visible)
            compare(part(0, "chooseBackgroundButton").text, data.button)
            verify(!part(0, "statePill").visible)
        } else {
            const pill = part(0, "statePill")
            verify(pill.visible)
            verify(!part(0, "chooseBackgroundButton").visible)
            compare(pill.texte, data.pill)
            verify(sameColor(pill.couleur, data.pillColor))
            compare(pill.symbole, data.pillSymbol)
        }

        // The analysis chose its one attachment: watch and edit come with it; no backup yet.
        verify(part(0, "watchButton").visible)
        verify(part(0, "editButton").visible)
        verify(!part(0, "restoreButton").visible)
        verify(part(0, "removeButton").visible)
    }

    function test_buttonsFollowBackgroundAndBackups() {
        const withBackup = fixture.writeDocument("Sauve.goodnotes")
        verify(fixture.writeBackup(withBackup))
        const ids = addDocuments([withBackup, fixture.writeAttachments("Deux.goodnotes", ["pdf", "pdf"])])
        compare(fixture.states(), ["pret", "choixRequis"])

        verify(part(0, "restoreButton").visible)
        verify(part(0, "watchButton").visible)
        // No background chosen yet: only remove (no backup either).
        verify(!part(1, "watchButton").visible)
        verify(!part(1, "editButton").visible)
        verify(!part(1, "restoreButton").visible)
        verify(part(1, "removeButton").visible)

        // During a run: watch, edit and remove are off, restore stays on.
        fixture.setRun(true, 0, 1)
        verify(!part(0, "watchButton").enabled)
        verify(!part(0, "editButton").enabled)
        verify(!part(0, "removeButton").enabled)
        verify(part(0, "restoreButton").enabled)
        fixture.setRun(false, 0, 0)
        verify(part(0, "removeButton").enabled)

        mouseClick(part(0, "removeButton"))
        compare(fixture.ids(), [ids[1]])
    }

    // While a replacement changes a document, its restore, edit and watch actions are off, in
    // the row and in its menu; they come back once it is over.
    function test_busyDocumentRefusesRestoreAndEdit() {
        const document = fixture.writeDocument("Occupe.goodnotes")
        verify(fixture.writeBackup(document))
        addDocuments([document])
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Nouveau.pdf", 1, false)))
        const menu = findChild(row(0), "rowContextMenu")
        verify(part(0, "restoreButton").enabled)
        verify(menu.itemAt(0).enabled)
        verify(menu.itemAt(1).enabled)
        verify(menu.itemAt(5).enabled)

        fixture.holdReplacements()
        app.startReplacement()
        tryVerify(() => fixture.replacementHeld(), 15000)
        tryVerify(() => !part(0, "restoreButton").enabled)
        verify(!part(0, "editButton").enabled)
        verify(!menu.itemAt(0).enabled)
        verify(!menu.itemAt(1).enabled)
        verify(!menu.itemAt(5).enabled)
        // Extracting only reads the document.
        verify(menu.itemAt(2).enabled)

        fixture.releaseReplacements()
        tryVerify(() => app.showingResults, 15000)
        verify(part(0, "restoreButton").enabled)
        verify(part(0, "editButton").enabled)
        verify(menu.itemAt(0).enabled)
        verify(menu.itemAt(1).enabled)
        verify(menu.itemAt(5).enabled)
        app.showingResults = false
    }

    function test_watchPill() {
        const id = addDocuments([fixture.writeDocument("Surveille.goodnotes")])[0]
        fixture.watch(id, 0)
        tryVerify(() => part(0, "watchPill").visible)
        compare(part(0, "watchPill").texte, "External editing")
        verify(!part(0, "statePill").visible)
        compare(findChild(part(0, "watchButton"), "symbol").text, SymbolTable.glyph("arrow.triangle.2.circlepath"))
        compare(part(0, "watchButton").help, "Stop automatic reinjection")

        fixture.setReinjections(id, 2)
        tryCompare(part(0, "watchPill"), "texte", "External editing \u00B7 2")

        // While a reinjection runs, and after one failed, the state shows instead.
        fixture.setState(id, "traitement")
        tryVerify(() => part(0, "statePill").visible && !part(0, "watchPill").visible)
        compare(part(0, "statePill").texte, "Processing\u2026")
        fixture.setState(id, "echoue")
        tryCompare(part(0, "statePill"), "texte", "Excluded")
        fixture.setState(id, "reussi")
        tryVerify(() => part(0, "watchPill").visible)
    }

    function test_selectionAndDelete() {
        const ids = addDocuments([fixture.writeDocument("Sel-1.goodnotes"), fixture.writeDocument("Sel-2.goodnotes"),
                                  fixture.writeDocument("Sel-3.goodnotes")])
        mouseClick(part(0, "nameText"))
        compare(app.selection, [ids[0]])
        verify(row(0).selected)
        mouseClick(part(1, "detailsText"))
        compare(app.selection, [ids[1]])
        tryVerify(() => !row(0).selected && row(1).selected)
        compare(part(1, "selectionRing").border.color.a > 0.8, true)
        compare(part(0, "selectionRing").border.color.a, 0)

        // A click on a row's button is the button's, not a selection.
        mouseClick(part(2, "removeButton"))
        compare(fixture.ids(), [ids[0], ids[1]])
        compare(app.selection, [ids[1]])

        // Delete removes nothing during a run, then the selected document only.
        verify(list().activeFocus)
        fixture.setRun(true, 0, 1)
        keyClick(Qt.Key_Delete)
        compare(app.documentCount, 2)
        fixture.setRun(false, 0, 0)
        keyClick(Qt.Key_Delete)
        compare(fixture.ids(), [ids[0]])
        compare(app.selection, [])
    }

    function test_contextMenu() {
        const document = fixture.writeDocument("Menu.goodnotes")
        const id = addDocuments([document])[0]
        const menu = findChild(row(0), "rowContextMenu")
        mouseClick(part(0, "nameText"), 5, 5, Qt.RightButton)
        tryCompare(menu, "opened", true)

        compare(menu.count, 8)
        const expected = [["menuCorriger", "Fix background PDF form fields\u2026", "pencil.line"],
                          ["menuSurveiller", "Open background PDF in the default app", "arrow.up.forward.app"],
                          ["menuExtraire", "Extract background PDF\u2026", "square.and.arrow.up"],
                          ["", "", ""],
                          ["menuReveler", "Show in File Manager", "folder"],
                          ["menuRestaurer", "Restore from a backup\u2026", "arrow.uturn.backward"],
                          ["", "", ""],
                          ["menuRetirer", "Remove from list", "trash"]]
        for (let i = 0; i < expected.length; ++i) {
            const item = menu.itemAt(i)
            compare(item.objectName, expected[i][0])
            if (expected[i][0] !== "") {
                compare(item.text, expected[i][1])
                compare(item.icone, expected[i][2])
                verify(item.enabled)
            }
        }
        // Long titles stay inside the menu in every language.
        for (let langue = 0; langue < 4; ++langue) {
            app.langue = langue
            tryVerify(() => expected.every((entry, i) => menu.itemAt(i).width >= menu.itemAt(i).implicitWidth))
        }
        app.langue = 1
        verify(sameColor(menu.itemAt(5).couleur, Palette.selectionViolet))

        menu.itemAt(4).triggered()
        tryCompare(fixture, "revealedCount", 1)
        compare(fixture.revealed(), [document])
        menu.close()
        tryCompare(menu, "visible", false)

        // The watch entry keeps its symbol when the document is watched.
        fixture.watch(id, 0)
        compare(menu.itemAt(1).text, "Stop automatic reinjection")
        compare(menu.itemAt(1).icone, "arrow.up.forward.app")

        menu.itemAt(7).triggered()
        compare(app.documentCount, 0)
    }

    function test_rowOperations() {
        const document = fixture.writeDocument("Operations.goodnotes")
        verify(fixture.writeBackup(document))
        const ids = addDocuments([document, fixture.writeDocument("SansSauvegarde.goodnotes")])

        mouseClick(part(0, "restoreButton"))
        verify(app.restoreRequest !== null)
        compare(app.restoreRequest.id, ids[0])
        tryVerify(() => find("restoreHost").sheetItem !== null)
        app.dismissRestoreRequest()
        tryCompare(find("restoreHost"), "sheetItem", null)

        mouseClick(part(0, "editButton"))
        tryVerify(() => app.pdfEditRequest !== null, 10000)
        compare(app.pdfEditRequest.id, ids[0])
        tryVerify(() => find("editorHost").sheetItem !== null)
        app.dismissPdfEditRequest()
        tryCompare(find("editorHost"), "sheetItem", null)

        // The watch button starts a watch, then stops it.
        mouseClick(part(0, "watchButton"))
        tryVerify(() => row(0).watched, 10000)
        compare(fixture.opened().length, 1)
        tryVerify(() => part(0, "watchPill").visible)
        mouseClick(part(0, "watchButton"))
        tryVerify(() => !row(0).watched)

        // The menu's extract asks where to save; restore without a backup says so.
        const menu = findChild(row(1), "rowContextMenu")
        menu.itemAt(2).triggered()
        tryVerify(() => fixture.savePanelCount() === 1)
        menu.itemAt(5).triggered()
        verify(app.alerte !== null)
        compare(app.restoreRequest, null)
        app.dismissAlerte()
    }

    // An entry that opens a panel or a sheet, chosen with the pointer: its menu is gone before
    // the panel is asked for or the sheet is requested.
    function test_menuClosesBeforeWhatItOpens_data() {
        return [
            { tag: "extract", entry: "menuExtraire", opens: "save" },
            { tag: "edit", entry: "menuCorriger", opens: "pdfEditRequest" },
            { tag: "restore", entry: "menuRestaurer", opens: "alerte" },
            { tag: "add", title: 1, entry: "addItem", opens: "open" },
            { tag: "choose PDF", title: 1, entry: "choosePdfItem", opens: "open" },
            { tag: "about", title: 0, entry: "aboutItem", opens: "afficheAPropos" },
            { tag: "settings", title: 0, entry: "settingsItem", opens: "afficheReglages" },
            { tag: "help", title: 2, entry: "helpItem", opens: "afficheAide" },
        ]
    }

    function test_menuClosesBeforeWhatItOpens(data) {
        addDocuments([fixture.writeDocument("Menu.goodnotes")])
        let menu = null
        if (data.title === undefined) {
            menu = findChild(row(0), "rowContextMenu")
            mouseClick(row(0), 60, row(0).height / 2, Qt.RightButton)
        } else {
            const title = window.menuBar.itemAt(data.title)
            menu = title.menu
            mouseClick(title)
        }
        tryCompare(menu, "opened", true)
        let entry = null
        for (let i = 0; i < menu.count; ++i) {
            if (menu.itemAt(i).objectName === data.entry)
                entry = menu.itemAt(i)
        }
        verify(entry !== null && entry.enabled)

        const saves = fixture.savePanelCount()
        const opens = fixture.openPanelCount()
        fixture.watchMenus([menu])
        let menuShownAtRequest = null
        const request = () => {
            if (menuShownAtRequest === null)
                menuShownAtRequest = menu.visible
        }
        if (data.opens !== "save" && data.opens !== "open")
            app[data.opens + "Changed"].connect(request)

        mouseClick(entry)
        if (data.opens === "save") {
            tryVerify(() => fixture.savePanelCount() === saves + 1, 10000)
        } else if (data.opens === "open") {
            tryVerify(() => fixture.openPanelCount() === opens + 1)
        } else {
            tryVerify(() => menuShownAtRequest !== null, 10000)
            app[data.opens + "Changed"].disconnect(request)
            verify(!menuShownAtRequest, "the sheet was asked for with the menu still shown")
        }
        compare(fixture.panelsUnderMenu(), 0, "the panel was asked for with the menu still shown")
        verify(!menu.visible)
        fixture.watchMenus([])
    }

    // A highlighted entry of the context menu draws its symbol, like its title and keys, in
    // the highlighted text colour: a blue folder on the blue highlight would all but vanish.
    function test_highlightedEntryDrawsInTheHighlightedTextColour() {
        addDocuments([fixture.writeDocument("Reflet.goodnotes")])
        const menu = findChild(row(0), "rowContextMenu")
        mouseClick(row(0), 60, row(0).height / 2, Qt.RightButton)
        tryCompare(menu, "opened", true)
        const entry = findChild(menu, "menuReveler")
        const other = findChild(menu, "menuRetirer")
        mouseMove(entry)
        tryCompare(entry, "highlighted", true)
        fixture.grabWindow(window, "menu-highlight")
        const lit = entry.palette.highlightedText
        verify(sameColor(findChild(entry, "menuSymbol").color, lit), "symbol " + findChild(entry, "menuSymbol").color)
        verify(sameColor(findChild(entry, "menuTitle").color, lit), "title " + findChild(entry, "menuTitle").color)
        // The others keep their own colours.
        verify(!other.highlighted)
        verify(sameColor(findChild(other, "menuSymbol").color, Palette.dangerRed))
        verify(sameColor(findChild(other, "menuTitle").color, other.palette.windowText))

        mouseMove(other)
        tryCompare(other, "highlighted", true)
        verify(sameColor(findChild(entry, "menuSymbol").color, Palette.infoBlue))
        verify(sameColor(findChild(other, "menuSymbol").color, lit))
        menu.close()
        tryCompare(menu, "visible", false)
    }

    function test_chooseBackgroundOpensThePicker() {
        const id = addDocuments([fixture.writeAttachments("Choix.goodnotes", ["pdf", "pdf2"])])[0]
        compare(fixture.states(), ["choixRequis"])
        mouseClick(part(0, "chooseBackgroundButton"))
        verify(app.attachmentChoice !== null)
        compare(app.attachmentChoice.id, id)
        const host = find("pickerHost")
        tryVerify(() => host.sheetItem !== null)
        compare(host.sheetItem.choix.id, id)
        compare(app.selection, [])
        app.dismissAttachmentChoice()
        tryCompare(host, "sheetItem", null)
    }

    function test_mixedListGrab() {
        const ids = addDocuments([
            fixture.writeDocument("Cours de physique — chapitre 4 (version corrigée et annotée).goodnotes", 3, false),
            fixture.writeAttachments("Classeur.goodnotes", ["image", "pdf", "pdf2"]),
            fixture.writeDocument("Examen blanc.goodnotes", 2, true),
            fixture.writeDocument("Notes.goodnotes"),
            fixture.writeDocument("Surveillé.goodnotes")])
        fixture.setState(ids[2], "echoue")
        fixture.setState(ids[3], "reussi")
        fixture.watch(ids[4], 1)
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Formulaire révisé.pdf", 3, false)))
        app.selectOnly(ids[0])
        tryVerify(() => find("chosenBackgroundCard").opacity === 1)
        // Three warning cards need more than the window's first height: it grows, and the
        // footer stays in view.
        const content = find("contentView")
        tryVerify(() => content.minimumContentHeight > 700)
        tryVerify(() => window.contentItem.height >= content.minimumContentHeight)
        const replace = find("replaceButton")
        verify(replace.mapToItem(window.contentItem, 0, replace.height).y <= window.contentItem.height)
        wait(400)
        fixture.grabWindow(window, "window-list")
    }
}
