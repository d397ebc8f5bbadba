import Palimor.Components
import QtQuick
import QtQuick.Controls as C
import QtQuick.Layouts

// One document of the work list: its state as a coloured disc, its name and details, a pill
// for its state (or its running watch), its buttons, and a context menu with every document
// operation. Everything shown comes from the list's roles and the model.
Item {
    id: row

    required property string documentId
    required property string url
    required property string name
    required property string detailsLine
    required property string stateKind
    required property string stateLabel
    required property string stateSymbol
    required property string selectedAttachment
    required property bool backupPresent
    required property bool watched
    required property bool selected
    // An operation is changing the document: restoring it or opening its editor would overlap.
    required property bool busy

    // Tells the list that a click chose this row.
    signal clicked()

    readonly property bool failed: stateKind === "erreur" || stateKind === "echoue"
    readonly property bool hasBackground: selectedAttachment !== ""
    readonly property color stateColor: {
        switch (stateKind) {
        case "erreur":
        case "echoue":
            return Palette.warningOrange
        case "choixRequis":
        case "traitement":
            return Palette.selectionViolet
        case "reussi":
            return Palette.successGreen
        default:
            return Palette.accentBlue
        }
    }
    // The state badge: colour and symbol of its pill.
    readonly property color badgeColor: {
        switch (stateKind) {
        case "erreur":
        case "echoue":
            return Palette.warningOrange
        case "pret":
        case "reussi":
            return Palette.successGreen
        case "traitement":
        case "choixRequis":
            return Palette.selectionViolet
        default:
            return Palette.infoBlue
        }
    }
    readonly property string badgeSymbol: {
        switch (stateKind) {
        case "erreur":
        case "echoue":
            return "exclamationmark.triangle.fill"
        case "pret":
            return "checkmark"
        case "reussi":
            return "checkmark.seal.fill"
        default:
            return ""
        }
    }
    readonly property bool showsWatchPill: watched && (stateKind === "pret" || stateKind === "reussi")
    readonly property int reinjections: app.watchRevision >= 0 && watched ? app.reinjections(documentId) : 0
    readonly property string watchPillText: reinjections === 0 ? tr("watch.pill")
                                                               : tr("watch.pill") + " \u00B7 " + reinjections

    function tr(key) {
        return app.langueRevision >= 0 ? app.tr(key) : key
    }

    function selectRow() {
        app.selectOnly(documentId)
        row.clicked()
    }

    function removeRow() {
        app.removeDocument(documentId)
    }

    function revealInFinder() {
        app.revealInFileManager(documentId)
    }

    // Whether a point of the row lies on one of its own controls, which take the click.
    function onControl(point) {
        for (const control of [badge, actions]) {
            const local = control.mapFromItem(row, point.x, point.y)
            if (control.childAt(local.x, local.y) !== null)
                return true
        }
        return false
    }

    implicitHeight: content.implicitHeight + 22

    // The card and all it shows are drawn from a picture, redrawn only when they change.
    StillPicture {
        PremiumCardModifier {
            anchors.fill: parent
            cornerRadius: 14
        }

        RowLayout {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 11
            anchors.bottomMargin: 11
            spacing: 12

            Item {
                id: stateIcon
                objectName: "stateIcon"
                readonly property color color: row.stateColor
                readonly property string symbol: row.stateSymbol
                Layout.preferredWidth: 38
                Layout.preferredHeight: 38

                Shadow {
                    shape: disc
                    shapeRadius: disc.radius
                    shadowColor: Appearance.faded(row.stateColor, 0.4)
                    blur: 6
                    offsetY: 2
                }

                Rectangle {
                    id: disc
                    anchors.fill: parent
                    radius: width / 2
                    gradient: StandardGradient { color: row.stateColor }
                }

                Symbol {
                    anchors.centerIn: parent
                    name: row.stateSymbol
                    size: 15
                    font.weight: Font.Bold
                    color: "white"
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                spacing: 3

                Text {
                    id: nameText
                    objectName: "nameText"
                    Layout.fillWidth: true
                    text: row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.pixelSize: Appearance.px(13.5)
                    font.weight: Font.DemiBold
                    color: Appearance.primaryText

                    HoverHandler { id: nameHover }
                    C.ToolTip.text: row.url
                    C.ToolTip.visible: nameHover.hovered
                    C.ToolTip.delay: 700
                }

                Text {
                    id: detailsText
                    objectName: "detailsText"
                    Layout.fillWidth: true
                    text: row.detailsLine
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Appearance.px(11.5)
                    font.weight: Font.Medium
                    color: row.failed ? Palette.warningOrange : Appearance.secondaryText

                    HoverHandler { id: detailsHover }
                    C.ToolTip.text: row.detailsLine
                    C.ToolTip.visible: detailsHover.hovered
                    C.ToolTip.delay: 700
                }
            }

            Item {
                Layout.preferredWidth: 8
            }

            Item {
                id: badge
                implicitWidth: watchPill.visible ? watchPill.implicitWidth
                             : chooseButton.visible ? chooseButton.implicitWidth : statePill.implicitWidth
                implicitHeight: watchPill.visible ? watchPill.implicitHeight
                              : chooseButton.visible ? chooseButton.implicitHeight : statePill.implicitHeight

                StatusPill {
                    id: watchPill
                    objectName: "watchPill"
                    anchors.centerIn: parent
                    visible: row.showsWatchPill
                    texte: row.watchPillText
                    couleur: Palette.watchAmber
                    symbole: "arrow.triangle.2.circlepath"
                }

                PremiumSecondaryButtonStyle {
                    id: chooseButton
                    objectName: "chooseBackgroundButton"
                    anchors.centerIn: parent
                    visible: !row.showsWatchPill && row.stateKind === "choixRequis"
                    text: row.stateLabel
                    tint: Palette.selectionViolet
                    onClicked: app.requestAttachmentChoice(row.documentId)
                }

                StatusPill {
                    id: statePill
                    objectName: "statePill"
                    anchors.centerIn: parent
                    visible: !row.showsWatchPill && row.stateKind !== "choixRequis"
                    texte: row.stateLabel
                    couleur: row.badgeColor
                    symbole: row.badgeSymbol
                }
            }

            RowLayout {
                id: actions
                spacing: 7

                CircleIconButton {
                    objectName: "watchButton"
                    visible: row.hasBackground
                    systemName: row.watched ? "arrow.triangle.2.circlepath" : "arrow.up.forward.app"
                    color: Palette.watchAmber
                    size: 26
                    help: row.tr(row.watched ? "row.stopsurveillance" : "row.ouvrirpdf")
                    enabled: !app.isProcessing && (row.watched || !row.busy)
                    onAction: app.openAndWatchBackgroundPDF(row.documentId)
                }

                CircleIconButton {
                    objectName: "editButton"
                    visible: row.hasBackground
                    systemName: "pencil"
                    color: Palette.selectionViolet
                    size: 26
                    help: row.tr("row.corriger")
                    enabled: !app.isProcessing && !row.busy
                    onAction: app.editBackgroundPDF(row.documentId)
                }

                CircleIconButton {
                    objectName: "restoreButton"
                    visible: row.backupPresent
                    systemName: "arrow.uturn.backward"
                    color: Palette.infoBlue
                    size: 26
                    help: row.tr("row.restaurer")
                    enabled: !row.busy
                    onAction: app.requestRestore(row.documentId)
                }

                CircleIconButton {
                    objectName: "removeButton"
                    systemName: "xmark"
                    color: Palette.dangerRed
                    size: 26
                    help: row.tr("row.retirer")
                    enabled: !app.isProcessing
                    onAction: row.removeRow()
                }
            }
        }

        Rectangle {
            objectName: "selectionRing"
            anchors.fill: parent
            radius: 14
            color: "transparent"
            border.width: 2
            border.color: row.selected ? Appearance.faded(Palette.selectionViolet, 0.85) : "transparent"
        }
    }

    HandCursorModifier {}

    TapHandler {
        enabled: Modality.reaches(row)
        onTapped: (eventPoint) => {
            if (!row.onControl(eventPoint.position))
                row.selectRow()
        }
    }

    TapHandler {
        enabled: Modality.reaches(row)
        acceptedButtons: Qt.RightButton
        onTapped: contextMenu.popup()
    }

    FittedMenu {
        id: contextMenu
        objectName: "rowContextMenu"

        MenuItem {
            objectName: "menuCorriger"
            titre: row.tr("row.corriger")
            icone: "pencil.line"
            couleur: Palette.selectionViolet
            enabled: !row.busy
            onChosen: app.editBackgroundPDF(row.documentId)
        }
        MenuItem {
            objectName: "menuSurveiller"
            titre: row.tr(row.watched ? "row.stopsurveillance" : "row.ouvrirpdf")
            icone: "arrow.up.forward.app"
            couleur: Palette.watchAmber
            enabled: row.watched || !row.busy
            onChosen: app.openAndWatchBackgroundPDF(row.documentId)
        }
        MenuItem {
            objectName: "menuExtraire"
            titre: row.tr("row.extraire")
            icone: "square.and.arrow.up"
            couleur: Palette.infoBlue
            onChosen: app.extractBackgroundPDF(row.documentId)
        }
        C.MenuSeparator {}
        MenuItem {
            objectName: "menuReveler"
            titre: row.tr("row.reveler")
            icone: "folder"
            couleur: Palette.infoBlue
            onChosen: row.revealInFinder()
        }
        MenuItem {
            objectName: "menuRestaurer"
            titre: row.tr("row.restaurer")
            icone: "arrow.uturn.backward"
            couleur: Palette.selectionViolet
            enabled: !row.busy
            onChosen: app.requestRestore(row.documentId)
        }
        C.MenuSeparator {}
        MenuItem {
            objectName: "menuRetirer"
            titre: row.tr("row.retirer")
            icone: "trash"
            couleur: Palette.dangerRed
            onChosen: row.removeRow()
        }
    }
}
