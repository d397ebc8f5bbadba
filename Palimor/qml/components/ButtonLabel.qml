import QtQuick

// The label of the two button styles: an optional symbol and one line of text.
Row {
    id: label

    property string text
    property string symbol
    property color color
    property int pixelSize: 13

    spacing: 6

    Symbol {
        anchors.verticalCenter: parent.verticalCenter
        visible: label.symbol !== ""
        name: label.symbol
        size: label.pixelSize
        font.weight: Font.DemiBold
        color: label.color
    }

    Text {
        objectName: "buttonText"
        anchors.verticalCenter: parent.verticalCenter
        text: label.text
        textFormat: Text.PlainText
        font.pixelSize: label.pixelSize
        font.weight: Font.DemiBold
        color: label.color
    }
}
