import Palimor.Components
import QtQuick

// The backdrop of every window: the drifting colour field, still while the
// window is inactive. Fill the root of a window or sheet with it.
Item {
    id: backdrop

    // Whether the window is active; follows the window unless set.
    property bool activite: Window.active
    // Rounds the field's corners, clear outside them.
    property real cornerRadius: 0
    readonly property alias mesh: mesh

    AnimatedMesh {
        id: mesh
        anchors.fill: parent
        dark: Appearance.dark
        activite: backdrop.activite
        radius: backdrop.cornerRadius
    }
}
