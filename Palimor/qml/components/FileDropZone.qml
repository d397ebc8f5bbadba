import Palimor.Components
import QtQuick

// A card that takes files dropped on it. Only files whose extension is listed
// are passed on; any drag carrying URLs lights the zone up, since the filter
// is applied on drop.
Item {
    id: zone

    // Accepted extensions, lowercase, without the dot.
    property var extensions: []
    property real cornerRadius: 20
    // True while a drag hovers over the zone.
    property bool cible: false

    default property Item content

    // Called once per accepted drop, with the accepted URLs in drop order.
    signal drop(var urls)

    readonly property real borderOpacity: cible ? 0.85 : 0
    readonly property real shadowOpacity: cible ? 0.38 : 0
    readonly property real shadowRadius: cible ? 20 : 0
    readonly property real shadowOffsetY: 5
    readonly property real zoneScale: cible ? 1.008 : 1

    function isAcceptedFile(url) {
        const text = url.toString()
        const scheme = /^([A-Za-z][A-Za-z0-9+.-]*):/.exec(text)
        if (!scheme || scheme[1].toLowerCase() !== "file")
            return false
        // Path only: drop the authority, then any query or fragment.
        let path = text.slice(scheme[0].length)
        if (path.startsWith("//")) {
            const slash = path.indexOf("/", 2)
            path = slash < 0 ? "" : path.slice(slash)
        }
        path = path.replace(/[?#].*$/, "").replace(/\/+$/, "")
        let name = path.slice(path.lastIndexOf("/") + 1)
        try {
            name = decodeURIComponent(name)
        } catch (e) {
            // Malformed escapes: the name as written.
        }
        const dot = name.lastIndexOf(".")
        const extension = dot < 0 ? "" : name.slice(dot + 1).toLowerCase()
        return extensions.indexOf(extension) >= 0
    }

    function acceptDrop(urls) {
        const accepted = []
        for (let i = 0; i < urls.length; ++i) {
            if (isAcceptedFile(urls[i]))
                accepted.push(urls[i])
        }
        if (accepted.length === 0)
            return false
        zone.drop(accepted)
        return true
    }

    function setTargeted(targeted) {
        cible = targeted
    }

    // 0 at rest, 1 while a drag hovers.
    property real glow: cible ? 1 : 0
    Behavior on glow { ResponseSpring { response: 0.3; dampingFraction: 0.7 } }

    implicitWidth: card.implicitWidth
    implicitHeight: card.implicitHeight

    Item {
        id: scaled
        anchors.fill: parent
        scale: Appearance.mix(1, 1.008, zone.glow)

        Shadow {
            shape: card
            shapeRadius: zone.cornerRadius
            shapeOpacity: card.background.fillColor.a
            shadowColor: Appearance.faded(Palette.accentIndigo, 0.38 * Math.max(0, zone.glow))
            blur: 20 * zone.glow
            offsetY: 5
        }

        GlassCard {
            id: card
            anchors.fill: parent
            cornerRadius: zone.cornerRadius
            tint: zone.cible ? Palette.accentIndigo : null
            tintOpacity: 0.24
            interactive: false
            content: zone.content
        }

        Rectangle {
            objectName: "dropBorder"
            anchors.fill: parent
            radius: zone.cornerRadius
            color: "transparent"
            border.width: 2
            border.color: Appearance.faded(Palette.accentIndigo, 0.85 * Math.max(0, zone.glow))
            visible: zone.glow > 0.001
        }

        DropArea {
            anchors.fill: parent
            enabled: Modality.reaches(zone)
            keys: ["text/uri-list"]
            onEntered: zone.setTargeted(true)
            onExited: zone.setTargeted(false)
            onDropped: (drop) => {
                zone.setTargeted(false)
                if (zone.acceptDrop(drop.urls))
                    drop.accept(Qt.CopyAction)
                else
                    drop.accepted = false
            }
        }
    }
}
