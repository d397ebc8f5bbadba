import Palimor
import QtQuick
import QtTest

// The window opens inside its screen's free area: at its default size where the screen has
// room for it, else as large as the room, with the footer and the credits line in sight. Four
// warnings on a short screen leave the document list two whole rows and scroll within what is
// left. Also run on screens smaller than the default size.
TestCase {
    id: testCase
    name: "ScreenFit"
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

    function initTestCase() {
        fixture.reset()
        window = mainComponent.createObject(null)
        verify(window !== null)
        tryCompare(window, "visible", true)
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    function cleanupTestCase() {
        window.destroy()
    }

    // Back to an empty window at its default size, also after a test that failed half-way.
    function cleanup() {
        fixture.reset()
        tryCompare(find("warnings"), "cardCount", 0)
        window.width = Math.min(900, window.widest)
        window.height = Math.min(700 + window.menuBarHeight, window.tallest)
    }

    function settled() {
        const states = fixture.states()
        return states.every(state => state !== "enAttente" && state !== "analyse")
    }

    function test_opensInsideTheScreen() {
        const screen = window.screen
        const roomWidth = screen.desktopAvailableWidth
        const roomHeight = screen.desktopAvailableHeight
        verify(roomWidth > 0 && roomHeight > 0)
        const defaultHeight = 700 + window.menuBarHeight
        if (roomHeight >= defaultHeight && roomWidth >= 900) {
            compare(window.width, 900)
            compare(window.height, defaultHeight)
        } else {
            verify(window.height <= roomHeight, "a window of " + window.height + " on a screen of " + roomHeight)
            verify(window.width <= roomWidth)
            compare(window.height, Math.min(defaultHeight, window.tallest))
        }
        // Placed within the screen, its whole content in sight.
        const origin = window.contentItem.mapToGlobal(0, 0)
        verify(origin.y >= screen.virtualY, "the window's top at " + origin.y)
        verify(origin.y + window.contentItem.height <= screen.virtualY + roomHeight + 0.5,
               "the window's bottom at " + (origin.y + window.contentItem.height))
        for (const name of ["credits", "replaceButton", "clearButton"]) {
            const item = find(name)
            const bottom = item.mapToItem(window.contentItem, 0, item.height).y
            verify(bottom <= window.contentItem.height + 0.5, name + " ends at " + bottom)
        }
        verify(window.minimumHeight <= window.height)
        fixture.grabWindow(window, "window-screenfit-" + roomWidth + "x" + roomHeight)
    }

    // Whether the item lies whole between the top and the bottom of `frame`.
    function wholeIn(item, frame) {
        const top = item.mapToItem(frame, 0, 0).y
        const bottom = item.mapToItem(frame, 0, item.height).y
        return top >= -0.5 && bottom <= frame.height + 0.5
    }

    // Documents of 2 and 3 pages and one that cannot be read, under a one-page landscape PDF:
    // one file excluded, two page counts that differ and the page size, four cards. On a screen
    // with room for them the window grows and shows them all; on a short one the list keeps two
    // whole rows, the cards scroll, and the keyboard and the wheel reach each of them.
    function test_fourWarningsLeaveTwoRows_data() {
        return [{ tag: "English, default width", langue: 1, width: 900 },
                { tag: "German, narrowest window", langue: 2, width: 700 }]
    }

    function test_fourWarningsLeaveTwoRows(data) {
        app.langue = data.langue
        window.width = data.width
        const paths = [fixture.writeDocument("Kurs-1.goodnotes", 2), fixture.writeDocument("Kurs-2.goodnotes", 3),
                       fixture.writeDocument("Kurs-3.goodnotes", 3), fixture.writeFile("Kaputt.goodnotes", "no archive")]
        app.addDocuments(paths.map(path => fixture.fileUrl(path)))
        tryVerify(() => fixture.states().length === 4 && settled(), 20000)
        // Whether the warnings' scroll bar is drawn in any frame while the cards come in.
        const bar = findChild(window.contentItem, "warningsScrollBar")
        let barShown = false
        const watchBar = () => { barShown = barShown || bar.visible }
        if (bar !== null)
            window.frameSwapped.connect(watchBar)
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Quer.pdf", 1, true)))
        compare(app.warnings.length, 4)
        verify(app.warnings.some(warning => warning.critique) && app.warnings.some(warning => !warning.critique))

        const warnings = find("warnings")
        const content = find("contentView")
        const list = find("documentList")
        const stackOf = cards => cards.reduce((sum, card) => sum + card.height, 0) + 7 * (cards.length - 1)
        // At rest: every card in, the stack as tall as its cards, the drop zones done moving.
        tryVerify(() => warnings.cards().length === 4 && warnings.cardCount === 4
                  && warnings.cards().every(card => card.opacity === 1)
                  && Math.abs(find("warningSlots").height - 7 - stackOf(warnings.cards())) < 0.5, 10000)
        // The background zone has shrunk to its height with a chosen PDF.
        tryCompare(find("backgroundZone"), "height", 96, 10000)
        waitForRendering(window.contentItem)
        if (bar !== null)
            window.frameSwapped.disconnect(watchBar)

        // The window within the screen, the footer and the credits line within the window.
        const screen = window.screen
        verify(window.height <= window.tallest, "a window of " + window.height + " for " + window.tallest)
        const origin = window.contentItem.mapToGlobal(0, 0)
        verify(origin.y + window.contentItem.height <= screen.virtualY + screen.desktopAvailableHeight + 0.5)
        for (const name of ["credits", "replaceButton", "clearButton"]) {
            const item = find(name)
            verify(item.mapToItem(window.contentItem, 0, item.height).y <= window.contentItem.height + 0.5,
                   name + " lies below the window")
        }

        // Two whole rows of the list, as tall as the rows are drawn.
        list.positionViewAtBeginning()
        tryVerify(() => list.itemAtIndex(0) !== null && list.itemAtIndex(1) !== null, 5000,
                  "no second row in a list of " + list.height)
        for (const index of [0, 1]) {
            const row = list.itemAtIndex(index)
            verify(row.height > 0)
            verify(wholeIn(row, list), "row " + index + " ends at " + row.mapToItem(list, 0, row.height).y
                   + " in a list of " + list.height)
        }

        // No card over another, each holding all its lines.
        const cards = warnings.cards()
        for (let i = 0; i < cards.length; ++i) {
            const card = cards[i]
            const wording = findChild(card, "warningText")
            verify(wording.mapToItem(card, 0, wording.contentHeight).y <= card.height - card.bottomPadding + 0.5,
                   "the lines of card " + i + " run past it")
            if (i > 0) {
                const above = cards[i - 1]
                verify(card.mapToItem(warnings.contentItem, 0, 0).y
                       >= above.mapToItem(warnings.contentItem, 0, above.height).y - 0.5, "card " + i + " overlaps")
            }
        }

        fixture.grabWindow(window, "window-fourwarnings-" + data.width + "-" + screen.desktopAvailableWidth + "x"
                           + screen.desktopAvailableHeight)

        if (window.tallest >= content.minimumContentHeight + window.menuBarHeight) {
            // Room enough: the window grew, every card is shown, nothing scrolls, and no scroll
            // bar came and went while the window grew.
            compare(window.height, window.minimumHeight)
            verify(Math.abs(warnings.height - stackOf(cards)) < 0.5, "warnings of " + warnings.height)
            verify(!warnings.scrolls)
            verify(!barShown, "the scroll bar showed while the cards came in")
            for (const card of cards)
                verify(wholeIn(card, warnings))
        } else {
            // Short of room: the cards scroll, and the bar tells so at rest.
            verify(bar !== null, "no scroll bar for the warnings")
            verify(warnings.scrolls)
            verify(warnings.height < stackOf(cards))
            verify(bar.visible && bar.size < 1)
            tryVerify(() => bar.contentItem.opacity > 0.5)
            verify(bar.mapToItem(window.contentItem, bar.width, 0).x <= window.contentItem.width + 0.5)
            verify(bar.mapToItem(warnings, 0, 0).x >= warnings.width - 0.5, "the bar lies over the cards")

            // Tab reaches the cards; Down brings each one whole into sight in turn.
            content.forceActiveFocus()
            for (let i = 0; i < 40 && !warnings.activeFocus; ++i)
                keyClick(Qt.Key_Tab)
            verify(warnings.activeFocus, "Tab never reaches the warnings")
            keyClick(Qt.Key_Home)
            compare(warnings.contentY, 0)
            const seen = new Set()
            const look = () => cards.forEach((card, i) => { if (wholeIn(card, warnings)) seen.add(i) })
            look()
            for (let i = 0; i < 10 && warnings.contentY < warnings.contentHeight - warnings.height - 0.5; ++i) {
                keyClick(Qt.Key_Down)
                look()
            }
            compare(seen.size, cards.length, "cards never seen whole: " + [...seen])
            verify(wholeIn(cards[cards.length - 1], warnings))
            keyClick(Qt.Key_Up)
            verify(warnings.contentY < warnings.contentHeight - warnings.height - 0.5)
            keyClick(Qt.Key_Home)
            compare(warnings.contentY, 0)

            // The wheel scrolls them too.
            mouseWheel(warnings, warnings.width / 2, warnings.height / 2, 0, -120)
            tryVerify(() => warnings.contentY > 0)
        }
    }
}
