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

    // Sized from its parts' own sizes rather than by a Row, which measures them only in a
    // later polish pass: a new text (another interface language) is asked for at once.
    contentItem: Item {
        readonly property real spacing: 4
        readonly property real textX: pillSymbol.visible ? pillSymbol.implicitWidth + spacing : 0

        implicitWidth: textX + pillText.implicitWidth
        implicitHeight: Math.max(pillSymbol.visible ? pillSymbol.implicitHeight : 0, pillText.implicitHeight)

        Symbol {
            id: pillSymbol
            objectName: "pillSymbol"
            anchors.verticalCenter: parent.verticalCenter
            visible: pill.symbole !== ""
            name: pill.symbole
            size: 9
            font.weight: Font.Bold
            color: pill.couleur
        }

        Text {
            id: pillText
            objectName: "pillText"
            x: parent.textX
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
