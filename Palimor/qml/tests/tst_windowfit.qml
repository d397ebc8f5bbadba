import Palimor
import Palimor.Components
import QtQuick
import QtQuick.Controls as C
import QtTest

// The window at rest and as its content changes: it makes room for what is shown and gives it
// back, an idle window draws only the backdrop's frames, a run's bar starts empty, lists show
// their scroll bars, and the menus open again after Escape.
TestCase {
    id: testCase
    name: "WindowFit"
    when: windowShown

    property var window: null
    // The minimum height of the empty window, before any warning or sheet.
    property real restingMinimum: 0

    Component {
        id: mainComponent
        Main {}
    }

    SignalSpy {
        id: swaps
        signalName: "frameSwapped"
    }

    function find(name) {
        const found = findChild(window.contentItem, name)
        verify(found !== null, "no item " + name)
        return found
    }

    function settled() {
        return fixture.states().every(state => state !== "enAttente" && state !== "analyse")
    }

    function addDocuments(paths) {
        app.addDocuments(paths.map(path => fixture.fileUrl(path)))
        tryVerify(() => fixture.states().length >= paths.length && settled(), 20000)
        return fixture.ids()
    }

    function initTestCase() {
        window = mainComponent.createObject(null)
        verify(window !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
        swaps.target = window
        fixture.reset()
        restingMinimum = window.minimumHeight
    }

    function cleanupTestCase() {
        window.destroy()
    }

    function init() {
        fixture.reset()
        window.requestActivate()
        tryCompare(window, "active", true)
        find("contentView").forceActiveFocus()
    }

    // Warnings whose texts come and go faster than the cards can leave: every card that left
    // is gone afterwards, and the window's minimum falls back with them.
    function test_warningCardsLeaveForGood() {
        const ids = addDocuments([fixture.writeDocument("Carte-1.goodnotes"), fixture.writeDocument("Carte-2.goodnotes")])
        const warnings = find("warnings")
        tryCompare(window, "minimumHeight", restingMinimum)

        // "1 file is excluded" and "2 files are excluded", back and forth in one turn.
        fixture.setState(ids[0], "erreur")
        fixture.setState(ids[1], "erreur")
        fixture.setState(ids[1], "pret")
        fixture.setState(ids[1], "erreur")
        fixture.setState(ids[1], "pret")
        fixture.setState(ids[1], "erreur")
        compare(app.warnings.length, 1)
        tryCompare(warnings, "cardCount", 1)
        tryVerify(() => window.minimumHeight > restingMinimum)

        fixture.setState(ids[0], "pret")
        fixture.setState(ids[1], "pret")
        tryCompare(warnings, "cardCount", 0)
        tryVerify(() => !warnings.visible)
        tryCompare(window, "minimumHeight", restingMinimum)
    }

    // The window never asks for more height than its screen has.
    function test_minimumWithinTheScreen() {
        verify(window.tallest > 0 && window.tallest < Infinity)
        verify(window.minimumHeight <= window.tallest)
        verify(window.height <= window.tallest)
    }

    // The form editor takes the room the window has: in the default window all of it, without
    // the window growing; in a taller one its own 760 × 740. Closing it leaves the minimum at rest.
    function test_editorFitsTheWindow_data() {
        return [{ tag: "default window", extra: 0 }, { tag: "tall window", extra: 140 }]
    }

    function test_editorFitsTheWindow(data) {
        window.height = Math.min(700 + window.menuBarHeight + data.extra, window.tallest)
        const height = window.height
        const ids = addDocuments([fixture.writeDocument("Editeur.goodnotes")])
        app.editBackgroundPDF(ids[0])
        const host = find("editorHost")
        tryVerify(() => host.sheetItem !== null && !host.presenting, 10000)
        compare(window.height, height)
        const room = host.height - 2 * host.margin
        compare(host.sheetItem.height, Math.min(740, room))
        verify(host.sheetItem.width >= 760)
        if (room >= 740)
            verify(host.sheetItem.height >= 740)
        app.dismissPdfEditRequest()
        tryCompare(host, "sheetItem", null)
        compare(window.height, height)
        tryCompare(window, "minimumHeight", restingMinimum)
        window.height = 700 + window.menuBarHeight
    }

    // A sheet that cannot do with less than its size makes room for itself in a window at its
    // smallest: the settings are shown whole, then the minimum falls back.
    function test_sheetThatCannotFitMakesRoom() {
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Reglages.pdf", 1, false)))
        tryVerify(() => find("chosenBackgroundCard").visible)
        const resting = window.minimumHeight
        window.height = resting
        app.afficheReglages = true
        const host = find("settingsHost")
        tryVerify(() => host.sheetItem !== null && !host.presenting, 10000)
        tryCompare(host.sheetItem, "height", host.sheetItem.implicitHeight)
        verify(window.height >= resting)
        app.afficheReglages = false
        tryCompare(host, "sheetItem", null)
        tryCompare(window, "minimumHeight", resting)
        window.height = 700 + window.menuBarHeight
    }

    // A run of twenty documents whose page counts differ from the new background: the texts of
    // the warnings change with every document done. Once the warnings are shown the window keeps
    // its height through the run, its results and the editor; the documents zone keeps its
    // room, and no card stays behind once the run is over.
    function test_heightHoldsThroughARun() {
        window.height = 700 + window.menuBarHeight
        const paths = []
        for (let i = 1; i <= 20; ++i)
            paths.push(fixture.writeDocument("Suite-" + i + ".goodnotes", 2 + i % 3))
        const ids = addDocuments(paths)
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Suite.pdf", 1, false)))
        const warnings = find("warnings")
        const zone = find("documentsZone")
        compare(app.warnings.length, 3)
        // Shown and at rest: three cards, the stack as tall as they are.
        const stackOf = cards => cards.reduce((sum, card) => sum + card.height, 0) + 7 * (cards.length - 1)
        tryVerify(() => warnings.cards().length === 3 && warnings.cardCount === 3
                  && Math.abs(warnings.height - stackOf(warnings.cards())) < 0.5, 10000)
        // The minimum is what the content needs: the documents zone keeps its 186 and the
        // credits line lies inside the window.
        verify(window.height >= window.minimumHeight)
        verify(zone.height >= 186 - 0.5, "documents zone of " + zone.height)
        const credits = find("credits")
        verify(credits.mapToItem(window.contentItem, 0, credits.height).y <= window.contentItem.height + 0.5)
        const shownHeight = window.height
        const shownZone = zone.height

        let tallest = shownHeight
        let smallestZone = shownZone
        const follow = () => {
            tallest = Math.max(tallest, window.height)
            smallestZone = Math.min(smallestZone, zone.height)
        }
        window.heightChanged.connect(follow)
        zone.heightChanged.connect(follow)
        warnings.cardCountChanged.connect(follow)

        app.startReplacement()
        const dialog = find("dialogHost")
        tryVerify(() => dialog.sheetItem !== null && !dialog.presenting, 10000)
        mouseClick(findChild(dialog.sheetItem, "actionButton"))
        tryVerify(() => app.showingResults, 60000)
        tryVerify(() => find("resultsHost").sheetItem !== null)
        app.showingResults = false
        tryCompare(find("resultsHost"), "sheetItem", null)

        app.editBackgroundPDF(ids[0])
        const editor = find("editorHost")
        tryVerify(() => editor.sheetItem !== null && !editor.presenting, 10000)
        app.dismissPdfEditRequest()
        tryCompare(editor, "sheetItem", null)

        window.heightChanged.disconnect(follow)
        zone.heightChanged.disconnect(follow)
        warnings.cardCountChanged.disconnect(follow)

        compare(tallest, shownHeight, "the window grew during the run")
        verify(smallestZone >= shownZone - 4, "the documents zone shrank to " + smallestZone + " from " + shownZone)
        // Every document was replaced: the same warnings again, each with one card, in place.
        tryVerify(() => warnings.cardCount === app.warnings.length, 10000)
        for (const card of warnings.cards())
            verify(card.y + card.height <= warnings.height + 0.5, "a card lies below the warnings")
        fixture.reset()
    }

    // The most frames the window draws for one frame of its backdrop, over the quietest of
    // several runs of `span` backdrop frames: entrances of what was just shown may still be
    // moving during the first runs, a standing animation moves during all of them.
    function framesPerBackdropFrame(span) {
        const mesh = find("backdrop").mesh
        let quietest = Infinity
        for (let run = 0; run < 8; ++run) {
            swaps.clear()
            const start = mesh.frameCount
            tryVerify(() => mesh.frameCount >= start + span, 30000)
            quietest = Math.min(quietest, swaps.count / (mesh.frameCount - start))
        }
        return quietest
    }

    // With both placeholders hidden, an active window at rest draws a frame only when the
    // backdrop moves: no hidden halo keeps it redrawing.
    function test_idleWindowDrawsOnlyBackdropFrames() {
        addDocuments([fixture.writeDocument("Repos-1.goodnotes"), fixture.writeDocument("Repos-2.goodnotes")])
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Repos.pdf", 1, false)))
        tryVerify(() => !find("documentsPlaceholder").visible && !find("backgroundPlaceholder").visible)
        compare(find("documentsPlaceholder").halo.objectName, "haloStill")
        tryCompare(find("backgroundPlaceholder").halo, "objectName", "haloStill")

        const ratio = framesPerBackdropFrame(20)
        verify(ratio <= 1.1, ratio + " frames drawn for each frame of the backdrop")
    }

    // A sheet in front has its own backdrop; the two move on the same frames. (The sheet is
    // drawn through a layer for its rounded corners, which takes one more frame after each
    // change of its content.)
    function test_sheetBackdropSharesTheFrames() {
        addDocuments([fixture.writeDocument("Feuille.goodnotes")])
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Feuille.pdf", 1, false)))
        app.afficheAPropos = true
        const host = find("aboutHost")
        tryVerify(() => host.sheetItem !== null && !host.presenting)

        const ratio = framesPerBackdropFrame(20)
        verify(ratio <= 2.1, ratio + " frames drawn for each frame of the backdrop")
        app.afficheAPropos = false
    }

    function test_newRunStartsWithAnEmptyBar() {
        addDocuments([fixture.writeDocument("Barre.goodnotes")])
        const fill = find("progressFill")
        const bar = find("progressBar")
        fixture.setRun(true, 4, 4)
        tryCompare(fill, "width", bar.availableWidth)
        fixture.setRun(false, 4, 4)
        tryVerify(() => !find("progressBlock").visible)

        // The next run: the bar is empty at once, it does not sweep back from full.
        fixture.setRun(true, 0, 4)
        compare(fill.width, 0)
        fixture.setRun(true, 1, 4)
        tryCompare(fill, "width", bar.availableWidth / 4)
        fixture.setRun(false, 0, 0)
    }

    function test_documentListShowsItsScrollBar() {
        const list = find("documentList")
        addDocuments([fixture.writeDocument("Barre-1.goodnotes")])
        const scrollBar = list.C.ScrollBar.vertical
        // Nothing to scroll: no bar.
        tryVerify(() => list.contentHeight < list.height)
        tryVerify(() => scrollBar.contentItem.opacity === 0 || !scrollBar.visible)

        const paths = []
        for (let i = 2; i <= 9; ++i)
            paths.push(fixture.writeDocument("Barre-" + i + ".goodnotes"))
        addDocuments(paths)
        tryVerify(() => scrollBar.size < 1)
        // At rest, without any scrolling, the bar is in sight.
        verify(!scrollBar.active)
        verify(scrollBar.visible)
        tryVerify(() => scrollBar.contentItem.opacity > 0.5)
    }

    function menuTitle(index) {
        return window.menuBar.itemAt(index)
    }

    // A menu closed with Escape while the pointer rests on its title lets go of the title: it
    // is no longer lit once the pointer leaves, and the next click on a title opens its menu.
    function test_menuOpensAgainAfterEscape_data() {
        return [{ tag: "same title", next: 1 }, { tag: "another title", next: 2 }]
    }

    function test_menuOpensAgainAfterEscape(data) {
        const title = menuTitle(1)
        mouseMove(title)
        mouseClick(title)
        tryCompare(title.menu, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(title.menu, "visible", false)
        // The pointer goes down into the window: the title is no longer lit.
        mouseMove(find("contentView"), 20, 200)
        tryCompare(title, "highlighted", false)

        const next = menuTitle(data.next)
        mouseMove(next)
        mouseClick(next)
        tryCompare(next.menu, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(next.menu, "visible", false)
        mouseMove(find("contentView"), 20, 200)
        tryCompare(next, "highlighted", false)
    }

    // An entry chosen with the keyboard, the pointer still resting on the menu's title: the
    // title is not left lit behind what the entry opened or did.
    function test_titleAtRestAfterKeyboardChoice_data() {
        return [{ tag: "about", title: 0, downs: 1, entry: "aboutItem" },
                { tag: "remove all", title: 1, downs: 3, entry: "clearItem" },
                { tag: "help", title: 2, downs: 1, entry: "helpItem" }]
    }

    function test_titleAtRestAfterKeyboardChoice(data) {
        const title = menuTitle(data.title)
        let chosen = 0
        const count = () => ++chosen
        const entry = findChild(title.menu, data.entry)
        entry.chosen.connect(count)
        mouseMove(title)
        mouseClick(title)
        tryCompare(title.menu, "opened", true)
        for (let i = 0; i < data.downs; ++i)
            keyClick(Qt.Key_Down)
        verify(entry.highlighted)
        keyClick(Qt.Key_Return)
        tryCompare(title.menu, "visible", false)
        tryVerify(() => chosen === 1)
        entry.chosen.disconnect(count)
        tryCompare(title, "highlighted", false)
        verify(!title.menu.visible)
        fixture.reset()
        tryVerify(() => !find("contentView").modal)
        // The bar works again: a click opens the menu under its lit title.
        mouseClick(title)
        tryCompare(title.menu, "opened", true)
        verify(title.highlighted)
        keyClick(Qt.Key_Escape)
        tryCompare(title.menu, "visible", false)
        mouseMove(find("contentView"), 20, 200)
    }
}
