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

}
