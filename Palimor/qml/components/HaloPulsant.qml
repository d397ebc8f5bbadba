import Palimor.Components
import QtQuick

// The soft halo behind a placeholder badge, swelling and fading without end.
// Create it only while the window is active: it starts pulsing when shown.
Rectangle {
    id: halo

    property color teinte: Palette.selectionViolet
    property bool pulse: false

    function startPulse() {
        pulse = true
    }

    width: 62
    height: 62
    radius: 20
    color: Appearance.faded(teinte, 0.14)
    scale: 0.94
    opacity: 0.75

    readonly property bool pulsing: swell.running

    SequentialAnimation {
        id: swell
        running: halo.pulse
        loops: Animation.Infinite

        ParallelAnimation {
            NumberAnimation { target: halo; property: "scale"; to: 1.1; duration: 2200; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
            NumberAnimation { target: halo; property: "opacity"; to: 0.35; duration: 2200; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
        }
        ParallelAnimation {
            NumberAnimation { target: halo; property: "scale"; to: 0.94; duration: 2200; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
            NumberAnimation { target: halo; property: "opacity"; to: 0.75; duration: 2200; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1] }
        }
    }

    Component.onCompleted: startPulse()
}
