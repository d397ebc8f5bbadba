pragma Singleton
import QtQuick

// Light or dark appearance and the neutral colours that follow it.
// Qt 6.4 publishes no colour scheme of its own, so the appearance is read
// from the system palette: a dark window colour means the dark appearance.
// It follows palette changes at run time.
QtObject {
    id: appearance

    readonly property SystemPalette systemPalette: SystemPalette {
        colorGroup: SystemPalette.Active
    }

    property bool dark: systemPalette.window.hslLightness < 0.5

    // Neutral grey of disabled controls, the same in both appearances.
    readonly property color systemGrey: Qt.rgba(0.56, 0.56, 0.58, 1)
    readonly property color primaryText: dark ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(0, 0, 0, 0.85)
    readonly property color secondaryText: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color tertiaryText: dark ? Qt.rgba(1, 1, 1, 0.25) : Qt.rgba(0, 0, 0, 0.26)

    // A colour with its opacity multiplied by `factor`.
    function faded(color, factor) {
        return Qt.rgba(color.r, color.g, color.b, color.a * factor)
    }

    // Interpolation between two numbers; drives every animated look from one 0…1 value.
    function mix(from, to, amount) {
        return from + (to - from) * amount
    }

    // Top colour of the standard gradient of a colour: the same hue, slightly lighter.
    function gradientTop(color) {
        return Qt.rgba(mix(color.r, 1, 0.16), mix(color.g, 1, 0.16), mix(color.b, 1, 0.16), color.a)
    }

    // Pixel size standing for a point size of the interface (one point, one logical pixel).
    function px(points) {
        return Math.round(points)
    }
}
