import QtQuick
import QtQuick.Controls as C

// A menu as wide as its widest entry (title, symbol and shortcut), whatever the language:
// a plain menu keeps a fixed width of its own and lets longer entries run past its edge.
C.Menu {
    width: {
        let widest = implicitWidth
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.implicitWidth + leftPadding + rightPadding)
        }
        return widest
    }
}
