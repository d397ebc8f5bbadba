import Palimor.Components
import QtQuick
import QtQuick.Layouts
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

    contentItem: RowLayout {
        spacing: 10

        Symbol {
            objectName: "warningSymbol"
            Layout.alignment: Qt.AlignTop
            name: card.symbolName
            size: 15
            font.weight: Font.DemiBold
            color: card.cardColor
        }

        Text {
            objectName: "warningText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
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
