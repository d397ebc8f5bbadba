import Palimor.Components
import QtQuick

// The soft halo behind a placeholder badge, swelling and fading without end.
// Create it only while the window is active: it starts pulsing when shown.
// It moves on the backdrop's frames, so that a window at rest draws no frames for it alone.
Rectangle {
    id: halo

    property color teinte: Palette.selectionViolet
    property bool pulse: false

    function startPulse() {
        pulse = true
    }

    // One swell and one fade, each of this many seconds, eased in and out.
    readonly property real halfPeriod: 2.2
    readonly property real phase: ticker.elapsed / halfPeriod % 2
    // 0 at rest, 1 at the widest, back to 0.
    readonly property real swell: ticker.easeInOut(phase <= 1 ? phase : 2 - phase)

    width: 62
    height: 62
    radius: 20
    color: Appearance.faded(teinte, 0.14)
    scale: 0.94 + (1.1 - 0.94) * swell
    opacity: 0.75 + (0.35 - 0.75) * swell

    readonly property bool pulsing: ticker.running

    BackdropTicker {
        id: ticker
        running: halo.pulse
    }

    Component.onCompleted: startPulse()
}
