import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Controls
import QtTest

TestCase {
    id: testCase
    name: "ResultSummary"
    when: windowShown
    visible: true
    width: 700
    height: 640

    Component {
        id: summaryComponent
        ResultSummaryView {}
    }

    function makeSummary() {
        const sheet = createTemporaryObject(summaryComponent, testCase)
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
        const list = child(sheet, "resultList")
        waitForItemPolished(list)
        const found = []
        for (let i = 0; i < list.contentItem.children.length; ++i) {
            const item = list.contentItem.children[i]
            if (item.objectName === "resultRow")
                found.push(item)
        }
        return found.sort((a, b) => a.y - b.y)
    }

    function ok(name) { return { name: name, ok: true } }
    function fail(name) { return { name: name, ok: false, error: "lectureseule" } }

    function init() {
        SheetsBridge.langue = 1
    }

    function test_titles_data() {
        return [
            { tag: "one success", results: [ok("A.goodnotes")], title: "1 file replaced",
              subtitle: "Annotations were verified entry by entry", symbol: "checkmark.seal.fill" },
            { tag: "three successes", results: [ok("A.goodnotes"), ok("B.goodnotes"), ok("C.goodnotes")],
              title: "3 files replaced", subtitle: "Annotations were verified entry by entry",
              symbol: "checkmark.seal.fill" },
            { tag: "empty", results: [], title: "0 files replaced",
              subtitle: "Annotations were verified entry by entry", symbol: "checkmark.seal.fill" },
            { tag: "mixed", results: [ok("A.goodnotes"), fail("B.goodnotes"), ok("C.goodnotes")],
              title: "2 replaced, 1 failed", subtitle: "Failed files were not modified",
              symbol: "exclamationmark.triangle.fill" },
            { tag: "one failure", results: [fail("A.goodnotes")], title: "1 file failed",
              subtitle: "Failed files were not modified", symbol: "exclamationmark.triangle.fill" },
            { tag: "two failures", results: [fail("A.goodnotes"), fail("B.goodnotes")], title: "2 files failed",
              subtitle: "Failed files were not modified", symbol: "exclamationmark.triangle.fill" }
        ]
    }

    function test_titles(data) {
        harness.publishResults(data.results)
        const sheet = makeSummary()
        const header = child(sheet, "header")
        compare(header.titre, data.title)
        compare(header.sousTitre, data.subtitle)
        compare(header.icon, data.symbol)
        compare(rows(sheet).length, data.results.length)
        compare(child(sheet, "revealButton").enabled, data.results.length > 0)
    }

    // Rows keep the processing order; a failure shows its reason, a success its backup.
    function test_rows_in_processing_order() {
        harness.publishResults([ok("Alpha.goodnotes"), fail("Beta.goodnotes"), ok("Gamma.goodnotes")])
        const sheet = makeSummary()
        const found = rows(sheet)
        compare(found.map(row => findChild(row, "resultName").text),
                ["Alpha.goodnotes", "Beta.goodnotes", "Gamma.goodnotes"])
        compare(findChild(found[0], "resultBackup").text, "Alpha.backup.goodnotes")
        verify(findChild(found[0], "resultBackup").visible)
        verify(!findChild(found[0], "resultError").visible)
        compare(findChild(found[1], "resultError").text, "“Beta.goodnotes” is read-only.")
        verify(findChild(found[1], "resultError").visible)
        compare(findChild(found[1], "resultIcon").symbol, "exclamationmark")
        verify(Qt.colorEqual(findChild(found[1], "resultIcon").color, Palette.warningOrange))
        compare(findChild(found[2], "resultIcon").symbol, "checkmark")
    }

    function test_language_switch() {
        harness.publishResults([ok("Alpha.goodnotes"), fail("Beta.goodnotes")])
        const sheet = makeSummary()
        SheetsBridge.langue = 2
        compare(child(sheet, "header").titre, "1 ersetzt, 1 fehlgeschlagen")
        compare(findChild(rows(sheet)[1], "resultError").text, "„Beta.goodnotes“ ist schreibgeschützt.")
        compare(child(sheet, "closeFooterButton").text, "Schließen")
        SheetsBridge.langue = 0
        compare(child(sheet, "header").titre, "1 remplacés, 1 en échec")
        compare(child(sheet, "revealButton").text, "Afficher dans le gestionnaire de fichiers")
    }

    // Every document of the run, failed ones included, and never a backup.
    function test_reveal() {
        harness.publishResults([ok("Alpha.goodnotes"), fail("Beta.goodnotes")])
        const sheet = makeSummary()
        const before = harness.revealed().length
        mouseClick(child(sheet, "revealButton"))
        const revealed = harness.revealed()
        compare(revealed.length, before + 1)
        const urls = revealed[revealed.length - 1]
        compare(urls.length, 2)
        verify(urls[0].endsWith("/Alpha.goodnotes"))
        verify(urls[1].endsWith("/Beta.goodnotes"))
    }

    function test_close_data() {
        return [
            { tag: "Return" },
            { tag: "Escape" },
            { tag: "header button" },
            { tag: "footer button" }
        ]
    }

    function test_close(data) {
        harness.publishResults([ok("Alpha.goodnotes")])
        const sheet = makeSummary()
        verify(SheetsBridge.showingResults)
        if (data.tag === "Return")
            keyClick(Qt.Key_Return)
        else if (data.tag === "Escape")
            keyClick(Qt.Key_Escape)
        else if (data.tag === "header button")
            mouseClick(child(sheet, "closeButton"))
        else
            mouseClick(child(sheet, "closeFooterButton"))
        verify(!SheetsBridge.showingResults)
        // The results stay for the next look.
        compare(SheetsBridge.results.length, 1)
    }

    function test_many_results_scroll() {
        harness.publishResults([ok("A.goodnotes"), ok("B.goodnotes")])
        const few = makeSummary()
        const height = few.implicitHeight
        few.destroy()
        const many = []
        for (let i = 0; i < 14; ++i)
            many.push(i % 3 === 1 ? fail("Document " + i + ".goodnotes") : ok("Document " + i + ".goodnotes"))
        harness.publishResults(many)
        const sheet = makeSummary()
        compare(sheet.implicitHeight, height)
        const list = child(sheet, "resultList")
        compare(list.height, 290)
        verify(list.contentHeight > 290)
        // At rest, before any scrolling, the bar shows that there is more.
        const bar = list.ScrollBar.vertical
        verify(!bar.active && bar.visible)
        tryVerify(() => bar.contentItem.opacity > 0.5)
        waitForRendering(sheet)
        grabImage(sheet).save(grabDirectory + "/results-many.png")
    }

    function test_grabs() {
        harness.publishResults([ok("Cahier de bord.goodnotes"), fail("Journal 2024.goodnotes"),
                                ok("Formulaire de demande d'intervention révisé.goodnotes")])
        const sheet = makeSummary()
        waitForRendering(sheet)
        grabImage(sheet).save(grabDirectory + "/results-mixed.png")
    }
}
