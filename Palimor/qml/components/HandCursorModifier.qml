import QtQuick

// Shows the pointing hand while the pointer is over an enabled view. A disabled
// view gets no hover at all, and the handler restores the previous cursor when
// the pointer leaves or when the view goes away under the pointer.
HoverHandler {
    readonly property bool poussee: hovered && parent !== null && parent.enabled
    cursorShape: Qt.PointingHandCursor
}
