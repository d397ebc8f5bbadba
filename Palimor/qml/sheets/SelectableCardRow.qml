import Palimor.Components
import Palimor.Sheets
import QtQuick

// A list row drawn as a card that lifts under the pointer, chosen with one click anywhere on
// it; a violet ring marks the chosen row. The content is laid out inside the row's margins.
PremiumHoverModifier {
    id: row

    property bool selected: false
    property real horizontalMargin: 14
    property real verticalMargin: 11
    property Item rowContent

    signal tapped()

    cornerRadius: 14
    tint: Palette.selectionViolet
    hoverScale: 1.012

    GlassCard {
        id: card
        cornerRadius: 14
        leftPadding: row.horizontalMargin
        rightPadding: row.horizontalMargin
        topPadding: row.verticalMargin
        bottomPadding: row.verticalMargin
        content: row.rowContent
    }

    // Over the whole card: the ring, and the tap target.
    property Item ring: Rectangle {
        objectName: "selectionRing"
        parent: card
        z: 2
        anchors.fill: parent
        radius: 14
        color: "transparent"
        border.width: 2
        border.color: Appearance.faded(Palette.selectionViolet, row.selected ? 0.85 : 0)

        TapHandler {
            enabled: Modality.reaches(row)
            onTapped: row.tapped()
        }
    }
}
