import Palimor.Components
import QtQuick

// Presents one sheet modally over the window: the window dims behind it and takes no
// input, the sheet comes in centred at its own size, and the keyboard goes to the sheet.
// Escape that the sheet leaves alone asks to dismiss it.
// The presenter decides when the sheet goes: it shows while `shown` is true.
FocusScope {
    id: host

    property bool shown: false
    // What is presented: another value while shown replaces the sheet by a new one.
    property var key: null
    property Component sheet
    readonly property Item sheetItem: loader.item
    // True while the sheet is coming in.
    readonly property bool presenting: entrance.running

    // Escape reached the host: the presenter sets its request back to nothing.
    signal dismissed()

    readonly property real cornerRadius: 12
    // Room kept free around a sheet larger than the window.
    readonly property real margin: 16
    // The room the sheet cannot do without, its margins included: the window makes at least
    // this much room while the sheet is shown. A sheet whose content scrolls may do with less
    // than its own size and says so with `smallestWidth` and `smallestHeight`.
    readonly property real neededWidth: loader.item
        ? (loader.item.smallestWidth !== undefined ? loader.item.smallestWidth : loader.item.implicitWidth) + 2 * margin : 0
    readonly property real neededHeight: loader.item
        ? (loader.item.smallestHeight !== undefined ? loader.item.smallestHeight : loader.item.implicitHeight) + 2 * margin : 0

    property var presentedKey: null

    function present() {
        presentedKey = key
        loader.sourceComponent = undefined
        loader.sourceComponent = host.sheet
        entrance.restart()
        host.forceActiveFocus()
    }

    function withdraw() {
        presentedKey = null
        entrance.stop()
        loader.sourceComponent = undefined
    }

    // Presents once `shown` and `key` have both taken their new values, whichever changed
    // first; a sheet whose request is gone leaves at once.
    function follow() {
        if (shown && (loader.item === null || key !== presentedKey))
            present()
    }

    onShownChanged: {
        if (shown)
            Qt.callLater(follow)
        else
            withdraw()
    }
    onKeyChanged: Qt.callLater(follow)
    Component.onCompleted: follow()

    visible: shown || backdrop.opacity > 0.001
    enabled: shown

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Escape)
            host.dismissed()
        // Return is the sheet's default action, never the window's behind it.
        event.accepted = event.key === Qt.Key_Escape || event.key === Qt.Key_Return || event.key === Qt.Key_Enter
    }

    Rectangle {
        id: backdrop
        objectName: "sheetBackdrop"
        anchors.fill: parent
        color: "black"
        opacity: host.shown ? (Appearance.dark ? 0.35 : 0.18) : 0
        Behavior on opacity { NumberAnimation { duration: 180; easing.type: Easing.OutCubic } }
    }

    // Clicks and the wheel on the dimmed window stop here; the presenter keeps them from reaching
    // anything behind.
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: (wheel) => wheel.accepted = true
    }

    Shadow {
        shape: loader
        visible: loader.item !== null
        opacity: loader.opacity
        scale: loader.scale
        shapeRadius: host.cornerRadius
        shadowColor: Qt.rgba(0, 0, 0, Appearance.dark ? 0.5 : 0.28)
        blur: 26
        offsetY: 10
    }

    // The sheet's own backdrop, taken out of the sheet and drawn here under it, its corners
    // rounded: the sheet itself needs no mask, and is drawn once with every backdrop frame.
    Item {
        id: backdropSlot
        objectName: "sheetBackdropSlot"
        x: loader.x
        y: loader.y
        width: loader.width
        height: loader.height
        visible: loader.item !== null
        opacity: loader.opacity
        scale: loader.scale
        transformOrigin: Item.Center
    }

    Loader {
        id: loader
        objectName: "sheetLoader"
        focus: true
        width: item ? Math.min(item.implicitWidth, host.width - 2 * host.margin) : 0
        height: item ? Math.min(item.implicitHeight, host.height - 2 * host.margin) : 0
        // Whole points, so that the sheet's text stays sharp.
        x: Math.round((host.width - width) / 2)
        y: Math.round((host.height - height) / 2)
        transformOrigin: Item.Center

        onLoaded: {
            const children = item.children
            for (let i = 0; i < children.length; ++i) {
                const child = children[i]
                if (child.mesh && child.mesh.frameCount !== undefined && child.cornerRadius !== undefined) {
                    child.parent = backdropSlot
                    child.cornerRadius = host.cornerRadius
                }
            }
            item.focus = true
        }
    }

    ParallelAnimation {
        id: entrance
        NumberAnimation { target: loader; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
        NumberAnimation { target: loader; property: "scale"; from: 0.94; to: 1; duration: 280; easing.type: Easing.OutBack; easing.overshoot: 0.9 }
    }
}
