import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Controls
import QtTest

TestCase {
    id: testCase
    name: "Restore"
    when: windowShown
    visible: true
    width: 640
    height: 600

    Component {
        id: restoreComponent
        RestoreSheet {}
    }

    function makeSheet() {
        const sheet = createTemporaryObject(restoreComponent, testCase)
        verify(sheet !== null)
        tryVerify(() => sheet.activeFocus)
        return sheet
    }

    function child(sheet, name) {
        const item = findChild(sheet, name)
        verify(item !== null, name)
        return item
    }

    function rows(sheet) {
        const list = child(sheet, "backupList")
        waitForItemPolished(list)
        const found = []
        for (let i = 0; i < list.contentItem.children.length; ++i) {
            const item = list.contentItem.children[i]
            if (item.objectName === "backupRow")
                found.push(item)
        }
        return found.sort((a, b) => a.y - b.y)
    }

    function init() {
        SheetsBridge.langue = 1
        SheetsBridge.dismissAlert()
    }

    // The pristine backup is chosen first, drawn green and marked.
    function test_pristine_preselected() {
        const paths = harness.publishRestoreRequest([
            { vierge: true, dated: true, content: "original" },
            { vierge: false, dated: true, content: "second" },
            { vierge: false, dated: false, content: "third" }])
        const sheet = makeSheet()
        compare(sheet.selection, paths[0])
        const found = rows(sheet)
        compare(found.length, 3)
        compare(found.map(row => findChild(row, "backupName").text),
                ["Cahier de bord.backup.goodnotes", "Cahier de bord.backup-2.goodnotes",
                 "Cahier de bord.backup-3.goodnotes"])
        verify(Qt.colorEqual(findChild(found[0], "backupIcon").color, Palette.successGreen))
        verify(Qt.colorEqual(findChild(found[1], "backupIcon").color, Palette.infoBlue))
        compare(found.map(row => findChild(row, "viergePill").visible), [true, false, false])
        compare(findChild(found[0], "viergePill").texte, "pristine original")
        compare(found.map(row => findChild(row, "selectedMark").visible), [true, false, false])
        compare(found.map(row => row.selected), [true, false, false])
        verify(child(sheet, "restoreButton").enabled)
        compare(child(sheet, "header").sousTitre, "Cahier de bord.goodnotes")
    }

    function test_without_pristine_first_preselected() {
        const paths = harness.publishRestoreRequest([
            { vierge: false, dated: true, content: "second" },
            { vierge: false, dated: true, content: "third" }])
        const sheet = makeSheet()
        compare(sheet.selection, paths[0])
        const found = rows(sheet)
        compare(found.map(row => findChild(row, "viergePill").visible), [false, false])
        for (const row of found)
            verify(Qt.colorEqual(findChild(row, "backupIcon").color, Palette.infoBlue))
    }

    // An unknown date is said so, in the interface language, before the size.
    function test_detail_line() {
        harness.publishRestoreRequest([{ vierge: false, dated: false, content: "1234567" },
                                       { vierge: false, dated: true, content: "1234567" }])
        const sheet = makeSheet()
        const found = rows(sheet)
        compare(findChild(found[0], "backupDetail").text, "unknown date \u00B7 7 bytes")
        const dated = findChild(found[1], "backupDetail").text
        verify(dated.endsWith(" \u00B7 7 bytes"), dated)
        verify(dated.indexOf("2024") >= 0 || dated.indexOf("24") >= 0, dated)
        SheetsBridge.langue = 2
        verify(findChild(found[0], "backupDetail").text.startsWith("unbekanntes Datum \u00B7 "))
        compare(child(sheet, "header").titre, "Dokument wiederherstellen")
        compare(child(sheet, "restoreButton").text, "Wiederherstellen")
    }

    function test_tap_moves_selection() {
        const paths = harness.publishRestoreRequest([
            { vierge: true, dated: true, content: "original" },
            { vierge: false, dated: true, content: "second" }])
        const sheet = makeSheet()
        const found = rows(sheet)
        mouseClick(found[1])
        compare(sheet.selection, paths[1])
        compare(found.map(row => findChild(row, "selectedMark").visible), [false, true])
        verify(child(sheet, "restoreButton").enabled)
    }

    // Return restores the chosen backup through the model, which then closes the sheet.
    function test_return_restores_selected() {
        const paths = harness.publishRestoreRequest([
            { vierge: true, dated: true, content: "original" },
            { vierge: false, dated: true, content: "second" }])
        const sheet = makeSheet()
        mouseClick(rows(sheet)[1])
        keyClick(Qt.Key_Return)
        tryVerify(() => !harness.hasRestoreRequest())
        compare(harness.restoreDocumentContent(), "second")
        verify(SheetsBridge.alerte !== null)
        compare(SheetsBridge.alerte.genre, 1)
        compare(SheetsBridge.alerte.titre, "File restored")
    }

    function test_close_restores_nothing() {
        harness.publishRestoreRequest([{ vierge: true, dated: true, content: "original" }])
        const sheet = makeSheet()
        mouseClick(child(sheet, "closeButton"))
        verify(!harness.hasRestoreRequest())
        compare(harness.restoreDocumentContent(), "current")
        compare(SheetsBridge.alerte, null)
    }

    function test_escape_closes() {
        harness.publishRestoreRequest([{ vierge: true, dated: true, content: "original" }])
        makeSheet()
        keyClick(Qt.Key_Escape)
        verify(!harness.hasRestoreRequest())
        compare(harness.restoreDocumentContent(), "current")
    }

    // A failed restore leaves the sheet and its choice as they were.
    function test_failed_restore_keeps_sheet() {
        const paths = harness.publishRestoreRequest([
            { vierge: true, dated: true, content: "original" },
            { vierge: false, dated: true, content: "second" }])
        const sheet = makeSheet()
        verify(harness.removeFile(paths[0]))
        keyClick(Qt.Key_Return)
        verify(harness.hasRestoreRequest())
        compare(sheet.selection, paths[0])
        verify(SheetsBridge.alerte !== null)
        compare(SheetsBridge.alerte.genre, 3)
        compare(harness.restoreDocumentContent(), "current")
    }

    function test_many_backups_scroll() {
        const backups = [{ vierge: true, dated: true, content: "original" }]
        for (let i = 0; i < 8; ++i)
            backups.push({ vierge: false, dated: i % 2 === 0, content: "backup " + i })
        harness.publishRestoreRequest(backups)
        const sheet = makeSheet()
        const list = child(sheet, "backupList")
        compare(list.height, 200)
        verify(list.contentHeight > 200)
        // At rest, before any scrolling, the bar shows that there is more.
        const bar = list.ScrollBar.vertical
        verify(!bar.active && bar.visible)
        tryVerify(() => bar.contentItem.opacity > 0.5)
        waitForRendering(sheet)
        grabImage(sheet).save(grabDirectory + "/restore-many.png")
    }

    function test_grabs() {
        harness.publishRestoreRequest([
            { vierge: true, dated: true, content: "original" },
            { vierge: false, dated: true, content: "second version" },
            { vierge: false, dated: false, content: "third" }])
        const sheet = makeSheet()
        mouseClick(rows(sheet)[1])
        waitForRendering(sheet)
        grabImage(sheet).save(grabDirectory + "/restore.png")
    }
}
