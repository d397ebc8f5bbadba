import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Controls
import QtTest

TestCase {
    id: testCase
    name: "Help"
    when: windowShown
    visible: true
    width: 660
    height: 640

    Component {
        id: helpComponent
        HelpSheet {}
    }

    function makeSheet() {
        SheetsBridge.afficheAide = true
        const sheet = createTemporaryObject(helpComponent, testCase)
        verify(sheet !== null)
        tryVerify(() => sheet.activeFocus)
        return sheet
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found !== null, name)
        return found
    }

    function cards(sheet) {
        const column = child(sheet, "helpScroller").contentItem.children[0]
        const found = []
        for (let i = 0; i < column.children.length; ++i) {
            const item = column.children[i]
            if (item.objectName === "helpCard")
                found.push(item)
        }
        return found.sort((a, b) => a.y - b.y)
    }

    function init() {
        SheetsBridge.langue = 1
    }

    function test_cards() {
        const sheet = makeSheet()
        compare(sheet.width, 600)
        compare(sheet.height, 580)
        const found = cards(sheet)
        compare(found.map(card => findChild(card, "cardTitle").text),
                ["What this application does", "Backups", "Fixing a background PDF form field",
                 "What is checked before any write", "Known limitation: full-text search",
                 "New PDF compatibility"])
        // Paragraphs are kept as they are.
        verify(findChild(found[2], "cardBody").text.split("\n\n").length === 3)
        compare(child(sheet, "header").titre, "Help")
        compare(child(sheet, "header").sousTitre, "Palimor")
    }

    // At rest, before any scrolling, the bar shows that there is more to read.
    function verifyScrollBarInSight(bar) {
        verify(bar !== null)
        verify(!bar.active)
        verify(bar.visible)
        tryVerify(() => bar.contentItem.opacity > 0.5)
    }

    // The cards scroll between a header and a footer that stay in place.
    function test_scrolling() {
        const sheet = makeSheet()
        const scroller = child(sheet, "helpScroller")
        verify(scroller.contentHeight > scroller.height)
        verifyScrollBarInSight(scroller.ScrollBar.vertical)
        const header = child(sheet, "header")
        const footer = child(sheet, "closeFooterButton")
        const headerY = header.mapToItem(sheet, 0, 0).y
        const footerY = footer.mapToItem(sheet, 0, 0).y
        scroller.contentY = scroller.contentHeight - scroller.height
        waitForRendering(sheet)
        compare(header.mapToItem(sheet, 0, 0).y, headerY)
        compare(footer.mapToItem(sheet, 0, 0).y, footerY)
        compare(sheet.height, 580)
        grabImage(sheet).save(grabDirectory + "/help-scrolled.png")
    }

    function test_language_switch() {
        const sheet = makeSheet()
        SheetsBridge.langue = 2
        compare(child(sheet, "header").titre, "Hilfe")
        compare(child(sheet, "header").sousTitre, "Palimor")
        compare(child(sheet, "closeFooterButton").text, "Schließen")
        compare(child(sheet, "closeButton").help, "Schließen")
        compare(findChild(cards(sheet)[0], "cardTitle").text, "Was diese App tut")
        SheetsBridge.langue = 0
        compare(findChild(cards(sheet)[0], "cardTitle").text, "À quoi sert cette application")
        verify(findChild(cards(sheet)[5], "cardBody").text.startsWith("Les annotations sont positionnées"))
    }

    function test_close_data() {
        return [{ tag: "Return" }, { tag: "Escape" }, { tag: "header button" }, { tag: "footer button" }]
    }

    function test_close(data) {
        const sheet = makeSheet()
        if (data.tag === "Return")
            keyClick(Qt.Key_Return)
        else if (data.tag === "Escape")
            keyClick(Qt.Key_Escape)
        else if (data.tag === "header button")
            mouseClick(child(sheet, "closeButton"))
        else
            mouseClick(child(sheet, "closeFooterButton"))
        verify(!SheetsBridge.afficheAide)
    }

    function test_grabs() {
        const sheet = makeSheet()
        waitForRendering(sheet)
        grabImage(sheet).save(grabDirectory + "/help.png")
    }
}
