import Palimor.Components
import QtQuick
import QtQuick.Templates as T

// A warning line on a tinted card: orange with a triangle when critical,
// blue with an information sign otherwise.
T.Control {
    id: card

    property string texte
    property bool critique: false

    readonly property color cardColor: critique ? Palette.warningOrange : Palette.infoBlue
    readonly property string symbolName: critique ? "exclamationmark.triangle.fill" : "info.circle.fill"

    leftPadding: 14
    rightPadding: 14
    topPadding: 11
    bottomPadding: 11

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    // The text's width is set here rather than by a layout, so that the card's height always
    // follows the lines the text wraps into at the card's width.
    contentItem: Item {
        implicitWidth: symbol.implicitWidth + 10 + wording.implicitWidth
        implicitHeight: Math.max(symbol.implicitHeight, wording.implicitHeight)

        Symbol {
            id: symbol
            objectName: "warningSymbol"
            name: card.symbolName
            size: 15
            font.weight: Font.DemiBold
            color: card.cardColor
        }

        Text {
            id: wording
            objectName: "warningText"
            x: symbol.implicitWidth + 10
            width: Math.max(0, parent.width - x)
            text: card.texte
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.weight: Font.Medium
            color: Appearance.faded(Appearance.primaryText, 0.85)
        }
    }

    background: Rectangle {
        objectName: "warningBackground"
        radius: 13
        color: Appearance.faded(card.cardColor, 0.1)
        border.width: 1
        border.color: Appearance.faded(card.cardColor, 0.25)
    }
}
