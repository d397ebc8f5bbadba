import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Controls as C
import QtQuick.Layouts
import QtQuick.Templates as T

// The content of the window: the header, the documents and their drop zone, the
// replacement PDF, the warnings, the footer with Replace or the run's progress, and the
// credits line. Every sheet of the application is presented from here while the model asks
// for it. The view decides nothing: controls call the model, and everything shown is read
// from it.
FocusScope {
    id: view

    // The most height the window can give the view on its screen.
    property real roomHeight: Infinity

    // The last choice asked for: the picker keeps showing it while its request is cleared,
    // so that a closing picker never reads an absent request.
    property var currentChoice: null

    // The height the content needs with the documents zone at its smallest: the window never
    // gets shorter than this, so warnings can never push the footer out of reach. It counts
    // what is shown once every move has ended: the warnings that stay and the drop zone's
    // final height, never cards on their way out or a size halfway through its spring.
    // Summed here from the parts rather than read from the stack, whose size follows the
    // moving heights.
    readonly property real minimumContentHeight: stack.anchors.margins * 2
        + header.implicitHeight + stack.spacing
        + documentsSection.implicitHeight + stack.spacing
        + backgroundHeader.implicitHeight + backgroundSection.spacing + backgroundGroup.restingZoneHeight
        + (warningsArea.restingHeight > 0 ? stack.spacing + warningsArea.restingHeight : 0)
        + stack.spacing + footer.implicitHeight
        + stack.spacing + credits.implicitHeight

    readonly property bool canClearAll: !app.isProcessing && (app.documentCount > 0 || app.background !== null)
    readonly property string progressText: app.langueRevision >= 0
        ? app.format("footer.processing", [app.processedCount, app.totalToProcess]) : ""
    readonly property var sheetHosts: [pickerHost, restoreHost, editorHost, resultsHost,
                                       helpHost, settingsHost, aboutHost, dialogHost]
    // A sheet or dialog is in front: the window behind, and any sheet behind it, take no
    // pointer or key input.
    readonly property bool modal: frontHost !== null
    readonly property Item frontHost: {
        for (let i = sheetHosts.length - 1; i >= 0; --i) {
            if (sheetHosts[i].shown)
                return sheetHosts[i]
        }
        return null
    }
    // What the sheet in front cannot do without, so that the window can make room for it.
    readonly property real sheetMinimumWidth: sheetNeed("width")
    readonly property real sheetMinimumHeight: sheetNeed("height")
    // How much shorter the view is than its content needs, when the window cannot give it
    // more. The warnings and the documents zone give it up, never the footer. What the screen
    // cannot give goes first from the warnings, which then scroll, down to their tallest card;
    // then from the documents zone, down to two whole rows of the list; then from the warnings
    // down to nothing; last from the rest of the zone. The zone alone gives up what the window
    // lacks beyond that, such as the moment before a growing window has been resized, so that
    // the warnings do not scroll while the window grows for them.
    readonly property real shortfall: Math.max(0, minimumContentHeight - height)
    readonly property real screenShortfall: Math.min(shortfall, Math.max(0, minimumContentHeight - roomHeight))
    readonly property real documentsFloor: app.documentCount > 0 ? Math.min(186, documentList.twoRowsHeight) : 0
    readonly property real warningsCut: {
        const warningsSpare = Math.max(0, warningsArea.restingHeight - warningsArea.floorHeight)
        const zoneSpare = 186 - documentsFloor
        return Math.min(screenShortfall, warningsSpare)
            + Math.min(Math.max(0, screenShortfall - warningsSpare - zoneSpare), warningsArea.floorHeight)
    }
    readonly property real zoneCut: shortfall - warningsCut
    // Serial numbers that tell warning cards apart, also a leaving card and a new one of the
    // same kind.
    property int warningSerial: 0

    function tr(key) {
        return app.langueRevision >= 0 ? app.tr(key) : key
    }

    function dropBackgroundPDF(urls) {
        if (urls.length > 0)
            app.loadBackgroundPDF(urls[0])
    }

    function removeBackground() {
        if (!app.isProcessing)
            app.clearBackground()
    }

    function replaceByKey() {
        if (replaceButton.enabled && !app.isProcessing)
            app.startReplacement()
    }

    function sheetNeed(side) {
        let need = 0
        for (const host of sheetHosts) {
            if (host.shown)
                need = Math.max(need, side === "width" ? host.neededWidth : host.neededHeight)
        }
        return need
    }

    function isInside(item, ancestor) {
        for (let at = item; at; at = at.parent) {
            if (at === ancestor)
                return true
        }
        return false
    }

    // The keyboard goes to the sheet in front, or to the window when none is shown.
    function refocus() {
        for (let i = sheetHosts.length - 1; i >= 0; --i) {
            if (sheetHosts[i].shown) {
                sheetHosts[i].forceActiveFocus()
                return
            }
        }
        view.forceActiveFocus()
    }

    // Follows the model's warnings with one card per kind of warning, matched by the model's
    // id: a card whose count changes takes its new text in place, and only the cards that
    // come or go move.
    function syncWarnings() {
        const next = app.warnings
        for (let i = 0; i < warningModel.count; ++i) {
            const entry = warningModel.get(i)
            if (!entry.leaving && !next.some(warning => warning.id === entry.key))
                warningModel.setProperty(i, "leaving", true)
        }
        let at = 0
        for (const warning of next) {
            // Cards on their way out keep their places: the staying ones are ordered around them.
            while (at < warningModel.count && warningModel.get(at).leaving)
                ++at
            let found = -1
            for (let j = at; j < warningModel.count; ++j) {
                const entry = warningModel.get(j)
                if (!entry.leaving && entry.key === warning.id) {
                    found = j
                    break
                }
            }
            if (found < 0) {
                warningModel.insert(at, { serial: ++warningSerial, key: warning.id, texte: warning.texte,
                                          critique: warning.critique, leaving: false })
            } else {
                if (found !== at)
                    warningModel.move(found, at, 1)
                if (warningModel.get(at).texte !== warning.texte)
                    warningModel.setProperty(at, "texte", warning.texte)
                if (warningModel.get(at).critique !== warning.critique)
                    warningModel.setProperty(at, "critique", warning.critique)
            }
            ++at
        }
    }

    // Removes the card that has finished leaving: the one with this serial, never a card of
    // the same kind that came back meanwhile.
    function dropLeavingWarning(serial) {
        for (let i = 0; i < warningModel.count; ++i) {
            if (warningModel.get(i).serial === serial) {
                warningModel.remove(i)
                return
            }
        }
    }

    focus: true
    Keys.onReturnPressed: replaceByKey()
    Keys.onEnterPressed: replaceByKey()

    Component.onCompleted: {
        currentChoice = app.attachmentChoice
        syncWarnings()
        for (const host of sheetHosts)
            host.shownChanged.connect(() => Qt.callLater(view.refocus))
    }

    Connections {
        target: app
        function onReplacementChanged() {
            view.syncWarnings()
        }
        function onAttachmentChoiceChanged() {
            if (app.attachmentChoice !== null)
                view.currentChoice = app.attachmentChoice
        }
        function onBackgroundChanged() {
            backgroundGroup.follow()
        }
    }

    Binding {
        target: Modality
        property: "front"
        value: view.frontHost
    }

    // A sheet keeps the keyboard: focus that lands behind it (a click, Tab) goes back to the
    // sheet in front. Menus and popups lie outside the view and keep theirs.
    Connections {
        target: view.Window.window
        function onActiveFocusItemChanged() {
            const item = view.Window.activeFocusItem
            if (view.modal && item && view.isInside(item, view) && !view.isInside(item, view.frontHost))
                view.refocus()
        }
    }

    ListModel {
        id: warningModel
    }

    AuroraBackground {
        objectName: "backdrop"
        anchors.fill: parent
    }

    ColumnLayout {
        id: stack
        anchors.fill: parent
        anchors.margins: 20
        spacing: 15

        // The header.
        GlassGroup {
            id: header
            Layout.fillWidth: true

            GlassCard {
                cornerRadius: 22
                leftPadding: 15
                rightPadding: 15
                topPadding: 11
                bottomPadding: 11

                RowLayout {
                    spacing: 14

                    AppIconItem {
                        objectName: "appIcon"
                        Layout.preferredWidth: 52
                        Layout.preferredHeight: 52
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1

                        Text {
                            objectName: "productName"
                            text: "Palimor"
                            textFormat: Text.PlainText
                            font.pixelSize: 21
                            font.weight: Font.Bold
                            color: Appearance.primaryText
                        }

                        Text {
                            objectName: "subtitle"
                            Layout.fillWidth: true
                            text: view.tr("app.subtitle")
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            font.pixelSize: Appearance.px(12.5)
                            font.weight: Font.Medium
                            color: Appearance.secondaryText
                        }
                    }

                    Item {
                        Layout.preferredWidth: 8
                    }

                    CircleIconButton {
                        objectName: "settingsButton"
                        systemName: "gearshape.fill"
                        color: Palette.selectionViolet
                        size: 34
                        help: view.tr("settings.title")
                        onAction: app.afficheReglages = true
                    }

                    CircleIconButton {
                        objectName: "helpButton"
                        systemName: "questionmark"
                        color: Palette.infoBlue
                        size: 34
                        help: view.tr("help.tooltip")
                        onAction: app.afficheAide = true
                    }
                }
            }
        }

        // The documents.
        ColumnLayout {
            id: documentsSection
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 2
                spacing: 7

                Symbol {
                    name: "doc.text.fill"
                    size: 12.5
                    font.weight: Font.DemiBold
                    color: Palette.accentBlue
                }

                Text {
                    objectName: "documentsTitle"
                    text: view.tr("files.title")
                    textFormat: Text.PlainText
                    font.pixelSize: Appearance.px(14.5)
                    font.weight: Font.Bold
                    color: Appearance.primaryText
                }

                Item {
                    Layout.fillWidth: true
                }

                PremiumSecondaryButtonStyle {
                    objectName: "addButton"
                    text: view.tr("files.add")
                    tint: Palette.accentBlue
                    enabled: !app.isProcessing
                    onClicked: app.chooseDocuments()
                }
            }

            FileDropZone {
                id: documentsZone
                objectName: "documentsZone"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumHeight: Math.max(0, 186 - view.zoneCut)
                Layout.preferredHeight: 186
                extensions: ["goodnotes"]
                cornerRadius: 20
                onDrop: (urls) => app.addDocuments(urls)

                Item {
                    DocumentList {
                        id: documentList
                        objectName: "documentList"
                        anchors.fill: parent
                        visible: app.documentCount > 0
                    }

                    DropPlaceholder {
                        objectName: "documentsPlaceholder"
                        anchors.fill: parent
                        visible: app.documentCount === 0
                        symbole: "doc.badge.plus"
                        titre: view.tr("files.drop.title")
                        sousTitre: view.tr("files.drop.subtitle")
                        teinte: Palette.accentIndigo
                    }
                }
            }
        }

        // The replacement PDF.
        ColumnLayout {
            id: backgroundSection
            Layout.fillWidth: true
            spacing: 8

            RowLayout {
                id: backgroundHeader
                Layout.fillWidth: true
                Layout.leftMargin: 2
                spacing: 7

                Symbol {
                    name: "doc.richtext.fill"
                    size: 12.5
                    font.weight: Font.DemiBold
                    color: Palette.selectionViolet
                }

                Text {
                    objectName: "backgroundTitle"
                    text: view.tr("pdf.title")
                    textFormat: Text.PlainText
                    font.pixelSize: Appearance.px(14.5)
                    font.weight: Font.Bold
                    color: Appearance.primaryText
                }

                Item {
                    Layout.fillWidth: true
                }

                PremiumSecondaryButtonStyle {
                    objectName: "chooseButton"
                    text: view.tr("pdf.choose")
                    tint: Palette.selectionViolet
                    enabled: !app.isProcessing
                    onClicked: app.chooseBackgroundPDF()
                }
            }

            GlassGroup {
                id: backgroundGroup
                Layout.fillWidth: true
                Layout.preferredHeight: zoneHeight

                readonly property bool chosen: app.background !== null
                // The PDF the card shows; kept while the card goes away.
                property var shownBackground: null
                readonly property real restingZoneHeight: chosen ? 96 : 150
                property real zoneHeight: restingZoneHeight
                Behavior on zoneHeight { ResponseSpring { response: 0.45; dampingFraction: 1.0 } }

                function follow() {
                    if (app.background !== null)
                        shownBackground = app.background
                }
                Component.onCompleted: follow()

                FileDropZone {
                    id: backgroundZone
                    objectName: "backgroundZone"
                    extensions: ["pdf"]
                    cornerRadius: 20
                    onDrop: (urls) => view.dropBackgroundPDF(urls)

                    Item {
                        clip: true

                        DropPlaceholder {
                            objectName: "backgroundPlaceholder"
                            anchors.fill: parent
                            opacity: backgroundGroup.chosen ? 0 : 1
                            visible: opacity > 0.001
                            Behavior on opacity { NumberAnimation { duration: 220 } }
                            symbole: "doc.richtext"
                            titre: view.tr("pdf.drop.title")
                            sousTitre: view.tr("pdf.drop.subtitle")
                            teinte: Palette.selectionViolet
                        }

                        Item {
                            id: chosenCard
                            objectName: "chosenBackgroundCard"
                            anchors.fill: parent
                            opacity: backgroundGroup.chosen ? 1 : 0
                            scale: backgroundGroup.chosen ? 1 : 0.96
                            visible: opacity > 0.001
                            Behavior on opacity { NumberAnimation { duration: 220 } }
                            Behavior on scale { NumberAnimation { duration: 260; easing.type: Easing.OutCubic } }

                            readonly property var pdf: backgroundGroup.shownBackground

                            RowLayout {
                                anchors.fill: parent
                                anchors.leftMargin: 14
                                anchors.rightMargin: 14
                                anchors.topMargin: 12
                                anchors.bottomMargin: 12
                                spacing: 14

                                ThumbnailFrame {
                                    objectName: "backgroundThumbnail"
                                    Layout.preferredWidth: 50
                                    Layout.preferredHeight: 68
                                    source: chosenCard.pdf ? chosenCard.pdf.thumbnail : ""
                                    placeholderSymbol: "doc.richtext"
                                    placeholderSize: 13
                                    shadowOpacity: 0.18
                                    shadowRadius: 6
                                    shadowOffsetY: 3
                                }

                                ColumnLayout {
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: 0
                                    spacing: 3

                                    Text {
                                        objectName: "backgroundName"
                                        Layout.fillWidth: true
                                        text: chosenCard.pdf ? chosenCard.pdf.fileName : ""
                                        textFormat: Text.PlainText
                                        elide: Text.ElideMiddle
                                        maximumLineCount: 1
                                        font.pixelSize: Appearance.px(13.5)
                                        font.weight: Font.DemiBold
                                        color: Appearance.primaryText
                                    }

                                    Text {
                                        objectName: "backgroundDescription"
                                        Layout.fillWidth: true
                                        text: chosenCard.pdf ? chosenCard.pdf.description : ""
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        font.pixelSize: Appearance.px(11.5)
                                        font.weight: Font.Medium
                                        color: Appearance.secondaryText
                                    }
                                }

                                Item {
                                    Layout.preferredWidth: 8
                                }

                                CircleIconButton {
                                    objectName: "removeBackgroundButton"
                                    systemName: "xmark"
                                    color: Palette.dangerRed
                                    size: 26
                                    help: view.tr("pdf.remove.tooltip")
                                    enabled: !app.isProcessing
                                    onAction: view.removeBackground()
                                }
                            }
                        }
                    }
                }
            }
        }

        // The warnings; absent without any. Each card has a slot of its own in the stack: the
        // slot opens under the stack's spring while the card slides in through the slot's bottom
        // edge, and a card that leaves slides out through that edge before its slot closes. A
        // card shows only inside its slot, so it is never drawn over another card. A warning
        // whose count changes keeps its card, which takes the new text where it stands. When the
        // screen is too short for every card, the stack scrolls within the room it is given,
        // with its scroll bar in sight.
        Flickable {
            id: warningsArea
            objectName: "warnings"
            Layout.fillWidth: true
            Layout.preferredHeight: shownHeight
            // The cards that stay are never squeezed while the window has room: the documents
            // zone gives it up first.
            Layout.minimumHeight: Math.min(shownHeight, restingHeight)
            visible: restingHeight > 0 || stackHeight > 0.5
            clip: true
            contentWidth: width
            contentHeight: stackHeight
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            pixelAligned: true
            interactive: scrolls
            activeFocusOnTab: scrolls
            C.ScrollBar.vertical: warningsBar

            readonly property real spacing: 7
            // The height of the cards that stay, once every slot is open or closed: each card
            // as tall as its text wraps at the stack's width.
            // Read from the slots as they stand, so that it follows every card's height.
            readonly property real restingHeight: restingMeasure.height
            // The tallest card that stays: the least room the stack keeps while the documents
            // zone has more than two rows to give.
            readonly property real floorHeight: restingMeasure.tallest
            readonly property var restingMeasure: {
                let height = 0
                let tallest = 0
                let staying = 0
                const children = slots.children
                for (let i = 0; i < children.length; ++i) {
                    const slot = children[i]
                    if (slot.objectName === "warningSlot" && !slot.leaving) {
                        height += slot.card.implicitHeight
                        tallest = Math.max(tallest, slot.card.implicitHeight)
                        ++staying
                    }
                }
                return { height: staying > 0 ? height + spacing * (staying - 1) : 0, tallest: tallest }
            }
            // Every slot carries the spacing below its card; the last one's is not shown.
            readonly property real stackHeight: Math.max(0, slots.height - spacing)
            // The height the stack is shown at: all of it, unless the window is short.
            readonly property real shownHeight: view.warningsCut > 0
                ? Math.max(0, Math.min(stackHeight, restingHeight - view.warningsCut)) : stackHeight
            // Read from the heights the stack is given, not from its laid-out height, which
            // lags behind the cards' for a frame while they move.
            readonly property bool scrolls: view.warningsCut > 0 && stackHeight > restingHeight - view.warningsCut + 0.5
            // Every card in the stack, those on their way out included.
            readonly property int cardCount: warningRepeater.count

            // The cards of the current warnings, in order (not those on their way out).
            function cards() {
                const shown = []
                for (let i = 0; i < warningRepeater.count; ++i) {
                    const slot = warningRepeater.itemAt(i)
                    if (slot !== null && !slot.leaving)
                        shown.push(slot.card)
                }
                return shown
            }

            function scrollTo(y) {
                contentY = Math.max(0, Math.min(y, contentHeight - height))
            }

            // A stack that got shorter, or a view that got taller, leaves no empty room below
            // the last card.
            onContentHeightChanged: scrollTo(contentY)
            onHeightChanged: scrollTo(contentY)

            // The arrows go card by card: Down brings the next card cut by the bottom edge
            // whole into sight, Up the previous one cut by the top edge; a card taller than the
            // room shows from its top.
            function revealNext() {
                for (const card of cards()) {
                    const top = card.parent.y
                    const bottom = top + card.height
                    if (bottom > contentY + height + 0.5) {
                        scrollTo(card.height > height ? top : bottom - height)
                        return
                    }
                }
                scrollTo(contentHeight)
            }
            function revealPrevious() {
                const shown = cards()
                for (let i = shown.length - 1; i >= 0; --i) {
                    const top = shown[i].parent.y
                    if (top < contentY - 0.5) {
                        scrollTo(top)
                        return
                    }
                }
                scrollTo(0)
            }

            Keys.onUpPressed: revealPrevious()
            Keys.onDownPressed: revealNext()
            Keys.onPressed: (event) => {
                if (event.key === Qt.Key_PageUp)
                    scrollTo(contentY - height + 20)
                else if (event.key === Qt.Key_PageDown)
                    scrollTo(contentY + height - 20)
                else if (event.key === Qt.Key_Home)
                    scrollTo(0)
                else if (event.key === Qt.Key_End)
                    scrollTo(contentHeight)
                else
                    return
                event.accepted = true
            }

            Column {
                id: slots
                objectName: "warningSlots"
                width: warningsArea.width

                Repeater {
                    id: warningRepeater
                    model: warningModel

                    delegate: Item {
                        id: slot
                        objectName: "warningSlot"
                        width: slots.width
                        height: Math.max(0, openness * (card.height + warningsArea.spacing))
                        // Only while the card moves: at rest nothing is clipped.
                        clip: openness < 1 || card.away > 0

                        readonly property bool leaving: model.leaving
                        readonly property int serial: model.serial
                        readonly property Item card: card
                        // 0 closed, 1 as tall as its card and the spacing below it.
                        property real openness: 0
                        Behavior on openness { ResponseSpring { response: 0.35; dampingFraction: 0.8 } }

                        Component.onCompleted: {
                            openness = 1
                            arrival.start()
                        }
                        onLeavingChanged: {
                            if (leaving) {
                                arrival.stop()
                                departure.start()
                            }
                        }
                        // The slot has closed behind the card that left.
                        onOpennessChanged: {
                            if (leaving && !departure.running && openness <= 0.001)
                                view.dropLeavingWarning(serial)
                        }

                        PremiumWarningCard {
                            id: card
                            objectName: "warningCard"
                            width: slot.width
                            texte: model.texte
                            critique: model.critique
                            // 0 in place, 1 below the slot's bottom edge and transparent.
                            property real away: 1
                            opacity: 1 - away
                            transform: Translate { y: card.away * (card.height + warningsArea.spacing) }
                        }

                        NumberAnimation {
                            id: arrival
                            target: card
                            property: "away"
                            to: 0
                            duration: 320
                            easing.type: Easing.OutCubic
                        }
                        SequentialAnimation {
                            id: departure
                            NumberAnimation { target: card; property: "away"; to: 1; duration: 260; easing.type: Easing.InCubic }
                            ScriptAction { script: slot.openness = 0 }
                        }
                    }
                }
            }
        }

        // The footer.
        GlassGroup {
            id: footer
            Layout.fillWidth: true

            RowLayout {
                spacing: 12

                PremiumSecondaryButtonStyle {
                    id: clearButton
                    objectName: "clearButton"
                    text: view.tr("footer.clear")
                    tint: Palette.dangerRed
                    enabled: view.canClearAll
                    onClicked: app.requestClearAll()
                }

                Item {
                    Layout.fillWidth: true
                }

                // Replace, or the progress of a run; the one fades into the other.
                Item {
                    id: footerEnd
                    readonly property real targetWidth: app.isProcessing ? progressBlock.implicitWidth
                                                                         : replaceButton.implicitWidth
                    property real animatedWidth: targetWidth
                    Behavior on animatedWidth { ResponseSpring { response: 0.3; dampingFraction: 1.0 } }
                    Layout.preferredWidth: animatedWidth
                    Layout.preferredHeight: Math.max(replaceButton.implicitHeight, progressBlock.implicitHeight)

                    PremiumPrimaryButtonStyle {
                        id: replaceButton
                        objectName: "replaceButton"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        text: app.replaceButtonTitle
                        tint: Palette.accentIndigo
                        enabled: app.canReplace
                        visible: opacity > 0.001
                        opacity: app.isProcessing ? 0 : 1
                        Behavior on opacity { NumberAnimation { duration: 200 } }
                        onClicked: app.startReplacement()
                    }

                    RowLayout {
                        id: progressBlock
                        objectName: "progressBlock"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 11
                        visible: opacity > 0.001
                        opacity: app.isProcessing ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 200 } }

                        T.ProgressBar {
                            id: progressBar
                            objectName: "progressBar"
                            Layout.preferredWidth: 170
                            from: 0
                            to: 1
                            value: app.progress
                            implicitHeight: 6

                            background: Rectangle {
                                radius: 3
                                color: Appearance.faded(Appearance.systemGrey, 0.25)
                            }
                            contentItem: Item {
                                Rectangle {
                                    id: progressFill
                                    objectName: "progressFill"
                                    // The bar glides forward as documents are done, but never
                                    // sweeps back: a new run starts from an empty bar.
                                    readonly property real goal: progressBar.visualPosition * parent.width
                                    onGoalChanged: {
                                        if (goal < width) {
                                            advance.stop()
                                            width = goal
                                        } else {
                                            advance.to = goal
                                            advance.restart()
                                        }
                                    }
                                    height: parent.height
                                    radius: 3
                                    color: Palette.accentIndigo
                                    Component.onCompleted: width = goal

                                    NumberAnimation {
                                        id: advance
                                        target: progressFill
                                        property: "width"
                                        duration: 200
                                    }
                                }
                            }
                        }

                        Text {
                            id: progressCounter
                            objectName: "progressText"
                            // Wide enough for the largest count of the run, so the bar stays put.
                            Layout.preferredWidth: Math.max(implicitWidth, widest.advanceWidth)
                            text: view.progressText
                            textFormat: Text.PlainText
                            horizontalAlignment: Text.AlignRight
                            font.pixelSize: Appearance.px(12.5)
                            font.weight: Font.DemiBold
                            color: Appearance.secondaryText

                            TextMetrics {
                                id: widest
                                font: progressCounter.font
                                text: app.langueRevision >= 0
                                      ? app.format("footer.processing",
                                                   [app.totalToProcess, app.totalToProcess]).replace(/[0-9]/g, "0")
                                      : ""
                            }
                        }
                    }
                }
            }
        }

        CreditsTarnwick {
            id: credits
            objectName: "credits"
            Layout.alignment: Qt.AlignHCenter
        }
    }

    // The warnings' scroll bar, in the window's margin beside the cards so that it covers none
    // of them. It is in sight whenever the stack scrolls, and only then.
    C.ScrollBar {
        id: warningsBar
        objectName: "warningsScrollBar"
        policy: warningsArea.scrolls ? C.ScrollBar.AlwaysOn : C.ScrollBar.AlwaysOff
        x: stack.x + warningsArea.x + warningsArea.width + (stack.anchors.rightMargin - width) / 2
        y: stack.y + warningsArea.y
        height: warningsArea.height
        visible: warningsArea.visible && warningsArea.scrolls
    }

    // The sheets, in the order the model's requests are attached; a later one lies in front.
    SheetHost {
        id: pickerHost
        objectName: "pickerHost"
        anchors.fill: parent
        shown: app.attachmentChoice !== null
        key: app.attachmentChoice !== null ? app.attachmentChoice.id : null
        sheet: Component {
            AttachmentPickerSheet {
                objectName: "attachmentPicker"
                choix: app.attachmentChoice !== null ? app.attachmentChoice : view.currentChoice
            }
        }
        onDismissed: app.dismissAttachmentChoice()
    }

    SheetHost {
        id: restoreHost
        objectName: "restoreHost"
        anchors.fill: parent
        shown: app.restoreRequest !== null
        key: app.restoreRequest !== null ? app.restoreRequest.id : null
        sheet: Component { RestoreSheet {} }
        onDismissed: app.dismissRestoreRequest()
    }

    SheetHost {
        id: editorHost
        objectName: "editorHost"
        anchors.fill: parent
        shown: app.pdfEditRequest !== null
        key: app.pdfEditRequest !== null ? app.pdfEditRequest.id : null
        sheet: Component { PDFFieldEditorSheet {} }
        onDismissed: app.dismissPdfEditRequest()
    }

    SheetHost {
        id: resultsHost
        objectName: "resultsHost"
        anchors.fill: parent
        shown: app.showingResults
        key: true
        sheet: Component { ResultSummaryView {} }
        onDismissed: app.showingResults = false
    }

    SheetHost {
        id: helpHost
        objectName: "helpHost"
        anchors.fill: parent
        shown: app.afficheAide
        key: true
        sheet: Component { HelpSheet {} }
        onDismissed: app.afficheAide = false
    }

    SheetHost {
        id: settingsHost
        objectName: "settingsHost"
        anchors.fill: parent
        shown: app.afficheReglages
        key: true
        sheet: Component { SettingsSheet {} }
        onDismissed: app.afficheReglages = false
    }

    SheetHost {
        id: aboutHost
        objectName: "aboutHost"
        anchors.fill: parent
        shown: app.afficheAPropos
        key: true
        sheet: Component { AboutSheet {} }
        onDismissed: app.afficheAPropos = false
    }

    SheetHost {
        id: dialogHost
        objectName: "dialogHost"
        anchors.fill: parent
        shown: app.alerte !== null
        key: app.alerte !== null ? app.alerte.id : null
        sheet: Component { PremiumDialogSheet {} }
        onDismissed: app.dismissAlerte()
    }
}
