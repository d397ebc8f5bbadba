import Palimor.Components
import QtQuick
import QtQuick.Controls as C

// The work list: one card per document, in list order. New cards come in from the top,
// removed ones shrink away, and the others make room under a spring. The Delete key removes
// the selected documents.
ListView {
    id: list

    // The height of the tallest row alive, kept while no row is made.
    property real rowHeight: 0
    // The room two whole rows take with the list's margins: what the window keeps for the list
    // when it is short of height.
    readonly property real twoRowsHeight: rowHeight > 0 ? topMargin + 2 * rowHeight + spacing + bottomMargin : 0

    function deleteSelection() {
        app.removeSelection()
    }

    function measureRows() {
        let tallest = 0
        const made = contentItem.children
        for (let i = 0; i < made.length; ++i) {
            if (made[i].documentId !== undefined)
                tallest = Math.max(tallest, made[i].implicitHeight)
        }
        if (tallest > 0)
            rowHeight = tallest
    }

    model: app.documents
    spacing: 9
    topMargin: 12
    bottomMargin: 12
    leftMargin: 12
    rightMargin: 12
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    keyNavigationEnabled: false
    activeFocusOnTab: true
    // Rows are made as they scroll into view, and kept only a little beyond.
    cacheBuffer: 0

    C.ScrollBar.vertical: ShownScrollBar {}

    Keys.onDeletePressed: deleteSelection()
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Backspace) {
            deleteSelection()
            event.accepted = true
        }
    }

    delegate: DocumentRow {
        width: ListView.view.width - ListView.view.leftMargin - ListView.view.rightMargin
        onClicked: list.forceActiveFocus()
        onImplicitHeightChanged: Qt.callLater(list.measureRows)
        Component.onCompleted: Qt.callLater(list.measureRows)
    }

    add: Transition {
        id: insertion
        ParallelAnimation {
            NumberAnimation {
                property: "y"
                from: list.contentY - (insertion.ViewTransition.item ? insertion.ViewTransition.item.height : 0)
                duration: 380
                easing.type: Easing.OutCubic
            }
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300 }
            NumberAnimation { property: "scale"; from: 0.97; to: 1; duration: 380; easing.type: Easing.OutCubic }
        }
    }

    remove: Transition {
        // A row on its way out takes no more clicks.
        PropertyAction { property: "enabled"; value: false }
        ParallelAnimation {
            NumberAnimation { property: "opacity"; to: 0; duration: 300 }
            NumberAnimation { property: "scale"; to: 0.92; duration: 300; easing.type: Easing.OutCubic }
        }
    }

    displaced: Transition {
        ResponseSpring { property: "y"; response: 0.38; dampingFraction: 0.82 }
        // A row interrupted while coming in or going ends in its resting look.
        NumberAnimation { properties: "opacity,scale"; to: 1; duration: 200 }
    }
}
