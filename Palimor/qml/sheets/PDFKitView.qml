import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Controls

// The interactive view of a PDF: its pages one below the other, each scaled to the view's
// width, with its form fields editable in place. Edits go straight into the document.
Rectangle {
    id: view

    property PdfFormDocument document: null
    readonly property real pageMargin: 12
    readonly property alias pages: pages

    color: Appearance.dark ? Qt.rgba(0.22, 0.22, 0.24, 1) : Qt.rgba(0.9, 0.91, 0.93, 1)

    ListView {
        id: pages
        objectName: "pdfPages"
        anchors.fill: parent
        clip: true
        spacing: view.pageMargin
        topMargin: view.pageMargin
        bottomMargin: view.pageMargin
        cacheBuffer: Math.max(0, height)
        boundsBehavior: Flickable.StopAtBounds
        keyNavigationEnabled: false
        model: view.document ? view.document.pageCount : 0
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        delegate: Item {
            id: slot
            required property int index
            readonly property size points: view.document ? view.document.pageSize(index) : Qt.size(0, 0)
            readonly property real pageWidth: Math.max(0, ListView.view.width - 2 * view.pageMargin)

            objectName: "pdfPage" + index
            width: ListView.view.width
            height: points.width > 0 ? pageWidth * points.height / points.width : 0

            Shadow {
                shape: pageItem
                shadowColor: Qt.rgba(0, 0, 0, 0.18)
                blur: 4
                offsetY: 1
            }

            PdfPageItem {
                id: pageItem
                objectName: "pdfPageItem"
                x: view.pageMargin
                width: slot.pageWidth
                height: slot.height
                document: view.document
                pageIndex: slot.index

                Repeater {
                    // Read once: the overlays follow the document's changes themselves.
                    model: view.document ? view.document.fields(slot.index) : []

                    FormFieldOverlay {
                        required property var modelData
                        field: modelData
                        document: view.document
                        page: slot.index
                        pixelsPerPoint: slot.points.width > 0 ? pageItem.width / slot.points.width : 1
                    }
                }
            }
        }
    }
}
