import QtQuick

// Holds content that stays still between changes, and has it drawn from a picture that is
// redrawn only when something in it changes, not with every frame of the backdrop behind it.
// It fills its parent; the picture reaches `margin` points beyond it on every side, so that
// shadows around the content are kept in it too. Keep anything that moves on its own (a
// pulsing halo) out of it.
Item {
    id: picture

    default property alias content: inner.data
    property real margin: 24

    x: -margin
    y: -margin
    width: parent ? parent.width + 2 * margin : 0
    height: parent ? parent.height + 2 * margin : 0
    // Qt Quick's software renderer loses items that lie over or beside such pictures (rows of
    // a list over a picture of its card vanish): there the content is drawn directly, as it
    // would be without the picture.
    // A picture inside another one is drawn into it directly: the outer picture keeps it.
    readonly property bool insidePicture: {
        for (let at = parent; at; at = at.parent) {
            if (at.layer.enabled)
                return true
        }
        return false
    }
    layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software && !insidePicture

    Item {
        id: inner
        x: picture.margin
        y: picture.margin
        width: picture.width - 2 * picture.margin
        height: picture.height - 2 * picture.margin
    }
}
