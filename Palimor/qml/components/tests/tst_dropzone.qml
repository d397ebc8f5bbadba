import Palimor.Components
import QtQuick
import QtTest

TestCase {
    id: testCase
    name: "DropZone"
    when: windowShown
    visible: true
    width: 520
    height: 320

    FileDropZone {
        id: zone
        x: 20
        y: 20
        width: 240
        height: 160
        extensions: ["goodnotes"]
        cornerRadius: 20

        DropPlaceholder {
            id: placeholder
            symbole: "doc.richtext"
            titre: "Déposez un PDF"
            sousTitre: "ou choisissez-le"
            teinte: Palette.selectionViolet
            activite: false
        }
    }

    // A drag as the system would bring one, carrying URLs.
    Item {
        id: dragged
        x: 400
        y: 260
        width: 8
        height: 8
        Drag.keys: ["text/uri-list"]
        Drag.hotSpot: Qt.point(4, 4)
    }

    SignalSpy { id: dropSpy; target: zone; signalName: "drop" }

    function init() {
        dropSpy.clear()
        zone.extensions = ["goodnotes"]
        zone.cible = false
        placeholder.activite = false
    }

    function test_acceptDrop_data() {
        return [
            { tag: "capital extension", extensions: ["goodnotes"], urls: ["file:///home/ana/Cours.GOODNOTES"],
              taken: true, passed: ["file:///home/ana/Cours.GOODNOTES"] },
            { tag: "folder", extensions: ["goodnotes"], urls: ["file:///home/ana/Classeur/"], taken: false },
            { tag: "folder without trailing slash", extensions: ["goodnotes"], urls: ["file:///home/ana/Classeur"], taken: false },
            { tag: "archive of a document", extensions: ["goodnotes"], urls: ["file:///home/ana/Cours.goodnotes.zip"], taken: false },
            { tag: "web link", extensions: ["goodnotes"], urls: ["https://example.com/Cours.goodnotes"], taken: false },
            { tag: "nothing", extensions: ["goodnotes"], urls: [], taken: false },
            { tag: "mixed, order kept", extensions: ["goodnotes"],
              urls: ["file:///d/z.goodnotes", "file:///d/plan.pdf", "https://example.com/b.goodnotes",
                     "file:///d/a.goodnotes", "file:///d/notes.goodnotes.zip", "file:///d/m.GoodNotes"],
              taken: true, passed: ["file:///d/z.goodnotes", "file:///d/a.goodnotes", "file:///d/m.GoodNotes"] },
            { tag: "escaped name", extensions: ["goodnotes"], urls: ["file:///home/ana/Mes%20notes%20(1).goodnotes"],
              taken: true, passed: ["file:///home/ana/Mes%20notes%20(1).goodnotes"] },
            { tag: "dot in a folder name only", extensions: ["goodnotes"], urls: ["file:///home/ana/v1.goodnotes/lisezmoi"], taken: false },
            { tag: "pdf zone", extensions: ["pdf"], urls: ["file:///x/Cours.goodnotes", "file:///x/Fond.PDF"],
              taken: true, passed: ["file:///x/Fond.PDF"] },
        ]
    }

    function test_acceptDrop(data) {
        zone.extensions = data.extensions
        const taken = zone.acceptDrop(data.urls.map(u => Qt.url(u)))
        compare(taken, data.taken)
        if (!data.taken) {
            compare(dropSpy.count, 0)
            return
        }
        compare(dropSpy.count, 1)
        compare(dropSpy.signalArguments[0][0].map(u => u.toString()), data.passed.map(u => Qt.url(u).toString()))
    }

    function test_anyDragLightsTheZoneUp() {
        // The zone does not look at what is dragged: a file it will refuse lights it up too.
        dragged.Drag.active = true
        dragged.x = zone.x + 100
        dragged.y = zone.y + 80
        tryCompare(zone, "cible", true)
        compare(zone.borderOpacity, 0.85)
        compare(zone.shadowOpacity, 0.38)
        compare(zone.shadowRadius, 20)
        compare(zone.zoneScale, 1.008)
        tryVerify(() => Math.abs(findChild(zone, "dropBorder").border.color.a - 0.85) < 0.01)

        dragged.x = 400
        dragged.y = 260
        tryCompare(zone, "cible", false)
        compare(zone.borderOpacity, 0)
        compare(zone.shadowOpacity, 0)
        compare(zone.zoneScale, 1)
        tryVerify(() => !findChild(zone, "dropBorder").visible)
        dragged.Drag.active = false
    }

    function test_dropEndsTheHoverAndRefusesWithoutFiles() {
        dragged.Drag.active = true
        dragged.x = zone.x + 100
        dragged.y = zone.y + 80
        tryCompare(zone, "cible", true)
        dragged.Drag.drop()
        compare(zone.cible, false)
        compare(dropSpy.count, 0)
    }

    function test_haloIsStillWhileTheWindowIsInactive() {
        let halo = placeholder.halo
        compare(halo.objectName, "haloStill")
        compare(halo.scale, 0.98)
        compare(halo.opacity, 0.6)
        wait(600)
        compare(halo.scale, 0.98)
        compare(halo.opacity, 0.6)
        compare(findChild(placeholder, "haloPulsant"), null)

        placeholder.activite = true
        halo = placeholder.halo
        compare(halo.objectName, "haloPulsant")
        verify(halo.pulse)
        verify(halo.pulsing)
        tryVerify(() => halo.scale > 0.97 && halo.opacity < 0.7)

        // Back in the background, the pulsing halo goes away for the still one.
        placeholder.activite = false
        tryCompare(placeholder.halo, "objectName", "haloStill")
        tryVerify(() => findChild(placeholder, "haloPulsant") === null)
    }

    function test_pulseRestartsFromRest() {
        placeholder.activite = true
        wait(800)
        placeholder.activite = false
        placeholder.activite = true
        const halo = placeholder.halo
        compare(halo.scale, 0.94)
        compare(halo.opacity, 0.75)
        verify(halo.pulsing)
    }

    Component {
        id: backdropComponent
        AuroraBackground {
            width: 40
            height: 40
            activite: true
        }
    }

    // The halo moves on the backdrop's frames only: a window at rest draws no frames for it.
    function test_haloMovesOnTheBackdropsFrames() {
        const backdrop = createTemporaryObject(backdropComponent, testCase)
        verify(backdrop !== null)
        placeholder.activite = true
        const halo = placeholder.halo
        compare(halo.objectName, "haloPulsant")
        const moves = createTemporaryObject(spyComponent, testCase, { target: halo, signalName: "scaleChanged" })
        const frames = createTemporaryObject(spyComponent, testCase, { target: backdrop.mesh, signalName: "frameCountChanged" })
        tryVerify(() => frames.count >= 12, 10000)
        verify(moves.count >= 5, "the halo moved " + moves.count + " times")
        verify(moves.count <= frames.count + 1, "the halo moved " + moves.count + " times over " + frames.count + " backdrop frames")
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }
}
