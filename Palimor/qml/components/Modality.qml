pragma Singleton
import QtQuick

// Which part of the window takes pointer input. While a sheet or dialog is shown only the one
// in front does: the window's own controls and any sheet behind take no click, tap, hover or
// drop. Items alone would not be enough: a sheet's control that takes a press still leaves
// the pointer handlers beneath it free to see the same press, so every handler asks here.
QtObject {
    // The sheet in front, or null when none is shown.
    property Item front: null

    // Whether pointer input may reach the item: always without a sheet, and only inside the
    // sheet in front while one is shown.
    function reaches(item) {
        if (front === null)
            return true
        for (let at = item; at; at = at.parent) {
            if (at === front)
                return true
        }
        return false
    }
}
