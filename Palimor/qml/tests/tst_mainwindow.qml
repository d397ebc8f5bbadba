import Palimor
import Palimor.Components
import QtQuick
import QtTest

// The main window against a real model: the empty application, the chosen PDF, drops as a
// file manager makes them, the footer and the menus during a run, the keyboard and the
// interface language.
TestCase {
    id: testCase
    name: "MainWindow"
    when: windowShown

    property var window: null

    Component {
        id: mainComponent
        Main {}
    }

    function find(name) {
        const found = findChild(window.contentItem, name)
        verify(found !== null, "no item " + name)
        return found
    }

    function menu(name) {
        for (let i = 0; i < window.menuBar.count; ++i) {
            const candidate = window.menuBar.menuAt(i)
            if (candidate.objectName === name)
                return candidate
        }
        fail("no menu " + name)
    }

    function menuItem(menuName, itemName) {
        const owner = menu(menuName)
        for (let i = 0; i < owner.count; ++i) {
            const candidate = owner.itemAt(i)
            if (candidate.objectName === itemName)
                return candidate
        }
        fail("no menu item " + itemName)
    }

    function settled() {
        return fixture.states().every(state => state !== "enAttente" && state !== "analyse")
    }

    // Documents added and analysed; returns their ids in list order.
    function addDocuments(paths) {
        app.addDocuments(paths.map(path => fixture.fileUrl(path)))
        tryVerify(() => fixture.states().length >= paths.length && settled(), 10000)
        return fixture.ids()
    }

    function initTestCase() {
        window = mainComponent.createObject(null)
        verify(window !== null)
        window.requestActivate()
        tryCompare(window, "active", true)
    }

    function cleanupTestCase() {
        window.destroy()
    }

    function init() {
        fixture.reset()
        window.requestActivate()
        tryCompare(window, "active", true)
        find("contentView").forceActiveFocus()
    }

    function test_emptyWindow() {
        compare(window.title, "Palimor")
        compare(window.width, 900)
        compare(window.contentItem.height, 700)
        compare(window.minimumWidth, 700)
        // Never below 520, and never shorter than the content needs with the documents zone at
        // its smallest: the footer must stay reachable.
        const content = find("contentView")
        compare(window.minimumHeight - window.menuBarHeight, Math.max(520, content.minimumContentHeight))
        verify(content.minimumContentHeight > 0)

        verify(find("documentsPlaceholder").visible)
        verify(!find("documentList").visible)
        verify(find("backgroundPlaceholder").visible)
        verify(!find("chosenBackgroundCard").visible)
        verify(!find("warnings").visible)
        compare(find("warnings").height, 0)

        const clear = find("clearButton")
        const replace = find("replaceButton")
        verify(!clear.enabled)
        verify(!replace.enabled)
        compare(replace.text, "Replace in 0 files")
        verify(find("addButton").enabled)
        verify(find("chooseButton").enabled)

        // Nothing to clear: the button asks nothing.
        mouseClick(clear)
        compare(app.alerte, null)

        fixture.grabWindow(window, "window-empty")
    }

    function test_chosenPdfWithoutDocuments() {
        const pdf = fixture.writePdf("Fond trimestriel.pdf", 3, true)
        verify(fixture.dropUrls(find("backgroundZone"), [fixture.fileUrl(pdf)]))

        tryVerify(() => find("chosenBackgroundCard").visible && find("chosenBackgroundCard").opacity === 1)
        tryVerify(() => !find("backgroundPlaceholder").visible)
        compare(find("backgroundName").text, "Fond trimestriel.pdf")
        const description = find("backgroundDescription").text
        verify(description.startsWith("3 pages \u00B7 A4 landscape \u00B7 "), description)
        verify(/ (bytes|KB|MB)$/.test(description), description)
        tryVerify(() => find("backgroundThumbnail").hasImage)

        // Something to clear, so the button is on; it asks first.
        const clear = find("clearButton")
        verify(clear.enabled)
        verify(!find("replaceButton").enabled)
        mouseClick(clear)
        verify(app.alerte !== null)
        compare(app.alerte.titre, "Remove everything?")
        compare(app.alerte.libelleAction, "Remove all")
        verify(app.alerte.actionDestructive)
        tryVerify(() => find("dialogHost").sheetItem !== null)

        // Escape dismisses the dialog without clearing.
        keyClick(Qt.Key_Escape)
        tryCompare(app, "alerte", null)
        verify(app.background !== null)

        // The card's own remove button drops the PDF.
        mouseClick(find("removeBackgroundButton"))
        compare(app.background, null)
        tryVerify(() => find("backgroundPlaceholder").visible && !find("chosenBackgroundCard").visible)
    }

    function test_fileManagerDrops() {
        const first = fixture.writeDocument("Cours.goodnotes")
        const second = fixture.writeDocument("Examen.GOODNOTES")
        const pdf = fixture.writePdf("Plan.pdf", 1, false)
        const other = fixture.writePdf("Autre.pdf", 2, false)
        const zone = find("documentsZone")

        // Only refused files: the drop is refused and nothing changes.
        verify(!fixture.dropUrls(zone, [fixture.fileUrl(pdf), "https://example.com/x.goodnotes"]))
        compare(app.documentCount, 0)

        verify(fixture.dropUrls(zone, [fixture.fileUrl(first), fixture.fileUrl(pdf), fixture.fileUrl(second)]))
        compare(app.documentCount, 2)
        verify(!zone.cible)
        tryVerify(settled, 10000)
        compare(fixture.states(), ["pret", "pret"])
        tryVerify(() => find("documentList").visible && !find("documentsPlaceholder").visible)

        // Several PDFs on the background zone: the first one is taken.
        verify(fixture.dropUrls(find("backgroundZone"), [fixture.fileUrl(other), fixture.fileUrl(pdf)]))
        compare(app.background.fileName, "Autre.pdf")
        // A document dropped on the background zone is refused.
        verify(!fixture.dropUrls(find("backgroundZone"), [fixture.fileUrl(first)]))
        compare(app.background.fileName, "Autre.pdf")
    }

    function test_addAndChooseThroughPanels() {
        const document = fixture.writeDocument("Panneau.goodnotes")
        const pdf = fixture.writePdf("Panneau.pdf", 1, false)
        fixture.answerOpenPanel([document])
        mouseClick(find("addButton"))
        compare(app.documentCount, 1)
        fixture.answerOpenPanel([pdf])
        mouseClick(find("chooseButton"))
        compare(app.background.fileName, "Panneau.pdf")
        tryVerify(settled, 10000)
        compare(find("replaceButton").text, "Replace in 1 file")
        verify(find("replaceButton").enabled)
    }

    function test_footerAndMenusDuringARun() {
        const ids = addDocuments([fixture.writeDocument("Run-1.goodnotes"), fixture.writeDocument("Run-2.goodnotes")])
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Run.pdf", 1, false)))
        fixture.setState(ids[0], "traitement")

        fixture.setRun(true, 2, 5)
        tryVerify(() => find("progressBlock").visible && find("progressBlock").opacity === 1)
        tryVerify(() => !find("replaceButton").visible)
        compare(find("progressText").text, "Processing\u2026 2/5")
        compare(find("progressBar").value, 0.4)
        verify(!find("addButton").enabled)
        verify(!find("chooseButton").enabled)
        verify(!find("clearButton").enabled)
        verify(!find("removeBackgroundButton").enabled)

        // The menus: only Remove all is off; Add still opens the panel.
        verify(!menuItem("fileMenu", "clearItem").enabled)
        verify(menuItem("fileMenu", "addItem").enabled)
        verify(menuItem("fileMenu", "choosePdfItem").enabled)
        verify(menuItem("applicationMenu", "settingsItem").enabled)
        menuItem("fileMenu", "addItem").triggered()
        compare(fixture.openPanelCount(), 1)

        // Return does not start anything during a run.
        keyClick(Qt.Key_Return)
        compare(app.alerte, null)

        fixture.grabWindow(window, "window-run")

        fixture.setRun(false, 0, 0)
        tryVerify(() => find("replaceButton").visible && find("replaceButton").opacity === 1)
        tryVerify(() => !find("progressBlock").visible)
        verify(menuItem("fileMenu", "clearItem").enabled)
        verify(find("clearButton").enabled)

        // The menu's Remove all clears at once, without asking.
        menuItem("fileMenu", "clearItem").triggered()
        compare(app.alerte, null)
        compare(app.documentCount, 0)
        compare(app.background, null)
    }

    function test_menuClearAllWhenEmpty() {
        verify(menuItem("fileMenu", "clearItem").enabled)
        menuItem("fileMenu", "clearItem").triggered()
        compare(app.documentCount, 0)
        compare(app.alerte, null)
    }

    function test_fileMenuOrder() {
        const file = menu("fileMenu")
        compare(file.count, 4)
        compare(file.itemAt(0).objectName, "addItem")
        compare(file.itemAt(1).objectName, "choosePdfItem")
        verify(file.itemAt(2).objectName === "")
        compare(file.itemAt(3).objectName, "clearItem")
        compare(file.itemAt(0).text, "Add GoodNotes files\u2026")
        compare(file.itemAt(3).text, "Remove all")
        compare(menuItem("helpMenu", "helpItem").text, "Palimor Help")
    }

    function test_menuShortcutsShown_data() {
        return [{tag: "settings", menu: "applicationMenu", item: "settingsItem", keys: "Ctrl+,"},
                {tag: "add", menu: "fileMenu", item: "addItem", keys: "Ctrl+O"},
                {tag: "choose PDF", menu: "fileMenu", item: "choosePdfItem", keys: "Ctrl+Shift+O"},
                {tag: "about", menu: "applicationMenu", item: "aboutItem", keys: ""},
                {tag: "remove all", menu: "fileMenu", item: "clearItem", keys: ""}]
    }

    function test_menuShortcutsShown(data) {
        const owner = menu(data.menu)
        owner.open()
        tryCompare(owner, "opened", true)
        const entry = menuItem(data.menu, data.item)
        const label = findChild(entry, "menuShortcut")
        verify(label !== null)
        compare(label.text, data.keys)
        compare(label.visible, data.keys.length > 0)
        // The menu is wide enough for the title and the keys side by side, in every language.
        for (let langue = 0; langue < 4; ++langue) {
            app.langue = langue
            tryVerify(() => entry.width >= entry.implicitWidth)
        }
        app.langue = 1
        owner.close()
        tryCompare(owner, "visible", false)
    }

    // The keys shown beside the entries are written in the interface language as soon as it
    // changes, from any language to any other.
    function test_shortcutLabelsFollowTheLanguage_data() {
        return [{ tag: "French", langue: 0, keys: ["Ctrl+,", "Ctrl+O", "Ctrl+Maj+O"] },
                { tag: "English", langue: 1, keys: ["Ctrl+,", "Ctrl+O", "Ctrl+Shift+O"] },
                { tag: "German", langue: 2, keys: ["Strg+,", "Strg+O", "Strg+Umschalt+O"] },
                { tag: "Spanish", langue: 3, keys: ["Control+,", "Control+O", "Control+May\u00FAsculas+O"] },
                { tag: "French again", langue: 0, keys: ["Ctrl+,", "Ctrl+O", "Ctrl+Maj+O"] }]
    }

    function test_shortcutLabelsFollowTheLanguage(data) {
        // From the language of the row before, with a menu open in it.
        const file = menu("fileMenu")
        file.open()
        tryCompare(file, "opened", true)
        app.langue = data.langue
        const entries = [menuItem("applicationMenu", "settingsItem"), menuItem("fileMenu", "addItem"),
                         menuItem("fileMenu", "choosePdfItem")]
        compare(entries.map(entry => findChild(entry, "menuShortcut").text), data.keys)
        file.close()
        tryCompare(file, "visible", false)
    }

    // The buttons take the width of their label in the language chosen in the settings sheet,
    // from the first frame drawn after it: a label written once in a shorter language must not
    // leave its button too narrow for the longer one, nor be drawn past the capsule.
    function test_buttonsFollowTheLanguage_data() {
        const rows = []
        const buttons = ["addButton", "chooseButton", "clearButton", "replaceButton"]
        const switches = [{ from: 1, to: 2, tag: "English to German" },
                          { from: 2, to: 1, tag: "German to English" },
                          { from: 1, to: 0, tag: "English to French" },
                          { from: 0, to: 3, tag: "French to Spanish" }]
        for (const button of buttons) {
            for (const change of switches)
                rows.push({ tag: button + ", " + change.tag, button: button, from: change.from, to: change.to })
        }
        return rows
    }

    function test_buttonsFollowTheLanguage(data) {
        window.width = 700
        app.langue = data.from
        const button = find(data.button)
        const text = findChild(button, "buttonText")
        verify(text !== null)
        // Drawn once in the first language, so that its width is settled there.
        waitForRendering(window.contentItem)
        const before = text.text

        app.afficheReglages = true
        const host = find("settingsHost")
        tryVerify(() => host.sheetItem !== null && !host.presenting)
        mouseClick(findChild(host.sheetItem, "languageRow" + data.to))
        compare(app.langue, data.to)
        verify(text.text !== before, text.text)
        // The button asks for the new label's width as soon as the text is there, so that
        // whatever lays it out next never works from the old one.
        const label = button.contentItem
        verify(label.implicitWidth >= text.implicitWidth,
               text.text + ": label " + label.implicitWidth + " for text " + text.implicitWidth)
        verify(button.implicitWidth >= text.implicitWidth + button.leftPadding + button.rightPadding,
               text.text + ": button " + button.implicitWidth + " for text " + text.implicitWidth)

        app.afficheReglages = false
        tryCompare(host, "sheetItem", null)
        waitForRendering(window.contentItem)

        const capsule = findChild(button, "capsule")
        const needed = label.implicitWidth + button.leftPadding + button.rightPadding
        verify(button.width >= needed - 0.5, text.text + ": " + button.width + " < " + needed)
        verify(label.width >= text.implicitWidth - 0.5, text.text + ": " + label.width)
        // The whole text lies on the capsule.
        const left = text.mapToItem(capsule, 0, 0).x
        verify(left >= 0 && left + text.implicitWidth <= capsule.width + 0.5,
               text.text + ": " + left + " + " + text.implicitWidth + " on " + capsule.width)
        window.width = 900
        app.langue = 1
    }

    function test_updateCheckFollowsTheUpdater() {
        const item = menuItem("applicationMenu", "updatesItem")
        tryCompare(item, "enabled", true)
        fixture.holdFeed(true)
        item.triggered()
        // While the check runs, no other can start.
        tryCompare(item, "enabled", false)
        fixture.releaseFeed()
        tryCompare(item, "enabled", true, 10000)
        fixture.holdFeed(false)
    }

    function test_sheetFlagsFromMenusAndHeader() {
        keyClick(Qt.Key_Comma, Qt.ControlModifier)
        verify(app.afficheReglages)
        tryVerify(() => find("settingsHost").sheetItem !== null)
        // Again while shown: nothing changes.
        const sheet = find("settingsHost").sheetItem
        keyClick(Qt.Key_Comma, Qt.ControlModifier)
        compare(find("settingsHost").sheetItem, sheet)
        app.afficheReglages = false
        tryCompare(find("settingsHost"), "sheetItem", null)

        menuItem("applicationMenu", "aboutItem").triggered()
        verify(app.afficheAPropos)
        app.afficheAPropos = false
        menuItem("helpMenu", "helpItem").triggered()
        verify(app.afficheAide)
        app.afficheAide = false

        mouseClick(find("settingsButton"))
        verify(app.afficheReglages)
        app.afficheReglages = false
        mouseClick(find("helpButton"))
        verify(app.afficheAide)
        app.afficheAide = false
    }

    function test_sheetIsModalAndTakesTheKeyboard() {
        app.afficheAide = true
        const host = find("helpHost")
        tryVerify(() => host.sheetItem !== null)
        // The window behind takes no click.
        mouseClick(find("settingsButton"))
        verify(!app.afficheReglages)
        // Return goes to the sheet, not to the footer.
        keyClick(Qt.Key_Return)
        verify(!app.showingResults)
        keyClick(Qt.Key_Escape)
        tryCompare(app, "afficheAide", false)
        tryCompare(host, "sheetItem", null)
        // The keyboard is back in the window.
        tryVerify(() => find("contentView").activeFocus)
    }

    // The item itself or its nearest ancestor that is kept as a picture, or null.
    function layeredAncestor(item) {
        for (let at = item; at; at = at.parent) {
            if (at.layer && at.layer.enabled)
                return at
        }
        return null
    }

    function view() {
        return find("contentView")
    }

    // Pictures that lie inside another picture, by the inner one's parent's name.
    function nestedPictures(item, inPicture) {
        const layered = item.layer !== undefined && item.layer.enabled
        let found = layered && inPicture ? [String(item.parent)] : []
        for (let i = 0; i < item.children.length; ++i)
            found = found.concat(nestedPictures(item.children[i], inPicture || layered))
        return found
    }

    function backdropsIn(item) {
        let count = item.mesh && item.mesh.frameCount !== undefined ? 1 : 0
        for (let i = 0; i < item.children.length; ++i)
            count += backdropsIn(item.children[i])
        return count
    }

    // What stays still in the window is drawn from pictures kept between changes; what moves on
    // its own (the backdrop, a pulsing halo) lies in none of them.
    function test_stillPartsAreKeptAsPictures() {
        addDocuments([fixture.writeDocument("Cours.goodnotes"), fixture.writeDocument("Examen.goodnotes")])
        const halo = find("backgroundPlaceholder").halo
        compare(halo.objectName, "haloPulsant")
        compare(layeredAncestor(halo), null)
        compare(layeredAncestor(find("backdrop")), null)
        for (const name of ["nameText", "detailsText", "stateIcon"])
            verify(layeredAncestor(find(name)) !== null, name + " is drawn afresh with every backdrop frame")
        for (const button of ["settingsButton", "helpButton"])
            verify(layeredAncestor(findChild(find(button), "disc")) !== null, button)
        for (const zone of ["documentsZone", "backgroundZone"])
            verify(layeredAncestor(findChild(find(zone), "cardPlate")) !== null, zone)
        // Each picture reaches beyond what it holds, so that shadows are kept whole: a card's
        // shadow spreads 10 points around it, 3 more downwards.
        const plate = findChild(find("documentsZone"), "cardPlate")
        const picture = layeredAncestor(plate)
        const corner = picture.mapFromItem(plate, 0, 0)
        verify(corner.x >= 10 && corner.y >= 10, "picture margin " + corner.x + ", " + corner.y)
        verify(picture.width >= corner.x + plate.width + 10, "picture width " + picture.width)
        verify(picture.height >= corner.y + plate.height + 13, "picture height " + picture.height)
    }

    // The sheet's backdrop is drawn once, under the sheet, its corners rounded; the rest of the
    // sheet is kept as a picture, with no mask over it.
    function test_sheetBackdropLiesUnderTheSheet() {
        app.afficheReglages = true
        const host = find("settingsHost")
        tryVerify(() => host.sheetItem !== null && !host.presenting)
        const slot = findChild(host, "sheetBackdropSlot")
        verify(slot !== null)
        compare(slot.children.length, 1)
        const backdrop = slot.children[0]
        compare(backdrop.cornerRadius, host.cornerRadius)
        compare(backdrop.width, host.sheetItem.width)
        compare(backdrop.height, host.sheetItem.height)
        compare(backdropsIn(host.sheetItem), 0)
        const loader = findChild(host, "sheetLoader")
        compare(layeredAncestor(loader), null)
        compare(loader.layer.effect, null)
        // The software renderer draws nothing of a picture held in another picture.
        compare(nestedPictures(view()), [])
        // The backdrop goes with its sheet.
        app.afficheReglages = false
        tryCompare(host, "sheetItem", null)
        tryVerify(() => slot.children.length === 0)
    }

    function test_returnStartsTheReplacement() {
        const document = fixture.writeDocument("Entree.goodnotes")
        addDocuments([document])
        // Without a PDF, Return does nothing.
        keyClick(Qt.Key_Return)
        wait(50)
        verify(!app.isProcessing && !app.showingResults)

        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Entree.pdf", 1, false)))
        verify(find("replaceButton").enabled)
        keyClick(Qt.Key_Return)
        tryCompare(app, "showingResults", true, 20000)
        compare(fixture.states(), ["reussi"])
        tryVerify(() => find("resultsHost").sheetItem !== null)
        app.showingResults = false
    }

    function test_languageSwitchesEveryTextAtOnce() {
        addDocuments([fixture.writeDocument("Langue.goodnotes")])
        compare(find("documentsTitle").text, "GoodNotes files")
        compare(menu("fileMenu").title, "File")

        app.langue = 0
        compare(find("subtitle").text, "Remplacer le fond, préserver les annotations")
        compare(find("documentsTitle").text, "Fichiers GoodNotes")
        compare(find("backgroundTitle").text, "Nouveau PDF de fond")
        compare(findChild(find("backgroundPlaceholder"), "placeholderTitle").text, "Déposez ici le PDF de remplacement")
        compare(find("addButton").text, "Ajouter…")
        compare(find("clearButton").text, "Tout retirer")
        compare(find("replaceButton").text, "Remplacer dans 1 fichier")
        compare(findChild(find("documentList").itemAtIndex(0), "statePill").texte, "Prêt")
        compare(findChild(find("documentList").itemAtIndex(0), "detailsText").text.split(" \u00B7 ")[0], "1 page")
        compare(menu("applicationMenu").title, "Palimor")
        compare(menu("fileMenu").title, "Fichier")
        compare(menu("helpMenu").title, "Aide")
        compare(menuItem("applicationMenu", "aboutItem").text, "À propos de Palimor")
        compare(menuItem("applicationMenu", "updatesItem").text, "Rechercher les mises à jour…")
        compare(menuItem("applicationMenu", "settingsItem").text, "Réglages…")
        compare(menuItem("fileMenu", "choosePdfItem").text, "Choisir le PDF de fond…")
        compare(menuItem("fileMenu", "clearItem").text, "Tout retirer")
        compare(menuItem("helpMenu", "helpItem").text, "Aide de Palimor")

        app.langue = 2
        app.loadBackgroundPDF(fixture.fileUrl(fixture.writePdf("Hoch.pdf", 1, false)))
        verify(find("backgroundDescription").text.startsWith("1 Seite \u00B7 A4 Hochformat \u00B7 "),
               find("backgroundDescription").text)
    }

    function test_warningsComeAndGo() {
        const ids = addDocuments([fixture.writeDocument("Avert-1.goodnotes"), fixture.writeDocument("Avert-2.goodnotes")])
        const warnings = find("warnings")
        tryVerify(() => !warnings.visible)

        fixture.setState(ids[0], "erreur")
        tryVerify(() => warnings.visible && warnings.cards().length === 1)
        const first = warnings.cards()[0]
        compare(first.texte, "1 file is excluded from processing \u2014 see its row state.")
        verify(!first.critique)
        tryCompare(first, "opacity", 1)

        fixture.setState(ids[1], "choixRequis")
        tryVerify(() => warnings.cards().length === 2)
        // The card already there stays; the new one comes after it.
        compare(warnings.cards()[0], first)
        compare(warnings.cards()[1].texte,
                "1 file contains several attachments: choose which background to replace.")

        // With the cards in place the window may not shrink so far that the footer leaves it.
        const content = find("contentView")
        tryVerify(() => window.minimumHeight - window.menuBarHeight >= content.minimumContentHeight)
        tryVerify(() => window.contentItem.height >= content.minimumContentHeight)
        const replace = find("replaceButton")
        const bottom = replace.mapToItem(window.contentItem, 0, replace.height).y
        verify(bottom <= window.contentItem.height, "the Replace button is inside the window")

        fixture.setState(ids[0], "pret")
        fixture.setState(ids[1], "pret")
        tryVerify(() => warnings.cards().length === 0)
        tryVerify(() => !warnings.visible)
    }
}
