import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtTest

TestCase {
    id: testCase
    name: "About"
    when: windowShown
    visible: true
    width: 420
    height: 460

    Component {
        id: aboutComponent
        AboutSheet {}
    }

    function makeSheet() {
        SheetsBridge.afficheAPropos = true
        const sheet = createTemporaryObject(aboutComponent, testCase)
        verify(sheet !== null)
        tryVerify(() => sheet.activeFocus)
        return sheet
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found !== null, name)
        return found
    }

    function init() {
        SheetsBridge.langue = 1
        harness.resetCounters()
    }

    function test_version_fallbacks_data() {
        return [
            { tag: "both", version: "2.0", build: "7", text: "2.0 (7)" },
            { tag: "no build", version: "2.0", build: undefined, text: "2.0 (1)" },
            { tag: "no version", version: undefined, build: "7", text: "1.0 (7)" },
            { tag: "neither", version: undefined, build: undefined, text: "1.0 (1)" },
            { tag: "not texts", version: 3, build: true, text: "1.0 (1)" }
        ]
    }

    function test_version_fallbacks(data) {
        compare(SheetsBridge.composeVersion(data.version, data.build), data.text)
    }

    // The application's own version, with the build's number.
    function test_version_line() {
        const sheet = makeSheet()
        const line = child(sheet, "versionLine").text
        verify(/^Version 2\.4\.1 \(.+\)$/.test(line), line)
        compare(child(sheet, "productName").text, "Palimor")
    }

    function test_language_switch() {
        const sheet = makeSheet()
        compare(child(sheet, "creditsPrefix").text, "Made with \u2764\uFE0F by ")
        compare(child(sheet, "subtitle").text, "Replace the background, preserve the annotations")
        const version = child(sheet, "versionLine").text
        SheetsBridge.langue = 0
        compare(child(sheet, "creditsPrefix").text, "Créé avec \u2764\uFE0F par ")
        compare(child(sheet, "subtitle").text, "Remplacer le fond, préserver les annotations")
        compare(child(sheet, "closeButton").help, "Fermer")
        SheetsBridge.langue = 3
        compare(child(sheet, "versionLine").text, version.replace("Version", "Versión"))
        compare(child(sheet, "creditsLink").text, "Tarnwick")
        compare(child(sheet, "productName").text, "Palimor")
    }

    function test_width_in_every_language() {
        const sheet = makeSheet()
        for (let langue = 0; langue < 4; ++langue) {
            SheetsBridge.langue = langue
            compare(sheet.width, 340)
            const subtitle = child(sheet, "subtitle")
            verify(subtitle.width <= 300)
            compare(subtitle.horizontalAlignment, Text.AlignHCenter)
        }
    }

    // The heart of the credits is the colour emoji, red, not a grey letter.
    function test_credits_heart_in_colour_data() {
        return [{ tag: "English", langue: 1 }, { tag: "French", langue: 0 }]
    }

    function test_credits_heart_in_colour(data) {
        SheetsBridge.langue = data.langue
        const sheet = makeSheet()
        const prefix = child(sheet, "creditsPrefix")
        waitForRendering(sheet)
        const image = grabImage(sheet)
        const at = prefix.mapToItem(sheet, 0, 0)
        let red = 0
        for (let x = Math.floor(at.x); x < at.x + prefix.width; ++x) {
            for (let y = Math.floor(at.y); y < at.y + prefix.height; ++y) {
                const pixel = image.pixel(x, y)
                if (pixel.r > 0.7 && pixel.g < 0.35 && pixel.b < 0.35)
                    ++red
            }
        }
        verify(red >= 10, red + " red pixels in the credits prefix")
    }

    function test_credits_link() {
        const sheet = makeSheet()
        mouseClick(child(sheet, "creditsLink"))
        tryCompare(harness.openedLinks, "length", 1)
        compare(harness.openedLinks[0], SheetsBridge.makerURL)
        verify(SheetsBridge.makerURL.startsWith("https://"))
    }

    function test_close_data() {
        return [{ tag: "Escape" }, { tag: "close button" }]
    }

    function test_close(data) {
        const sheet = makeSheet()
        if (data.tag === "Escape")
            keyClick(Qt.Key_Escape)
        else
            mouseClick(child(sheet, "closeButton"))
        verify(!SheetsBridge.afficheAPropos)
    }

    function test_grabs() {
        const sheet = makeSheet()
        waitForRendering(sheet)
        grabImage(sheet).save(grabDirectory + "/about-en.png")
        SheetsBridge.langue = 2
        waitForRendering(sheet)
        grabImage(sheet).save(grabDirectory + "/about-de.png")
    }
}
