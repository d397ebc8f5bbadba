import Palimor.Components
import QtQuick
import QtTest

TestCase {
    id: testCase
    name: "Backdrop"
    when: windowShown
    visible: true
    width: 240
    height: 180

    AuroraBackground {
        id: backdrop
        anchors.fill: parent
        activite: true
    }

    SignalSpy { id: frames; target: backdrop.mesh; signalName: "frameCountChanged" }

    property bool systemDark

    function initTestCase() {
        systemDark = Appearance.dark
    }

    function cleanup() {
        Appearance.dark = systemDark
        backdrop.activite = true
    }

    function expectedPoints(t) {
        return [
            [0, 0], [0.5 + 0.10 * Math.sin(t), 0], [1, 0],
            [0, 0.5 + 0.10 * Math.cos(0.83 * t + 1.4)],
            [0.5 + 0.14 * Math.sin(t + 2.6), 0.5 + 0.12 * Math.cos(0.83 * t + 2.6)],
            [1, 0.5 + 0.10 * Math.cos(0.83 * t + 3.9)],
            [0, 1], [0.5 + 0.10 * Math.sin(t + 5.2), 1], [1, 1],
        ]
    }

    function test_meshPoints_data() {
        return [
            { tag: "t = 0", t: 0 },
            { tag: "t = 1.7", t: 1.7 },
            { tag: "t = -4.25", t: -4.25 },
            { tag: "a moment of 2025", t: 7.67e7 + 0.37 },
        ]
    }

    function test_meshPoints(data) {
        const points = backdrop.mesh.meshPoints(data.t)
        const expected = expectedPoints(data.t)
        compare(points.length, 9)
        for (let i = 0; i < 9; ++i) {
            // Stored in single precision: equal to about 1e-7.
            verify(Math.abs(points[i].x - expected[i][0]) < 1e-6, "x of point " + i + ": " + points[i].x)
            verify(Math.abs(points[i].y - expected[i][1]) < 1e-6, "y of point " + i + ": " + points[i].y)
        }
    }

    function test_stillLayout() {
        const points = backdrop.mesh.meshPoints(0)
        fuzzyCompare(points[4].x, 0.5722, 1e-4)
        fuzzyCompare(points[4].y, 0.3972, 1e-4)
        compare(points[1].x, 0.5)
        compare(points[1].y, 0)
    }

    function framesOverOneSecond() {
        frames.clear()
        const before = backdrop.mesh.frameCount
        wait(1000)
        return backdrop.mesh.frameCount - before
    }

    function test_framesWhileActive() {
        backdrop.activite = true
        // Read right after a frame, so that the frame is fresh.
        frames.clear()
        frames.wait(5000)
        // The drift is read from the clock: seconds since 2001-01-01 UTC, times 0.1.
        const now = (Date.now() / 1000 - 978307200) * 0.1
        verify(Math.abs(backdrop.mesh.frameTime - now) < 0.1, "frame time " + backdrop.mesh.frameTime + ", clock " + now)

        // At most 20 frames a second of the time that really went by, however busy the machine.
        const start = Date.now()
        const before = backdrop.mesh.frameCount
        wait(1000)
        const count = backdrop.mesh.frameCount - before
        const allowed = Math.floor((Date.now() - start) / 50) + 1
        verify(count <= allowed, count + " frames where at most " + allowed + " fit")
        tryVerify(() => backdrop.mesh.frameCount > before + count, 5000, "the backdrop moves while the window is active")
    }

    function test_noFramesWhileInactive() {
        backdrop.activite = false
        compare(backdrop.mesh.frameTime, 0)
        compare(framesOverOneSecond(), 0)
        compare(backdrop.mesh.frameTime, 0)

        // Back to the front, it resumes from the current time.
        backdrop.activite = true
        verify(backdrop.mesh.frameTime > 7e7)
    }

    function test_appearanceSwitchesAtOnce_data() {
        return [
            { tag: "dark", dark: true, corner: [0.06, 0.07, 0.14] },
            { tag: "light", dark: false, corner: [0.99, 0.99, 1.00] },
        ]
    }

    function test_appearanceSwitchesAtOnce(data) {
        backdrop.activite = false
        Appearance.dark = !data.dark
        const before = backdrop.mesh.frameCount
        Appearance.dark = data.dark
        compare(backdrop.mesh.frameCount, before + 1)
        waitForRendering(backdrop)
        const pixel = grabImage(backdrop).pixel(0, 0)
        verify(Math.abs(pixel.r - data.corner[0]) < 0.02 && Math.abs(pixel.g - data.corner[1]) < 0.02
               && Math.abs(pixel.b - data.corner[2]) < 0.02, "corner " + pixel)
    }

    Component {
        id: roundedComponent
        Rectangle {
            width: 120
            height: 90
            color: "#ff0000"
            readonly property alias backdrop: rounded
            AuroraBackground {
                id: rounded
                anchors.fill: parent
                activite: false
                cornerRadius: 16
            }
        }
    }

    // A rounded backdrop leaves its corners to what lies under it, and draws the field up to
    // its edges elsewhere.
    function test_roundedCorners() {
        const frame = createTemporaryObject(roundedComponent, testCase)
        verify(frame !== null)
        waitForRendering(frame)
        const image = grabImage(frame)
        const red = (pixel) => pixel.r > 0.95 && pixel.g < 0.05 && pixel.b < 0.05
        for (const [x, y] of [[0, 0], [119, 0], [0, 89], [119, 89], [2, 2], [117, 87]])
            verify(red(image.pixel(x, y)), "corner pixel " + x + ", " + y + ": " + image.pixel(x, y))
        // The arc's inside, the middle of each edge and the centre show the field.
        for (const [x, y] of [[8, 8], [111, 81], [60, 0], [0, 45], [119, 45], [60, 89], [60, 45]])
            verify(!red(image.pixel(x, y)) && image.pixel(x, y).b > 0.9, "field pixel " + x + ", " + y + ": " + image.pixel(x, y))
        // Square again, the field covers the corners.
        frame.backdrop.cornerRadius = 0
        waitForRendering(frame)
        verify(!red(grabImage(frame).pixel(0, 0)))
    }
}
