import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtTest

TestCase {
    id: testCase
    name: "Settings"
    when: windowShown
    visible: true
    width: 520
    height: 760

    Component {
        id: settingsComponent
        SettingsSheet {}
    }

    SignalSpy {
        id: langueSpy
        target: SheetsBridge
        signalName: "langueChanged"
    }

    function makeSheet() {
        SheetsBridge.afficheReglages = true
        const sheet = createTemporaryObject(settingsComponent, testCase)
        verify(sheet !== null)
        tryVerify(() => sheet.activeFocus)
        return sheet
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found !== null, name)
        return found
    }

    function row(sheet, index) {
        return child(sheet, "languageRow" + index)
    }

    function marks(sheet) {
        const result = []
        for (let i = 0; i < 4; ++i)
            result.push(findChild(row(sheet, i), "selectedMark").visible)
        return result
    }

    function init() {
        SheetsBridge.langue = 1
        harness.forgetLastCheck()
        tryCompare(SheetsBridge, "lastCheckText", "Not checked yet")
        langueSpy.clear()
    }

    function test_rows() {
        const sheet = makeSheet()
        const names = []
        for (let i = 0; i < 4; ++i)
            names.push(findChild(row(sheet, i), "languageName").text)
        compare(names, ["Français", "English (US)", "Deutsch", "Español"])
        compare(marks(sheet), [false, true, false, false])
        compare([0, 1, 2, 3].map(i => row(sheet, i).selected), [false, true, false, false])
    }

    // One tap switches every text at once, moves the mark and is remembered.
    function test_select_language() {
        const sheet = makeSheet()
        compare(child(sheet, "header").titre, "Settings")
        mouseClick(row(sheet, 2))
        compare(SheetsBridge.langue, 2)
        compare(harness.storedLanguageSetting(), "de")
        compare(child(sheet, "header").titre, "Einstellungen")
        compare(child(sheet, "checkNowButton").text, "Jetzt prüfen")
        compare(child(sheet, "lastCheck").text, "Noch nicht geprüft")
        compare(marks(sheet), [false, false, true, false])
        compare(findChild(row(sheet, 2), "languageName").text, "Deutsch")
        mouseClick(row(sheet, 0))
        compare(harness.storedLanguageSetting(), "fr")
        compare(child(sheet, "header").titre, "Réglages")
    }

    function test_selected_row_again_changes_nothing() {
        const sheet = makeSheet()
        mouseClick(row(sheet, 1))
        compare(langueSpy.count, 0)
        compare(SheetsBridge.langue, 1)
        compare(harness.storedLanguageSetting(), "en")
        compare(marks(sheet), [false, true, false, false])
    }

    // Check now: disabled while the check runs; afterwards the date is written in the
    // interface language's conventions.
    function test_check_now_and_last_check() {
        const sheet = makeSheet()
        compare(child(sheet, "lastCheck").text, "Not checked yet")
        const button = child(sheet, "checkNowButton")
        tryVerify(() => button.enabled)
        harness.holdFeed(true)
        mouseClick(button)
        tryVerify(() => !button.enabled)
        harness.holdFeed(false)
        tryVerify(() => button.enabled, 5000)
        tryVerify(() => child(sheet, "lastCheck").text !== "Not checked yet", 5000)
        const english = child(sheet, "lastCheck").text
        verify(english.startsWith("Last checked: "), english)
        verify(/\d+\/\d+\/\d+/.test(english), english)
        SheetsBridge.langue = 2
        const german = child(sheet, "lastCheck").text
        verify(german.startsWith("Zuletzt geprüft: "), german)
        verify(/\d+\.\d+\.\d+ \d+:\d+/.test(german), german)
    }

    // The switch drives the updater and follows it when it changes elsewhere.
    function test_automatic_checks_switch() {
        const sheet = makeSheet()
        const toggle = child(sheet, "autoSwitch")
        verify(toggle.checked)
        harness.setUpdaterAutomaticChecks(false)
        tryCompare(toggle, "checked", false)
        mouseClick(toggle)
        verify(toggle.checked)
        tryVerify(() => harness.updaterAutomaticChecks())
        harness.setUpdaterAutomaticChecks(false)
        tryCompare(toggle, "checked", false)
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
        verify(!SheetsBridge.afficheReglages)
    }

    function test_grabs() {
        const sheet = makeSheet()
        compare(sheet.width, 420)
        waitForRendering(sheet)
        grabImage(sheet).save(grabDirectory + "/settings-en.png")
        SheetsBridge.langue = 0
        waitForRendering(sheet)
        grabImage(sheet).save(grabDirectory + "/settings-fr.png")
    }
}
