import Palimor.Components
import QtQuick
import Qt5Compat.GraphicalEffects as GE

// A small page picture on the text-background colour, in a thin rounded frame with a soft
// shadow: the image fitted inside when there is one, else a placeholder symbol.
Item {
    id: frame

    // Empty for no image.
    property url source
    property string placeholderSymbol: "doc.richtext"
    property real placeholderSize: 13
    property real shadowOpacity: 0.12
    property real shadowRadius: 4
    property real shadowOffsetY: 2

    readonly property real cornerRadius: 5
    readonly property bool hasImage: picture.status === Image.Ready

    Shadow {
        shape: plate
        shapeRadius: frame.cornerRadius
        shadowColor: Qt.rgba(0, 0, 0, frame.shadowOpacity)
        blur: frame.shadowRadius
        offsetY: frame.shadowOffsetY
    }

    Item {
        id: plate
        anchors.fill: parent
        // The rounded corners are a shader's work, which the software renderer skips along
        // with the whole picture: there the picture shows with square corners.
        layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
        layer.effect: GE.OpacityMask {
            maskSource: Rectangle {
                width: plate.width
                height: plate.height
                radius: frame.cornerRadius
            }
        }

        Rectangle {
            anchors.fill: parent
            color: Appearance.systemPalette.base
        }

        Image {
            id: picture
            objectName: "thumbnailImage"
            anchors.fill: parent
            source: frame.source
            fillMode: Image.PreserveAspectFit
            smooth: true
            mipmap: true
            visible: status === Image.Ready
        }

        Symbol {
            objectName: "thumbnailPlaceholder"
            anchors.centerIn: parent
            visible: !frame.hasImage
            name: frame.placeholderSymbol
            size: frame.placeholderSize
            color: Appearance.tertiaryText
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: frame.cornerRadius
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.12)
    }
}
