import Palimor.Components
import QtQuick
import QtQuick.Controls
import QtTest

TestCase {
    id: testCase
    name: "Buttons"
    when: windowShown
    visible: true
    width: 420
    height: 220

    CircleIconButton {
        id: circle
        x: 20
        y: 20
        systemName: "xmark"
        color: Palette.dangerRed
        size: 34
        help: "Fermer"
    }

    PremiumPrimaryButtonStyle {
        id: primary
        x: 20
        y: 90
        text: "Remplacer"
        tint: Palette.accentIndigo
    }

    PremiumSecondaryButtonStyle {
        id: secondary
        x: 220
        y: 90
        text: "Ajouter…"
        tint: Palette.accentBlue
    }

    SignalSpy { id: actionSpy; target: circle; signalName: "action" }
    SignalSpy { id: primaryClicks; target: primary; signalName: "clicked" }

    function rgba(color, alpha) {
        return Qt.rgba(color.r, color.g, color.b, alpha)
    }

    function sameColor(actual, expected, what) {
        verify(Math.abs(actual.r - expected.r) < 0.002 && Math.abs(actual.g - expected.g) < 0.002
               && Math.abs(actual.b - expected.b) < 0.002 && Math.abs(actual.a - expected.a) < 0.002,
               what + ": " + actual + " instead of " + expected)
    }

    function near(actual, expected) {
        return Math.abs(actual - expected) < 1e-4
    }

    function pointerAway() {
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
    }

    function init() {
        pointerAway()
        circle.enabled = true
        circle.help = "Fermer"
        circle.isHovered = false
        primary.enabled = true
        secondary.enabled = true
        actionSpy.clear()
        primaryClicks.clear()
    }

    function test_circleLooks_data() {
        const red = Palette.dangerRed
        const grey = Appearance.systemGrey
        const resting = { border: Qt.rgba(1, 1, 1, 0.25), borderWidth: 1, shadowRadius: 5, symbolScale: 1 }
        return [
            Object.assign({ tag: "enabled, pointer away", enabled: true, hover: false, disableAfter: false, lit: false,
                            disc: red, shadow: rgba(red, 0.45) }, resting),
            { tag: "enabled, pointer over", enabled: true, hover: true, disableAfter: false, lit: true,
              disc: red, border: Qt.rgba(1, 1, 1, 0.7), borderWidth: 2, shadow: rgba(red, 0.75),
              shadowRadius: 11, symbolScale: 1.22 },
            Object.assign({ tag: "disabled, pointer over", enabled: false, hover: true, disableAfter: false, lit: false,
                            disc: grey, shadow: rgba(grey, 0.45) }, resting),
            Object.assign({ tag: "disabled while the pointer is over", enabled: true, hover: true, disableAfter: true,
                            lit: false, disc: grey, shadow: rgba(grey, 0.45) }, resting),
        ]
    }

    function test_circleLooks(data) {
        circle.enabled = data.enabled
        if (data.hover)
            mouseMove(circle, circle.width / 2, circle.height / 2)
        if (data.disableAfter)
            circle.enabled = false
        compare(circle.lit, data.lit)
        if (!data.enabled)
            verify(!circle.isHovered, "a disabled button never becomes hovered")

        sameColor(circle.discColor, data.disc, "disc")
        sameColor(circle.borderColor, data.border, "border")
        compare(circle.borderWidth, data.borderWidth)
        sameColor(circle.shadowColor, data.shadow, "shadow")
        compare(circle.shadowRadius, data.shadowRadius)
        compare(circle.shadowOffsetY, 2)
        compare(circle.symbolScale, data.symbolScale)

        // The drawn layers settle on the same values once the spring has run.
        const disc = findChild(circle, "disc")
        const symbol = findChild(circle, "symbol")
        tryVerify(() => near(disc.border.width, data.borderWidth))
        tryVerify(() => near(symbol.scale, data.symbolScale))
        tryVerify(() => near(disc.border.color.a, data.border.a))
        sameColor(disc.gradient.stops[1].color, data.disc, "drawn disc")
    }

    function test_circleRunsItsActionOnlyWhenEnabled() {
        mouseClick(circle)
        compare(actionSpy.count, 1)
        circle.enabled = false
        mouseClick(circle)
        compare(actionSpy.count, 1)
    }

    function test_circleTooltipOnlyWithHelp_data() {
        return [
            { tag: "with help", help: "Fermer", shown: true },
            { tag: "without help", help: "", shown: false },
        ]
    }

    function test_circleTooltipOnlyWithHelp(data) {
        circle.help = data.help
        mouseMove(circle, circle.width / 2, circle.height / 2)
        const tip = circle.ToolTip.toolTip
        if (data.shown) {
            tryCompare(tip, "visible", true)
            compare(tip.text, data.help)
        } else {
            wait(1200)
            verify(!tip.visible)
        }
    }

    function test_primaryLooks_data() {
        const tint = Palette.accentIndigo
        return [
            { tag: "enabled", enabled: true, hover: false, shadow: rgba(tint, 0.3), radius: 7, offset: 3, brightness: 0, scale: 1 },
            { tag: "hover", enabled: true, hover: true, shadow: rgba(tint, 0.55), radius: 14, offset: 5, brightness: 0.05, scale: 1.03 },
            { tag: "disabled", enabled: false, hover: true, shadow: rgba(tint, 0), radius: 7, offset: 3, brightness: 0, scale: 1 },
        ]
    }

    function test_primaryLooks(data) {
        primary.enabled = data.enabled
        if (data.hover)
            mouseMove(primary, primary.width / 2, primary.height / 2)
        sameColor(primary.shadowColor, data.shadow, "shadow")
        compare(primary.shadowRadius, data.radius)
        compare(primary.shadowOffsetY, data.offset)
        compare(primary.brightness, data.brightness)
        compare(primary.surfaceScale, data.scale)
        tryVerify(() => near(primary.scale, data.scale))
        // The label stays white, also when disabled.
        sameColor(findChild(primary, "buttonText").color, Qt.rgba(1, 1, 1, 1), "label")
        const capsule = findChild(primary, "capsule")
        if (data.enabled) {
            verify(capsule.gradient !== null && capsule.gradient !== undefined)
        } else {
            verify(!capsule.gradient)
            sameColor(capsule.color, rgba(Appearance.systemGrey, 0.45), "disabled capsule")
        }
    }

    function test_pressingAHoveredPrimaryKeepsTheHoverLook() {
        mouseMove(primary, primary.width / 2, primary.height / 2)
        mousePress(primary, primary.width / 2, primary.height / 2)
        verify(primary.pressed)
        compare(primary.surfaceScale, 0.97)
        sameColor(primary.shadowColor, rgba(Palette.accentIndigo, 0.55), "shadow while pressed")
        compare(primary.shadowRadius, 14)
        compare(primary.brightness, 0.05)
        tryVerify(() => near(primary.scale, 0.97))
        mouseRelease(primary, primary.width / 2, primary.height / 2)
        compare(primaryClicks.count, 1)
        tryVerify(() => near(primary.scale, 1.03))
    }

    function test_secondaryLooks_data() {
        const tint = Palette.accentBlue
        return [
            { tag: "enabled", enabled: true, hover: false, label: tint, wash: rgba(tint, 0.04), border: rgba(tint, 0.22),
              shadow: rgba(tint, 0), radius: 0, scale: 1 },
            { tag: "hover", enabled: true, hover: true, label: tint, wash: rgba(tint, 0.12), border: rgba(tint, 0.45),
              shadow: rgba(tint, 0.28), radius: 9, scale: 1.03 },
            { tag: "disabled", enabled: false, hover: true, label: Appearance.secondaryText, wash: rgba(tint, 0.04),
              border: rgba(tint, 0.22), shadow: rgba(tint, 0), radius: 0, scale: 1 },
        ]
    }

    function test_secondaryLooks(data) {
        secondary.enabled = data.enabled
        if (data.hover)
            mouseMove(secondary, secondary.width / 2, secondary.height / 2)
        sameColor(secondary.labelColor, data.label, "label")
        sameColor(findChild(secondary, "buttonText").color, data.label, "drawn label")
        sameColor(secondary.washColor, data.wash, "wash")
        sameColor(secondary.borderColor, data.border, "border")
        sameColor(secondary.shadowColor, data.shadow, "shadow")
        compare(secondary.shadowRadius, data.radius)
        tryVerify(() => near(secondary.scale, data.scale))
        sameColor(findChild(secondary, "capsule").color, Qt.rgba(1, 1, 1, 1), "capsule")
    }

    function test_secondaryPressIsImmediate() {
        mouseMove(secondary, secondary.width / 2, secondary.height / 2)
        tryVerify(() => near(secondary.scale, 1.03))
        mousePress(secondary, secondary.width / 2, secondary.height / 2)
        compare(secondary.scale, 0.97)
        mouseRelease(secondary, secondary.width / 2, secondary.height / 2)
    }
}
