import Palimor.Components
import Palimor.Sheets
import QtQuick

// The credits line: a prefix in the interface language and the maker's name, a link to the
// maker's web site.
Row {
    id: credits

    readonly property real fontSize: Appearance.px(11.5)
    readonly property string emojiFamily: "Noto Color Emoji"
    // One character, surrogate pair or not, followed by the emoji presentation selector.
    readonly property var emojiPattern: /((?:[\uD800-\uDBFF][\uDC00-\uDFFF]|[^\s\uFE0F])\uFE0F)/

    function openLink() {
        Qt.openUrlExternally(SheetsBridge.makerURL)
    }

    spacing: 0

    // The prefix, its emoji (a character asking for emoji presentation with U+FE0F, such as the
    // heart) drawn from the colour emoji font: the text font has a plain glyph for the heart and
    // would otherwise draw it like a letter.
    Row {
        id: prefix
        objectName: "creditsPrefix"
        anchors.verticalCenter: parent.verticalCenter

        readonly property string text: SheetsBridge.tr("credits.prefix")
        readonly property var runs: text.split(credits.emojiPattern).filter(run => run.length > 0)

        Repeater {
            model: prefix.runs

            Text {
                required property string modelData
                readonly property bool emoji: modelData.endsWith("\uFE0F")

                objectName: emoji ? "creditsEmoji" : "creditsText"
                anchors.verticalCenter: parent.verticalCenter
                // The trailing space is part of the text.
                text: modelData
                textFormat: Text.PlainText
                font.family: emoji ? credits.emojiFamily : Qt.application.font.family
                font.pixelSize: credits.fontSize
                font.weight: Font.Medium
                // A colour glyph keeps its own colours and takes only the opacity of the text
                // colour: the secondary grey would leave the heart half transparent.
                color: emoji ? "black" : Appearance.secondaryText
            }
        }
    }

    Text {
        objectName: "creditsLink"
        anchors.verticalCenter: parent.verticalCenter
        text: "Tarnwick"
        textFormat: Text.PlainText
        font.pixelSize: credits.fontSize
        font.weight: Font.Medium
        color: Palette.accentIndigo

        HandCursorModifier {}
        TapHandler {
            enabled: Modality.reaches(credits)
            onTapped: credits.openLink()
        }
    }
}
