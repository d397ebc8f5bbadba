import Palimor.Components
import QtQuick
import QtQuick.Controls as C

// The application's one window, with its menus. The menus reach the same model operations
// and sheet requests as the window's own controls.
C.ApplicationWindow {
    id: window

    objectName: "principale"
    title: "Palimor"
    // The menu bar lies inside the window here, so it is added to the content's size; a
    // smaller screen gives less (see fitRoom).
    width: 900
    height: 700 + menuBarHeight
    // What the visible content needs: never less than 700 × 520, room for the warnings, the
    // footer and what the sheet in front cannot do without. It falls back when these go, and
    // it never asks for more than the screen has: the warnings and the documents zone then
    // give up what is missing. A sheet that can do with less takes the room the window has: the
    // form editor, whose PDF scrolls, never resizes the window.
    minimumWidth: Math.min(Math.max(700, content.sheetMinimumWidth), widest)
    minimumHeight: Math.min(Math.max(520, content.minimumContentHeight, content.sheetMinimumHeight)
                            + menuBarHeight, tallest)
    visible: true

    // The largest the window may be so that, its frame included, it fits its screen's free area.
    readonly property real widest: roomOf(screenRoom.availableWidth)
    readonly property real tallest: roomOf(screenRoom.availableHeight)

    function roomOf(measured) {
        return measured > 0 ? measured : Infinity
    }

    // A raised minimum is only enforced at the next resize by the user: the window grows at
    // once, but only when what is shown could not fit otherwise, so that new warning cards
    // never push the footer out of sight.
    onMinimumHeightChanged: {
        if (height < minimumHeight)
            height = minimumHeight
    }
    onMinimumWidthChanged: {
        if (width < minimumWidth)
            width = minimumWidth
    }

    // On a screen with less room than the default size the window opens as large as the room
    // allows, and it never extends past the room of the screen it is on.
    // Read from the room itself: when the room changes, this may run before the properties
    // above have followed.
    function fitRoom() {
        const widestNow = roomOf(screenRoom.availableWidth)
        const tallestNow = roomOf(screenRoom.availableHeight)
        if (width > widestNow)
            width = widestNow
        if (height > tallestNow)
            height = tallestNow
    }
    onWidthChanged: fitRoom()
    onHeightChanged: fitRoom()

    ScreenRoom {
        id: screenRoom
        window: window
        onRoomChanged: window.fitRoom()
    }

    readonly property real menuBarHeight: menuBar ? menuBar.implicitHeight : 0
    // While a sheet or dialog is shown, the menus and their keys rest: nothing may change the
    // documents or the background, or open a panel or another sheet, behind it. Closing the
    // window still works.
    readonly property bool commandsFree: !content.modal
    // Titles of the standard menus, in the order of the interface languages.
    readonly property var fileMenuTitles: ["Fichier", "File", "Datei", "Archivo"]
    readonly property var helpMenuTitles: ["Aide", "Help", "Hilfe", "Ayuda"]

    function tr(key) {
        return app.langueRevision >= 0 ? app.tr(key) : key
    }

    // The shortcut's keys as the platform writes them in the interface language ("Ctrl+Maj+O"
    // in French). Qt names the keys through its own catalogue, which follows the language, but
    // tells nobody when it changes: reading the language here writes them again.
    function keysOf(shortcut) {
        return app.langueRevision >= 0 ? shortcut.nativeText : ""
    }

    menuBar: C.MenuBar {
        id: menuBar
        objectName: "menuBar"

        // The title whose click is closing its own menu, if any.
        property Item clickedTitle: null

        // Qt leaves the bar in its open-menu state when a menu closes by the keyboard (Escape,
        // or Return on an entry) while the pointer rests on its title: the title stays lit, and
        // the next click on a title only closes the menu that is already closed. The bar is put
        // back at rest the way a click on the title closes a menu, and the title let go of: it
        // would otherwise stay lit behind whatever the entry opened, as long as the pointer
        // does not move.
        function menuHiding(menu) {
            const clicked = clickedTitle
            clickedTitle = null
            for (let i = 0; i < count; ++i) {
                const title = itemAt(i)
                if (!title || title.menu !== menu || title === clicked)
                    continue
                if (title.highlighted && title.hovered) {
                    Qt.callLater(() => {
                        if (!menu.visible && title.highlighted) {
                            title.triggered()
                            title.highlighted = false
                            content.refocus()
                        }
                    })
                }
            }
        }

        // A click on the title of the open menu: the bar closes that menu itself. (This handler
        // sees the click before the bar does.) A title let go of under the pointer is lit again
        // as its menu opens.
        delegate: C.MenuBarItem {
            id: title
            onTriggered: {
                menuBar.clickedTitle = menu && menu.visible ? title : null
                if (menu && !menu.visible)
                    title.highlighted = true
            }
        }

        FittedMenu {
            id: applicationMenu
            objectName: "applicationMenu"
            title: "Palimor"
            onAboutToHide: menuBar.menuHiding(applicationMenu)

            MenuItem {
                objectName: "aboutItem"
                titre: window.tr("menu.about")
                icone: "info.circle"
                couleur: Palette.infoBlue
                enabled: window.commandsFree
                onChosen: app.afficheAPropos = true
            }
            MenuItem {
                objectName: "updatesItem"
                titre: window.tr("menu.updates")
                icone: "arrow.triangle.2.circlepath"
                couleur: Palette.successGreen
                enabled: window.commandsFree && app.peutVerifier
                onChosen: app.requestUpdateCheck()
            }
            C.MenuSeparator {}
            MenuItem {
                objectName: "settingsItem"
                titre: window.tr("menu.settings")
                icone: "gearshape"
                couleur: Palette.selectionViolet
                raccourci: window.keysOf(settingsShortcut)
                enabled: window.commandsFree
                onChosen: app.afficheReglages = true
            }
        }

        FittedMenu {
            id: fileMenu
            objectName: "fileMenu"
            title: window.fileMenuTitles[app.langue]
            onAboutToHide: menuBar.menuHiding(fileMenu)

            MenuItem {
                objectName: "addItem"
                titre: window.tr("menu.add")
                icone: "doc.badge.plus"
                couleur: Palette.infoBlue
                raccourci: window.keysOf(addShortcut)
                enabled: window.commandsFree
                onChosen: app.chooseDocuments()
            }
            MenuItem {
                objectName: "choosePdfItem"
                titre: window.tr("menu.choosepdf")
                icone: "doc.richtext"
                couleur: Palette.selectionViolet
                raccourci: window.keysOf(choosePdfShortcut)
                enabled: window.commandsFree
                onChosen: app.chooseBackgroundPDF()
            }
            C.MenuSeparator {}
            MenuItem {
                objectName: "clearItem"
                titre: window.tr("footer.clear")
                icone: "trash"
                couleur: Palette.dangerRed
                enabled: window.commandsFree && !app.isProcessing
                onChosen: app.clearAll()
            }
        }

        FittedMenu {
            id: helpMenu
            objectName: "helpMenu"
            title: window.helpMenuTitles[app.langue]
            onAboutToHide: menuBar.menuHiding(helpMenu)

            MenuItem {
                objectName: "helpItem"
                titre: window.tr("menu.help")
                icone: "questionmark.circle"
                couleur: Palette.infoBlue
                enabled: window.commandsFree
                onChosen: app.afficheAide = true
            }
        }
    }

    Shortcut {
        id: settingsShortcut
        sequence: "Ctrl+,"
        enabled: window.commandsFree
        onActivated: app.afficheReglages = true
    }
    Shortcut {
        id: addShortcut
        sequence: "Ctrl+O"
        enabled: window.commandsFree
        onActivated: app.chooseDocuments()
    }
    Shortcut {
        id: choosePdfShortcut
        sequence: "Ctrl+Shift+O"
        enabled: window.commandsFree
        onActivated: app.chooseBackgroundPDF()
    }

    ContentView {
        id: content
        objectName: "contentView"
        anchors.fill: parent
        roomHeight: window.tallest - window.menuBarHeight
        focus: true
    }
}
