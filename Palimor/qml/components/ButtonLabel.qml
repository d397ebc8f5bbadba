import QtQuick

// The label of the two button styles: an optional symbol and one line of text.
// Its size is bound to the symbol's and the text's own sizes rather than left to a Row:
// a Row measures its children only in a later polish pass, so a button whose text changes
// (a new interface language) went on reporting the width of the old text, and the layout
// around it could place it from that width.
Item {
    id: label

    property string text
    property string symbol
    property color color
    property int pixelSize: 13
    property real spacing: 6

    readonly property real textX: symbolItem.visible ? symbolItem.implicitWidth + spacing : 0

    implicitWidth: textX + textItem.implicitWidth
    implicitHeight: Math.max(symbolItem.visible ? symbolItem.implicitHeight : 0, textItem.implicitHeight)

    Symbol {
        id: symbolItem
        anchors.verticalCenter: parent.verticalCenter
        visible: label.symbol !== ""
        name: label.symbol
        size: label.pixelSize
        font.weight: Font.DemiBold
        color: label.color
    }

    Text {
        id: textItem
        objectName: "buttonText"
        x: label.textX
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        textFormat: Text.PlainText
        font.pixelSize: label.pixelSize
        font.weight: Font.DemiBold
        color: label.color
    }
}
