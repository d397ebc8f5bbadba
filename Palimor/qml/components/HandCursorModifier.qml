import Palimor.Components
import QtQuick

// Shows the pointing hand while the pointer is over an enabled view. A disabled
// view gets no hover at all, nor does one behind a sheet, and the handler restores
// the previous cursor when the pointer leaves or when the view goes away under the
// pointer.
HoverHandler {
    enabled: Modality.reaches(parent)
    readonly property bool poussee: hovered && parent !== null && parent.enabled
    cursorShape: Qt.PointingHandCursor
}
