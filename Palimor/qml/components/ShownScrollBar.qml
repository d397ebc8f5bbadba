import QtQuick
import QtQuick.Controls as C

// A vertical scroll bar that stays in sight at rest, not only while scrolling, whenever there
// is more to see than the view shows; with nothing to scroll there is no bar.
C.ScrollBar {
    policy: size > 0 && size < 1 ? C.ScrollBar.AlwaysOn : C.ScrollBar.AsNeeded
}
