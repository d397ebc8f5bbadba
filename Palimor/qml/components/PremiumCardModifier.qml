import QtQuick

// The card look: a rounded plate behind some content, with a thin border and
// a soft shadow of the plate only. Fill it under the content it decorates.
Item {
    id: card

    property real cornerRadius: 14
    property bool dark: Appearance.dark

    readonly property color fillColor: dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(1, 1, 1, 1)
    readonly property color borderColor: dark ? Qt.rgba(1, 1, 1, 0.22) : Qt.rgba(0, 0, 0, 0.10)
    readonly property color shadowColor: dark ? Qt.rgba(0, 0, 0, 0.42) : Qt.rgba(0, 0, 0, 0.10)
    readonly property real shadowRadius: 10
    readonly property real shadowOffsetY: 3

    StillPicture {
        Shadow {
            shape: plate
            shapeRadius: card.cornerRadius
            shapeOpacity: card.fillColor.a
            shadowColor: card.shadowColor
            blur: card.shadowRadius
            offsetY: card.shadowOffsetY
        }

        Rectangle {
            id: plate
            objectName: "cardPlate"
            anchors.fill: parent
            radius: card.cornerRadius
            color: card.fillColor
            border.width: 1
            border.color: card.borderColor
        }
    }
}
