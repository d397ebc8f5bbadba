import Palimor.Components
import QtQuick
import QtQuick.Templates as T

// A small capsule with an optional symbol and a short text, all in one colour.
T.Control {
    id: pill

    property string texte
    property color couleur: Palette.infoBlue
    // Symbol before the text; empty for none.
    property string symbole

    leftPadding: 8
    rightPadding: 8
    topPadding: 3
    bottomPadding: 3

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    contentItem: Row {
        spacing: 4

        Symbol {
            objectName: "pillSymbol"
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.symbole !== ""
            name: pill.symbole
            size: 9
            font.weight: Font.Bold
            color: pill.couleur
        }

        Text {
            objectName: "pillText"
            anchors.verticalCenter: parent.verticalCenter
            text: pill.texte
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: pill.couleur
        }
    }

    background: Rectangle {
        objectName: "pillCapsule"
        radius: height / 2
        color: Appearance.faded(pill.couleur, 0.14)
        border.width: 1
        border.color: Appearance.faded(pill.couleur, 0.22)
    }
}
