import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtTest

TestCase {
    id: testCase
    name: "Dialog"
    when: windowShown
    visible: true
    width: 520
    height: 640

    Component {
        id: dialogComponent
        PremiumDialogSheet {}
    }

    function makeDialog() {
        const sheet = createTemporaryObject(dialogComponent, testCase)
        verify(sheet !== null)
        tryVerify(() => sheet.activeFocus)
        waitForItemPolished(sheet)
        return sheet
    }

    function child(sheet, name) {
        const item = findChild(sheet, name)
        verify(item !== null, name)
        return item
    }

    function init() {
        SheetsBridge.langue = 1
        SheetsBridge.dismissAlert()
        harness.resetCounters()
    }

    function test_kinds_data() {
        return [
            { tag: "information", genre: 0, symbol: "info.circle.fill", color: Palette.infoBlue },
            { tag: "succes", genre: 1, symbol: "checkmark.seal.fill", color: Palette.successGreen },
            { tag: "avertissement", genre: 2, symbol: "exclamationmark.triangle.fill", color: Palette.warningOrange },
            { tag: "erreur", genre: 3, symbol: "exclamationmark.octagon.fill", color: Palette.dangerRed },
            { tag: "question", genre: 4, symbol: "questionmark.circle.fill", color: Palette.selectionViolet }
        ]
    }

    // One OK button tinted like the icon; Return closes without running any action.
    function test_kinds(data) {
        harness.publishAlert(data.genre, "Titre", "Message", null, false, "count")
        const sheet = makeDialog()
        compare(child(sheet, "dialogSymbol").name, data.symbol)
        verify(Qt.colorEqual(child(sheet, "dialogDisc").gradient.stops[1].color, data.color))
        const ok = child(sheet, "okButton")
        verify(ok.visible)
        verify(!child(sheet, "confirmButtons").visible)
        compare(ok.text, "OK")
        verify(Qt.colorEqual(ok.tint, data.color))

        keyClick(Qt.Key_Return)
        compare(SheetsBridge.alerte, null)
        compare(harness.actionCount, 0)
    }

    function test_confirmation_tints_data() {
        return [
            { tag: "destructive", destructive: true, color: Palette.dangerRed },
            { tag: "plain", destructive: false, color: Palette.accentIndigo }
        ]
    }

    function test_confirmation_tints(data) {
        harness.publishAlert(4, "Tout retirer ?", "La liste sera vidée.", "Retirer", data.destructive, "count")
        const sheet = makeDialog()
        verify(!child(sheet, "okButton").visible)
        verify(child(sheet, "confirmButtons").visible)
        const action = child(sheet, "actionButton")
        compare(action.text, "Retirer")
        verify(Qt.colorEqual(action.tint, data.color))
        const cancel = child(sheet, "cancelButton")
        compare(cancel.text, "Cancel")
        verify(Qt.colorEqual(cancel.tint, Palette.infoBlue))
        // The question colour belongs to the icon only.
        verify(Qt.colorEqual(child(sheet, "dialogDisc").gradient.stops[1].color, Palette.selectionViolet))
    }

    function test_confirmation_keys_data() {
        return [
            { tag: "Escape cancels", key: Qt.Key_Escape, runs: 0 },
            { tag: "Return runs the action", key: Qt.Key_Return, runs: 1 },
            { tag: "Enter runs the action", key: Qt.Key_Enter, runs: 1 }
        ]
    }

    function test_confirmation_keys(data) {
        harness.publishAlert(4, "Continuer ?", "Message", "Continuer", false, "count")
        makeDialog()
        keyClick(data.key)
        compare(SheetsBridge.alerte, null)
        compare(harness.actionCount, data.runs)
        verify(harness.alertClearedBeforeActions())
    }

    function test_buttons_by_click() {
        harness.publishAlert(4, "Continuer ?", "Message", "Continuer", false, "count")
        let sheet = makeDialog()
        mouseClick(child(sheet, "cancelButton"))
        compare(SheetsBridge.alerte, null)
        compare(harness.actionCount, 0)

        harness.publishAlert(4, "Continuer ?", "Message", "Continuer", false, "count")
        sheet = makeDialog()
        mouseClick(child(sheet, "actionButton"))
        compare(SheetsBridge.alerte, null)
        compare(harness.actionCount, 1)
        verify(harness.alertClearedBeforeActions())
    }

    // An empty label still asks for a confirmation; without an action the button only closes.
    function test_empty_label_without_action() {
        harness.publishAlert(2, "Titre", "Message", "", false, "")
        const sheet = makeDialog()
        verify(sheet.confirmation)
        verify(child(sheet, "confirmButtons").visible)
        keyClick(Qt.Key_Return)
        compare(SheetsBridge.alerte, null)
    }

    // The message an action publishes is the one left in the request.
    function test_action_publishing_a_new_message() {
        harness.publishAlert(4, "Remplacer ?", "Message", "Remplacer", false, "chain")
        makeDialog()
        keyClick(Qt.Key_Return)
        verify(SheetsBridge.alerte !== null)
        compare(SheetsBridge.alerte.titre, "Suite")
        compare(SheetsBridge.alerte.genre, 3)

        const next = makeDialog()
        compare(next.dialogue.titre, "Suite")
        compare(child(next, "dialogIcon").entrance, 0)
        tryVerify(() => Math.abs(child(next, "dialogIcon").scale - 1) < 0.01)
    }

    function test_entrance() {
        harness.publishAlert(1, "Titre", "Message", null, false, "")
        const sheet = createTemporaryObject(dialogComponent, testCase)
        const icon = child(sheet, "dialogIcon")
        // As made: small and transparent.
        compare(sheet.apparu, false)
        fuzzyCompare(icon.scale, 0.82, 0.001)
        compare(icon.opacity, 0)
        fuzzyCompare(child(sheet, "dialogHalo").scale, 0.7, 0.001)
        tryCompare(sheet, "apparu", true)
        // On its way, then settled at full size.
        tryVerify(() => icon.scale > 0.9)
        tryVerify(() => Math.abs(icon.scale - 1) < 0.005 && Math.abs(icon.opacity - 1) < 0.005)
    }

    // The button texts follow the language; the model's own texts stay as they were made.
    function test_language_switch() {
        harness.publishAlert(4, "Vider la liste ?", "Tous les documents seront retirés.", "Vider", true, "")
        const sheet = makeDialog()
        compare(child(sheet, "cancelButton").text, "Cancel")
        SheetsBridge.langue = 2
        compare(child(sheet, "cancelButton").text, "Abbrechen")
        compare(child(sheet, "dialogTitle").text, "Vider la liste ?")
        compare(child(sheet, "dialogMessage").text, "Tous les documents seront retirés.")
        compare(child(sheet, "actionButton").text, "Vider")
        SheetsBridge.langue = 0
        compare(child(sheet, "cancelButton").text, "Annuler")
        compare(child(sheet, "okButton").text, "OK")
    }

    function test_long_message() {
        harness.publishAlert(3, "Titre", "Court.", null, false, "")
        const brief = makeDialog()
        const briefHeight = brief.implicitHeight
        const text = "Le document « Cahier de bord » n'a pas pu être vérifié : l'entrée "
                   + "notes/page-12 a changé pendant la reconstruction, ce qui ne devrait jamais "
                   + "arriver. Rien n'a été écrit ; le fichier d'origine est intact."
        harness.publishAlert(3, "Titre", text, null, false, "")
        const sheet = makeDialog()
        compare(sheet.width, 400)
        const message = child(sheet, "dialogMessage")
        verify(message.lineCount > 2)
        verify(message.width <= 400 - 52)
        tryVerify(() => sheet.implicitHeight > briefHeight + 30)
        compare(message.height, message.implicitHeight)

        // The message can be selected and copied; the keys still reach the dialog.
        mouseDoubleClickSequence(message, 10, 5)
        message.selectAll()
        compare(message.selectedText, text)
        keyClick(Qt.Key_Return)
        compare(SheetsBridge.alerte, null)
    }

    function test_grabs() {
        const cases = [
            [0, "Aucune sauvegarde", "Aucune sauvegarde n'existe à côté de « Cahier ».", null, false],
            [1, "Fichier restauré", "« Cahier.goodnotes » a été rétabli depuis « Cahier.backup.goodnotes », qui est conservé.", null, false],
            [2, "Remplacement refusé", "« Cahier.goodnotes » est en lecture seule.", null, false],
            [3, "Impossible de lire le PDF", "Le PDF de fond de « Cahier.goodnotes » n'a pas pu être ouvert.", null, false],
            [4, "Tout retirer ?", "Les 4 documents seront retirés de la liste. Les fichiers ne sont pas touchés.", "Tout retirer", true]
        ]
        for (let i = 0; i < cases.length; ++i) {
            const c = cases[i]
            harness.publishAlert(c[0], c[1], c[2], c[3], c[4], "")
            const sheet = makeDialog()
            tryVerify(() => Math.abs(child(sheet, "dialogIcon").scale - 1) < 0.005)
            waitForRendering(sheet)
            grabImage(sheet).save(grabDirectory + "/dialog-" + i + ".png")
            sheet.destroy()
        }
    }
}
