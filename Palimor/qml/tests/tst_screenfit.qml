import Palimor
import QtQuick
import QtTest

// The window opens inside its screen's free area: at its default size where the screen has
// room for it, else as large as the room, with the footer and the credits line in sight. Also
// run on a screen smaller than the default size.
TestCase {
    id: testCase
    name: "ScreenFit"
    when: windowShown

    property var window: null

    Component {
        id: mainComponent
        Main {}
    }

    function find(name) {
        const found = findChild(window.contentItem, name)
        verify(found !== null, "no item " + name)
        return found
    }

    function initTestCase() {
        fixture.reset()
        window = mainComponent.createObject(null)
        verify(window !== null)
        tryCompare(window, "visible", true)
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    function cleanupTestCase() {
        window.destroy()
    }

    function test_opensInsideTheScreen() {
        const screen = window.screen
        const roomWidth = screen.desktopAvailableWidth
        const roomHeight = screen.desktopAvailableHeight
        verify(roomWidth > 0 && roomHeight > 0)
        const defaultHeight = 700 + window.menuBarHeight
        if (roomHeight >= defaultHeight && roomWidth >= 900) {
            compare(window.width, 900)
            compare(window.height, defaultHeight)
        } else {
            verify(window.height <= roomHeight, "a window of " + window.height + " on a screen of " + roomHeight)
            verify(window.width <= roomWidth)
            compare(window.height, Math.min(defaultHeight, window.tallest))
        }
        // Placed within the screen, its whole content in sight.
        const origin = window.contentItem.mapToGlobal(0, 0)
        verify(origin.y >= screen.virtualY, "the window's top at " + origin.y)
        verify(origin.y + window.contentItem.height <= screen.virtualY + roomHeight + 0.5,
               "the window's bottom at " + (origin.y + window.contentItem.height))
        for (const name of ["credits", "replaceButton", "clearButton"]) {
            const item = find(name)
            const bottom = item.mapToItem(window.contentItem, 0, item.height).y
            verify(bottom <= window.contentItem.height + 0.5, name + " ends at " + bottom)
        }
        verify(window.minimumHeight <= window.height)
        fixture.grabWindow(window, "window-screenfit-" + roomWidth + "x" + roomHeight)
    }
}
