import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Layouts

// The application's one dialog: an icon by the message's kind, its title and message, and
// either an OK button or Cancel beside an action button. It never hides itself: closing
// clears the model's request, and the action runs only after that.
FocusScope {
    id: sheet

    // The message shown: the model's request as it was when the sheet was made.
    property var dialogue: null
    // Becomes true once, when the sheet comes on screen; drives the icon's entrance.
    property bool apparu: false

    readonly property var kinds: [
        { symbol: "info.circle.fill", color: Palette.infoBlue },
        { symbol: "checkmark.seal.fill", color: Palette.successGreen },
        { symbol: "exclamationmark.triangle.fill", color: Palette.warningOrange },
        { symbol: "exclamationmark.octagon.fill", color: Palette.dangerRed },
        { symbol: "questionmark.circle.fill", color: Palette.selectionViolet }
    ]
    readonly property var kind: kinds[dialogue && dialogue.genre >= 0 && dialogue.genre < kinds.length
                                      ? dialogue.genre : 0]
    readonly property color kindColor: kind.color
    readonly property string kindSymbol: kind.symbol
    // An action label, even an empty one, gives the two-button form.
    readonly property bool confirmation: dialogue !== null && dialogue.libelleAction !== null
                                         && dialogue.libelleAction !== undefined

    function dismissDialog() {
        SheetsBridge.dismissAlert()
    }

    function runAction() {
        SheetsBridge.runAlertAction(dialogue ? dialogue.id : "")
    }

    function defaultAction() {
        if (confirmation)
            runAction()
        else
            dismissDialog()
    }

    implicitWidth: 400
    implicitHeight: column.implicitHeight + 48
    focus: true

    Keys.onReturnPressed: defaultAction()
    Keys.onEnterPressed: defaultAction()
    Keys.onEscapePressed: dismissDialog()

    Component.onCompleted: {
        if (dialogue === null)
            dialogue = SheetsBridge.alerte
        forceActiveFocus()
        // On the next turn, so that the change is animated from the first frame.
        Qt.callLater(() => sheet.apparu = true)
    }

    AuroraBackground {
        anchors.fill: parent
    }

    ColumnLayout {
        id: column
        x: 26
        y: 24
        width: sheet.width - 52
        spacing: 17

        Item {
            id: dialogIcon
            objectName: "dialogIcon"
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 78
            implicitHeight: 78

            // 0 before the entrance, 1 after; the scales and the opacity follow it.
            property real entrance: sheet.apparu ? 1 : 0
            Behavior on entrance { ResponseSpring { response: 0.42; dampingFraction: 0.62 } }

            scale: Appearance.mix(0.82, 1, entrance)
            opacity: Math.max(0, Math.min(1, entrance))

            Rectangle {
                objectName: "dialogHalo"
                anchors.centerIn: parent
                width: 78
                height: 78
                radius: 39
                color: Appearance.faded(sheet.kindColor, 0.13)
                scale: Appearance.mix(0.7, 1, dialogIcon.entrance)
            }

            Shadow {
                shape: disc
                shapeRadius: disc.radius
                shadowColor: Appearance.faded(sheet.kindColor, 0.45)
                blur: 13
                offsetY: 5
            }

            Rectangle {
                id: disc
                objectName: "dialogDisc"
                anchors.centerIn: parent
                width: 58
                height: 58
                radius: 29
                gradient: StandardGradient { color: sheet.kindColor }
            }

            Symbol {
                objectName: "dialogSymbol"
                anchors.centerIn: parent
                name: sheet.kindSymbol
                size: 25
                font.weight: Font.Bold
                color: "white"
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 7

            Text {
                objectName: "dialogTitle"
                Layout.fillWidth: true
                text: sheet.dialogue ? sheet.dialogue.titre : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 17
                font.weight: Font.Bold
                color: Appearance.primaryText
            }

            TextEdit {
                objectName: "dialogMessage"
                Layout.fillWidth: true
                text: sheet.dialogue ? sheet.dialogue.message : ""
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                horizontalAlignment: TextEdit.AlignHCenter
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                font.pixelSize: Appearance.px(12.5)
                font.weight: Font.Medium
                color: Appearance.faded(Appearance.primaryText, 0.72)
                selectionColor: Appearance.faded(Palette.accentIndigo, 0.35)
                selectedTextColor: Appearance.primaryText
            }
        }

        PremiumPrimaryButtonStyle {
            objectName: "okButton"
            Layout.alignment: Qt.AlignHCenter
            visible: !sheet.confirmation
            text: SheetsBridge.tr("common.ok")
            tint: sheet.kindColor
            onClicked: sheet.dismissDialog()
        }

        RowLayout {
            objectName: "confirmButtons"
            Layout.alignment: Qt.AlignHCenter
            visible: sheet.confirmation
            spacing: 10

            PremiumSecondaryButtonStyle {
                objectName: "cancelButton"
                text: SheetsBridge.tr("common.cancel")
                tint: Palette.infoBlue
                onClicked: sheet.dismissDialog()
            }

            PremiumPrimaryButtonStyle {
                objectName: "actionButton"
                text: sheet.dialogue && sheet.confirmation ? sheet.dialogue.libelleAction : ""
                tint: sheet.dialogue && sheet.dialogue.actionDestructive ? Palette.dangerRed : Palette.accentIndigo
                onClicked: sheet.runAction()
            }
        }
    }
}
