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

    // In the default window the form editor gets the size it asks for, and the window gives
    // the room back as a minimum when the editor closes.
    function test_editorGetsItsSize() {
        const ids = addDocuments([fixture.writeDocument("Editeur.goodnotes")])
        app.editBackgroundPDF(ids[0])
        const host = find("editorHost")
        tryVerify(() => host.sheetItem !== null && !host.presenting, 10000)
        tryVerify(() => host.sheetItem.width >= 760 && host.sheetItem.height >= 740)
        verify(window.height <= window.tallest)
        app.dismissPdfEditRequest()
        tryCompare(host, "sheetItem", null)
        tryCompare(window, "minimumHeight", restingMinimum)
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
}
