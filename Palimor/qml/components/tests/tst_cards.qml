import Palimor.Components
import QtQuick
import QtTest

TestCase {
    id: testCase
    name: "Cards"
    when: windowShown
    visible: true
    width: 480
    height: 560

    Column {
        x: 20
        y: 20
        spacing: 16

        StatusPill { id: pill; texte: "Analyse…"; couleur: Palette.infoBlue }

        PremiumHeader { id: header; width: 300; icon: "gearshape.fill"; titre: "Réglages" }

        PremiumWarningCard { id: warning; width: 300; texte: "Le nouveau PDF compte moins de pages." }

        PremiumCardModifier { id: card; width: 200; height: 60; cornerRadius: 14 }

        GlassCard { id: tinted; cornerRadius: 14; tint: Palette.accentIndigo; tintOpacity: 0.24; interactive: true
            Item { implicitWidth: 120; implicitHeight: 30 } }

        GlassGroup { id: group; spacing: 14
            Row { id: grouped; spacing: 6
                Rectangle { width: 40; height: 20 }
                Rectangle { width: 30; height: 26 }
            }
        }
    }

    Rectangle {
        id: ground
        x: 320
        y: 20
        width: 140
        height: 100
        color: Qt.rgba(0.1, 0.1, 0.2, 1)
        PremiumCardModifier { id: groundCard; anchors.fill: parent; anchors.margins: 20; cornerRadius: 14 }
    }

    // Apart from the column, so that nothing moves it under the pointer.
    PremiumHoverModifier { id: hoverRow; x: 20; y: 480; cornerRadius: 14; tint: Palette.selectionViolet; hoverScale: 1.012
        GlassCard { cornerRadius: 14; padding: 10
            Text { text: "Rangée" } } }

    function sameColor(actual, expected, what) {
        verify(Math.abs(actual.r - expected.r) < 0.002 && Math.abs(actual.g - expected.g) < 0.002
               && Math.abs(actual.b - expected.b) < 0.002 && Math.abs(actual.a - expected.a) < 0.002,
               what + ": " + actual + " instead of " + expected)
    }

    function faded(color, alpha) {
        return Qt.rgba(color.r, color.g, color.b, alpha)
    }

    property bool systemDark

    function initTestCase() {
        systemDark = Appearance.dark
    }

    function cleanup() {
        Appearance.dark = systemDark
        pill.symbole = ""
        pill.texte = "Analyse…"
        header.sousTitre = ""
        header.width = 300
        hoverRow.enabled = true
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
    }

    function test_pillWithoutSymbolShowsOnlyItsText() {
        const text = findChild(pill, "pillText")
        verify(!findChild(pill, "pillSymbol").visible)
        compare(pill.implicitWidth, text.implicitWidth + 16)
        compare(pill.implicitHeight, text.implicitHeight + 6)
        sameColor(text.color, Palette.infoBlue, "text")
        const capsule = findChild(pill, "pillCapsule")
        sameColor(capsule.color, faded(Palette.infoBlue, 0.14), "capsule")
        sameColor(capsule.border.color, faded(Palette.infoBlue, 0.22), "capsule border")
        compare(capsule.radius, capsule.height / 2)

        pill.symbole = "checkmark"
        const symbol = findChild(pill, "pillSymbol")
        verify(symbol.visible)
        tryCompare(pill, "implicitWidth", symbol.implicitWidth + 4 + text.implicitWidth + 16)
    }

    // A new text, as another interface language writes it, is asked for at once, with or
    // without a symbol, longer or shorter: what lays the pill out next never works from the
    // old text's width.
    function test_pillFollowsANewTextAtOnce_data() {
        return [{ tag: "longer", symbole: "", from: "Ready", to: "Bereit zur Verarbeitung" },
                { tag: "longer, with a symbol", symbole: "checkmark", from: "Ready", to: "Bereit zur Verarbeitung" },
                { tag: "shorter, with a symbol", symbole: "checkmark", from: "Analyse en cours…", to: "Listo" }]
    }

    function test_pillFollowsANewTextAtOnce(data) {
        pill.symbole = data.symbole
        pill.texte = data.from
        const text = findChild(pill, "pillText")
        const symbol = findChild(pill, "pillSymbol")
        const symbolPart = symbol.visible ? symbol.implicitWidth + 4 : 0
        tryCompare(pill, "implicitWidth", symbolPart + text.implicitWidth + 16)

        pill.texte = data.to
        compare(pill.implicitWidth, symbolPart + text.implicitWidth + 16)
        waitForRendering(pill)
        verify(text.mapToItem(pill, 0, 0).x + text.implicitWidth <= pill.width - 8 + 0.5)
    }

    function test_headerWithoutSubtitleShowsOnlyTheTitle() {
        const subtitle = findChild(header, "headerSubtitle")
        verify(!subtitle.visible)
        compare(header.implicitHeight, 46)

        // A long subtitle wraps and the header grows to show all of it.
        header.sousTitre = "Une ligne d’explication assez longue pour passer à la ligne dans un en-tête étroit."
        header.width = 260
        verify(subtitle.visible)
        tryVerify(() => subtitle.lineCount > 1)
        tryVerify(() => subtitle.height >= subtitle.contentHeight && header.implicitHeight > 46)
        compare(subtitle.truncated, false)
    }

    function test_warningCardColours_data() {
        return [
            { tag: "critical", critique: true, color: Palette.warningOrange, symbol: "exclamationmark.triangle.fill" },
            { tag: "informational", critique: false, color: Palette.infoBlue, symbol: "info.circle.fill" },
        ]
    }

    function test_warningCardColours(data) {
        warning.critique = data.critique
        compare(findChild(warning, "warningSymbol").name, data.symbol)
        sameColor(findChild(warning, "warningSymbol").color, data.color, "symbol")
        const background = findChild(warning, "warningBackground")
        sameColor(background.color, faded(data.color, 0.1), "fill")
        sameColor(background.border.color, faded(data.color, 0.25), "border")
        compare(background.radius, 13)
    }

    function test_cardFollowsTheAppearance_data() {
        return [
            { tag: "light", dark: false, fill: Qt.rgba(1, 1, 1, 1), border: Qt.rgba(0, 0, 0, 0.10), shadow: Qt.rgba(0, 0, 0, 0.10) },
            { tag: "dark", dark: true, fill: Qt.rgba(1, 1, 1, 0.10), border: Qt.rgba(1, 1, 1, 0.22), shadow: Qt.rgba(0, 0, 0, 0.42) },
        ]
    }

    function test_cardFollowsTheAppearance(data) {
        Appearance.dark = !data.dark
        Appearance.dark = data.dark
        // Every card redraws at once, the tinted glass card included: no glass, no tint.
        for (const plate of [findChild(card, "cardPlate"), findChild(tinted, "cardPlate")]) {
            sameColor(plate.color, data.fill, "fill")
            sameColor(plate.border.color, data.border, "border")
            compare(plate.border.width, 1)
            compare(plate.radius, 14)
        }
        sameColor(card.shadowColor, data.shadow, "shadow")
        compare(card.shadowRadius, 10)
        compare(card.shadowOffsetY, 3)
    }

    function test_cardPlateIsDrawnOnceOverItsShadow_data() {
        return [
            { tag: "light", dark: false, expected: [1, 1, 1] },
            // White at 0.10 over the ground; the shadow under it is cast at 0.42 × 0.10.
            { tag: "dark", dark: true, expected: [0.1 * 0.958 * 0.9 + 0.1, 0.1 * 0.958 * 0.9 + 0.1, 0.2 * 0.958 * 0.9 + 0.1] },
        ]
    }

    function test_cardPlateIsDrawnOnceOverItsShadow(data) {
        Appearance.dark = data.dark
        waitForRendering(ground)
        const pixel = grabImage(ground).pixel(70, 50)
        verify(Math.abs(pixel.r - data.expected[0]) < 0.02 && Math.abs(pixel.g - data.expected[1]) < 0.02
               && Math.abs(pixel.b - data.expected[2]) < 0.02, "card centre " + pixel)
    }

    function test_glassGroupLeavesItsContentAlone() {
        compare(group.implicitWidth, grouped.implicitWidth)
        compare(group.implicitHeight, grouped.implicitHeight)
        compare(grouped.x, 0)
        compare(grouped.y, 0)
        compare(grouped.width, grouped.implicitWidth)
        compare(grouped.height, grouped.implicitHeight)
    }

    function test_hoverLift_data() {
        return [
            { tag: "enabled", enabled: true, lifted: true, opacity: 0.4, radius: 12, offset: 4, brightness: 0.04, scale: 1.012 },
            { tag: "disabled", enabled: false, lifted: false, opacity: 0, radius: 0, offset: 0, brightness: 0, scale: 1 },
        ]
    }

    function test_hoverLift(data) {
        hoverRow.enabled = data.enabled
        mouseMove(hoverRow, hoverRow.width / 2, hoverRow.height / 2)
        compare(hoverRow.lifted, data.lifted)
        compare(hoverRow.shadowOpacity, data.opacity)
        compare(hoverRow.shadowRadius, data.radius)
        compare(hoverRow.shadowOffsetY, data.offset)
        compare(hoverRow.brightness, data.brightness)
        tryVerify(() => Math.abs(hoverRow.scale - data.scale) < 1e-4)
        mouseMove(testCase, testCase.width - 2, testCase.height - 2)
        tryVerify(() => Math.abs(hoverRow.scale - 1) < 1e-4)
    }
}
