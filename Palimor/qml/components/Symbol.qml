import QtQuick

// A symbol image by its interface name, drawn with the Material Icons font.
// `size` is the font size the symbol stands beside; the icon glyphs fill less
// of their em square than text does, so they are drawn a quarter larger.
Text {
    id: symbol

    property string name
    property real size: 13

    readonly property string glyph: SymbolTable.glyph(name)

    text: glyph
    font.family: SymbolTable.fontFamily
    font.pixelSize: Math.max(1, Math.round(size * 1.25))
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    textFormat: Text.PlainText
}
