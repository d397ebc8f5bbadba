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
            verify(card.mapToItem(warnings, 0, card.height).y <= warnings.height + 0.5, "a card lies below the warnings")
        fixture.reset()
    }

    // What each card of the warnings shows, in the warnings' coordinates: the card where its
    // move has taken it, cut by every item around it that clips; cards that show nothing are
    // left out.
    function shownCards(warnings) {
        const cards = []
        const collect = item => {
            for (let i = 0; i < item.children.length; ++i) {
                const child = item.children[i]
                if (!child.visible || child.opacity < 0.01)
                    continue
                if (child.objectName === "warningCard")
                    cards.push(child)
                else
                    collect(child)
            }
        }
        collect(warnings)
        const shown = []
        for (const card of cards) {
            let top = card.mapToItem(warnings, 0, 0).y
            let bottom = card.mapToItem(warnings, 0, card.height).y
            for (let at = card.parent; at !== null; at = at.parent) {
                if (at.clip) {
                    const clipTop = at.mapToItem(warnings, 0, 0).y
                    top = Math.max(top, clipTop)
                    bottom = Math.min(bottom, clipTop + at.height)
                }
                if (at === warnings)
                    break
            }
            if (bottom - top > 0.5)
                shown.push({ top: top, bottom: bottom, texte: card.texte })
        }
        return shown
    }

    // Through a run whose page-count warnings change their counts with every document, and
    // where one of them goes once its documents are done, no card is ever drawn over another:
    // every frame drawn is sampled.
    function test_warningCardsNeverOverlap_data() {
        return [{ tag: "English, default width", langue: 1, width: 900 },
                { tag: "German, narrowest window", langue: 2, width: 700 }]
    }

    function test_warningCardsNeverOverlap(data) {
        app.langue = data.langue
        window.width = data.width
        window.height = 700 + window.menuBarHeight
        const paths = []
        for (let i = 1; i <= 8; ++i)
            paths.push(fixture.writeDocument("Pile-" + i + ".goodnotes", i <= 4 ? 2 : 3))
        addDocuments(paths)
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Pile.pdf", 1, false)))
        const warnings = find("warnings")
        compare(app.warnings.length, 2)
        tryVerify(() => warnings.cards().length === 2 && warnings.cards().every(card => card.opacity === 1), 10000)

        let frames = 0
        let texts = new Set()
        let overlaps = []
        const sample = () => {
            const shown = shownCards(warnings)
            ++frames
            for (const card of shown)
                texts.add(card.texte)
            for (let i = 0; i < shown.length; ++i) {
                for (let j = i + 1; j < shown.length; ++j) {
                    const a = shown[i]
                    const b = shown[j]
                    if (Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5)
                        overlaps.push(frames + ": " + a.texte + " / " + b.texte)
                }
            }
        }
        window.frameSwapped.connect(sample)
        app.startReplacement()
        const dialog = find("dialogHost")
        tryVerify(() => dialog.sheetItem !== null && !dialog.presenting, 10000)
        mouseClick(findChild(dialog.sheetItem, "actionButton"))
        tryVerify(() => app.showingResults, 60000)
        window.frameSwapped.disconnect(sample)

        compare(overlaps, [], "cards drawn over each other")
        verify(frames > 0)
        // The counts changed on screen: more texts were shown than the two at the start.
        verify(texts.size > 2, texts.size + " texts shown")
        app.showingResults = false
        tryCompare(find("resultsHost"), "sheetItem", null)
        window.width = 900
        fixture.reset()
    }

    // The German page-count warning wraps into four lines at the narrowest window. Whether the
    // card came before the window was narrowed or after, its card holds all its lines at every
    // width, the minimum height makes room for them, and a window at that minimum shows the
    // card whole and does not grow during the next run.
    function test_minimumFollowsTheWrappedCard_data() {
        return [{ tag: "narrowed under the card", arrivesAt: 900 },
                { tag: "card comes to the narrowest window", arrivesAt: 700 }]
    }

    function test_minimumFollowsTheWrappedCard(data) {
        app.langue = 2
        window.width = data.arrivesAt
        window.height = 700 + window.menuBarHeight
        const paths = []
        for (let i = 1; i <= 6; ++i)
            paths.push(fixture.writeDocument("Vier-" + i + ".goodnotes", 1))
        addDocuments(paths)
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Vier.pdf", 3, false)))
        const warnings = find("warnings")
        const content = find("contentView")
        tryVerify(() => warnings.cards().length === 1 && warnings.cards()[0].opacity === 1, 10000)
        const card = warnings.cards()[0]
        const wording = findChild(card, "warningText")
        const holdsItsText = () => {
            const bottom = wording.mapToItem(card, 0, wording.height).y
            return wording.height >= wording.contentHeight - 0.5 && bottom <= card.height - card.bottomPadding + 0.5
        }
        for (let width = window.width - 10; width >= 700; width -= 10) {
            window.width = width
            waitForRendering(window.contentItem)
            tryVerify(holdsItsText, 2000, "at " + width + ": the card's text runs past it")
            tryCompare(warnings, "restingHeight", card.height)
        }
        compare(window.width, 700)
        compare(wording.lineCount, 4)
        tryCompare(window, "minimumHeight", Math.max(520, content.minimumContentHeight) + window.menuBarHeight)

        window.height = window.minimumHeight
        waitForRendering(window.contentItem)
        tryVerify(() => warnings.height >= card.height - 0.5)
        const cardBottom = card.mapToItem(window.contentItem, 0, card.height).y
        verify(cardBottom <= warnings.mapToItem(window.contentItem, 0, warnings.height).y + 0.5, "the card is cut")
        const credits = find("credits")
        verify(credits.mapToItem(window.contentItem, 0, credits.height).y <= window.contentItem.height + 0.5)
        verify(find("documentsZone").height >= 186 - 0.5)

        const height = window.height
        let tallest = height
        const follow = () => { tallest = Math.max(tallest, window.height) }
        window.heightChanged.connect(follow)
        app.startReplacement()
        const dialog = find("dialogHost")
        tryVerify(() => dialog.sheetItem !== null && !dialog.presenting, 10000)
        mouseClick(findChild(dialog.sheetItem, "actionButton"))
        tryVerify(() => app.showingResults, 60000)
        window.heightChanged.disconnect(follow)
        compare(tallest, height, "the window grew during the run")
        app.showingResults = false
        tryCompare(find("resultsHost"), "sheetItem", null)
        window.width = 900
        fixture.reset()
    }

    // What the staying cards of the warnings fall short of, as drawn in this frame: the lines
    // each card's text wraps into that lie below the card, and the room the window's minimum
    // leaves for the cards below what their lines need. Empty when every line fits.
    function cardShortfalls(warnings) {
        const faults = []
        let need = 0
        const cards = warnings.cards()
        for (const card of cards) {
            const wording = findChild(card, "warningText")
            const lines = wording.contentHeight
            need += Math.max(lines, findChild(card, "warningSymbol").implicitHeight) + card.topPadding + card.bottomPadding
            const textBottom = wording.mapToItem(card, 0, lines).y
            if (textBottom > card.height - card.bottomPadding + 0.5)
                faults.push(wording.lineCount + " lines end at " + textBottom + " in a card of " + card.height)
        }
        need += 7 * Math.max(0, cards.length - 1)
        if (warnings.restingHeight < need - 0.5)
            faults.push("the minimum counts " + warnings.restingHeight + " for cards that need " + need)
        return faults
    }

    // The sequence of a German user at the narrowest window: the four-line page-count warning
    // comes, the window is taken down to the minimum it asks for, and a run of twenty documents
    // changes the warning's count with each one done. On every frame drawn from the card's
    // arrival to the run's end, every card shows all its lines and the minimum leaves room for
    // them; the window keeps its height.
    function test_minimumHoldsTheCardOnEveryFrame() {
        app.langue = 2
        window.width = 700
        window.height = 700 + window.menuBarHeight
        const paths = []
        for (let i = 1; i <= 20; ++i)
            paths.push(fixture.writeDocument("Zwanzig-" + i + ".goodnotes", 1))
        addDocuments(paths)
        const warnings = find("warnings")
        let frames = 0
        let faults = []
        const sample = () => {
            ++frames
            for (const fault of cardShortfalls(warnings))
                faults.push(frames + ": " + fault)
        }
        window.frameSwapped.connect(sample)
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Zwanzig.pdf", 3, false)))
        tryVerify(() => warnings.cards().length === 1 && warnings.cards()[0].opacity === 1, 10000)
        const wording = findChild(warnings.cards()[0], "warningText")
        tryCompare(wording, "lineCount", 4)

        window.height = window.minimumHeight
        waitForRendering(window.contentItem)
        const height = window.height
        let tallest = height
        const follow = () => { tallest = Math.max(tallest, window.height) }
        window.heightChanged.connect(follow)
        app.startReplacement()
        const dialog = find("dialogHost")
        tryVerify(() => dialog.sheetItem !== null && !dialog.presenting, 10000)
        mouseClick(findChild(dialog.sheetItem, "actionButton"))
        tryVerify(() => app.showingResults, 60000)
        window.frameSwapped.disconnect(sample)
        window.heightChanged.disconnect(follow)

        verify(frames > 0)
        compare(faults, [], "cards whose lines were cut")
        compare(tallest, height, "the window grew during the run")
        app.showingResults = false
        tryCompare(find("resultsHost"), "sheetItem", null)
        window.width = 900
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
