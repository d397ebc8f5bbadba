import Palimor.Components
import Palimor.Sheets
import QtQuick

// The credits line: a prefix in the interface language and the maker's name, a link to the
// maker's web site.
Row {
    id: credits

    readonly property real fontSize: Appearance.px(11.5)

    function openLink() {
        Qt.openUrlExternally(SheetsBridge.makerURL)
    }

    spacing: 0

    Text {
        objectName: "creditsPrefix"
        anchors.verticalCenter: parent.verticalCenter
        // The trailing space is part of the text.
        text: SheetsBridge.tr("credits.prefix")
        textFormat: Text.PlainText
        font.pixelSize: credits.fontSize
        font.weight: Font.Medium
        color: Appearance.secondaryText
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
