import Palimor.Components
import Palimor.Sheets
import QtQuick
import QtQuick.Controls

// The editable place of one form field over its page. The page shows the field as the
// document draws it; a text field being edited is covered by an editor, check boxes and
// radio buttons switch on a click, and a choice opens its list.
Item {
    id: overlay

    property var field: ({})
    property PdfFormDocument document: null
    property int page: 0
    property real pixelsPerPoint: 1

    readonly property string kind: field.kind || ""
    readonly property bool editable: !field.readOnly
    // The field as the document holds it now, read again after every change.
    readonly property var current: document && document.revision >= 0 ? document.field(page, field.id) : field
    readonly property bool editing: editorLoader.item !== null && editorLoader.item.activeFocus
    readonly property alias popup: choicePopup
    readonly property real fontPixels: field.fontSize > 0 ? field.fontSize * pixelsPerPoint
                                                          : Math.max(6, height * (field.multiline ? 0.16 : 0.62))

    objectName: "field:" + (field.name || "")
    x: field.x * parent.width
    y: field.y * parent.height
    width: field.width * parent.width
    height: field.height * parent.height

    HoverHandler {
        id: hover
        enabled: overlay.editable && Modality.reaches(overlay)
        cursorShape: overlay.kind === "text" ? Qt.IBeamCursor : Qt.PointingHandCursor
    }

    Rectangle {
        anchors.fill: parent
        color: overlay.editing ? "white"
                               : Appearance.faded(Palette.accentBlue, hover.hovered ? 0.16 : 0)
        border.width: overlay.editing || hover.hovered ? 1.5 : 0
        border.color: Palette.accentBlue
        visible: overlay.editing || hover.hovered
    }

    Loader {
        id: editorLoader
        anchors.fill: parent
        active: overlay.editable && overlay.kind === "text"
        sourceComponent: overlay.field.multiline ? multiLineEditor : singleLineEditor
    }

    Component {
        id: singleLineEditor

        TextInput {
            id: input
            objectName: "fieldEditor"
            leftPadding: 2 * overlay.pixelsPerPoint
            rightPadding: leftPadding
            verticalAlignment: TextInput.AlignVCenter
            horizontalAlignment: overlay.field.alignment & Qt.AlignRight ? TextInput.AlignRight
                               : overlay.field.alignment & Qt.AlignHCenter ? TextInput.AlignHCenter
                               : TextInput.AlignLeft
            clip: true
            font.pixelSize: overlay.fontPixels
            color: "black"
            selectionColor: Appearance.faded(Palette.accentBlue, 0.4)
            selectedTextColor: "black"
            selectByMouse: true
            echoMode: overlay.field.password ? TextInput.Password : TextInput.Normal
            maximumLength: overlay.field.maxLength > 0 ? overlay.field.maxLength : 32767
            // Only visible while editing: the page itself shows the field otherwise.
            opacity: activeFocus ? 1 : 0

            onActiveFocusChanged: {
                if (activeFocus)
                    text = overlay.current.text || ""
            }
            onTextEdited: overlay.document.setText(overlay.page, overlay.field.id, text)
            Keys.onReturnPressed: focus = false
            Keys.onEnterPressed: focus = false
            Keys.onEscapePressed: focus = false
        }
    }

    Component {
        id: multiLineEditor

        TextEdit {
            objectName: "fieldEditor"
            padding: 2 * overlay.pixelsPerPoint
            wrapMode: TextEdit.Wrap
            clip: true
            font.pixelSize: overlay.fontPixels
            color: "black"
            selectionColor: Appearance.faded(Palette.accentBlue, 0.4)
            selectedTextColor: "black"
            selectByMouse: true
            opacity: activeFocus ? 1 : 0

            onActiveFocusChanged: {
                if (activeFocus)
                    text = overlay.current.text || ""
            }
            onTextChanged: {
                if (activeFocus)
                    overlay.document.setText(overlay.page, overlay.field.id, text)
            }
            Keys.onEscapePressed: focus = false
        }
    }

    TapHandler {
        enabled: overlay.editable && (overlay.kind === "check" || overlay.kind === "radio")
                 && Modality.reaches(overlay)
        onTapped: {
            // A radio button is switched off by choosing another one of its group.
            const checked = overlay.kind === "radio" ? true : !overlay.current.checked
            overlay.document.setChecked(overlay.page, overlay.field.id, checked)
        }
    }

    TapHandler {
        enabled: overlay.editable && overlay.kind === "choice" && Modality.reaches(overlay)
        onTapped: choicePopup.open()
    }

    Popup {
        id: choicePopup
        objectName: "choicePopup"
        y: overlay.height + 2
        width: Math.max(overlay.width, 140)
        padding: 4
        modal: false
        focus: true

        background: Rectangle {
            radius: 8
            color: Appearance.dark ? Qt.rgba(0.17, 0.17, 0.19, 1) : "white"
            border.width: 1
            border.color: Appearance.faded(Appearance.primaryText, 0.15)
        }

        contentItem: ListView {
            implicitHeight: contentHeight
            interactive: contentHeight > height
            clip: true
            model: overlay.field.choices || []

            delegate: Rectangle {
                id: choiceRow
                required property string modelData
                required property int index
                readonly property bool chosen: (overlay.current.current || []).indexOf(index) >= 0

                objectName: "choice:" + modelData
                width: ListView.view.width
                height: 26
                radius: 5
                color: choiceHover.hovered ? Appearance.faded(Palette.accentBlue, 0.16) : "transparent"

                Symbol {
                    id: chosenMark
                    anchors.left: parent.left
                    anchors.leftMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: 14
                    name: choiceRow.chosen ? "checkmark" : ""
                    size: 11
                    color: Palette.accentBlue
                }

                Text {
                    anchors.left: chosenMark.right
                    anchors.leftMargin: 6
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    text: choiceRow.modelData
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: Appearance.primaryText
                }

                HoverHandler { id: choiceHover }
                TapHandler {
                    onTapped: {
                        overlay.document.setCurrentChoice(overlay.page, overlay.field.id, choiceRow.index)
                        choicePopup.close()
                    }
                }
            }
        }
    }
}
