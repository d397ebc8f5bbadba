import Palimor.Components
import QtQuick
import QtTest

TestCase {
    id: testCase
    name: "Symbol"
    when: windowShown
    visible: true
    width: 200
    height: 120

    Symbol {
        id: symbol
        size: 40
    }

    MenuItem {
        id: menuItem
        y: 60
        width: 200
        titre: "Réglages…"
        couleur: Palette.selectionViolet
    }

    SignalSpy { id: triggers; target: menuItem; signalName: "triggered" }

    function test_everyNameDrawsOneGlyph_data() {
        return Object.keys(SymbolTable.glyphs).map(name => ({ tag: name, name: name }))
    }

    // A ligature the font knows is shaped into one square glyph one em wide;
    // a misspelt ligature, or a missing font, would be spelt out in letters.
    function test_everyNameDrawsOneGlyph(data) {
        symbol.name = data.name
        verify(symbol.glyph !== "")
        fuzzyCompare(symbol.implicitWidth, symbol.font.pixelSize, symbol.font.pixelSize * 0.1)
    }

    function test_unknownNameDrawsNothing() {
        symbol.name = "no.such.symbol"
        compare(symbol.text, "")
        compare(symbol.implicitWidth, 0)
        symbol.name = ""
        compare(symbol.text, "")
    }

    function test_menuItem_data() {
        return [
            { tag: "known symbol", icone: "gearshape", glyph: "settings" },
            { tag: "unknown symbol", icone: "no.such.symbol", glyph: "" },
        ]
    }

    function test_menuItem(data) {
        triggers.clear()
        menuItem.icone = data.icone
        const title = findChild(menuItem, "menuTitle")
        const icon = findChild(menuItem, "menuSymbol")
        compare(title.text, "Réglages…")
        verify(title.visible && title.width > 0)
        compare(icon.text, data.glyph)
        const violet = Palette.selectionViolet
        verify(Math.abs(icon.color.r - violet.r) < 0.002 && Math.abs(icon.color.g - violet.g) < 0.002
               && Math.abs(icon.color.b - violet.b) < 0.002, "icon colour " + icon.color)
        mouseClick(menuItem)
        compare(triggers.count, 1)
    }
}
