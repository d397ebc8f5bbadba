pragma Singleton
import QtQml

// The one mapping from the interface's symbol names to glyphs of the Material
// Icons font (ligature names). A name missing here draws nothing.
QtObject {
    readonly property string fontFamily: "Material Icons"

    readonly property var glyphs: ({
        "arrow.triangle.2.circlepath": "sync",
        "arrow.up.forward.app": "open_in_new",
        "arrow.uturn.backward": "undo",
        "checkmark": "check",
        "checkmark.circle": "check_circle_outline",
        "checkmark.circle.fill": "check_circle",
        "checkmark.seal.fill": "verified",
        "clock": "schedule",
        "doc.badge.plus": "note_add",
        "doc.on.doc.fill": "file_copy",
        "doc.richtext": "article",
        "doc.richtext.fill": "article",
        "doc.text.fill": "description",
        "exclamationmark": "priority_high",
        "exclamationmark.octagon.fill": "report",
        "exclamationmark.triangle.fill": "warning",
        "folder": "folder",
        "gearshape": "settings",
        "gearshape.fill": "settings",
        "globe": "language",
        "hourglass": "hourglass_empty",
        "info.circle": "info_outline",
        "info.circle.fill": "info",
        "magnifyingglass": "search",
        "pencil": "edit",
        "pencil.line": "drive_file_rename_outline",
        "photo": "photo",
        "questionmark": "question_mark",
        "questionmark.circle": "help_outline",
        "questionmark.circle.fill": "help",
        "ruler.fill": "straighten",
        "shield.fill": "shield",
        "square.and.arrow.up": "ios_share",
        "square.and.pencil": "edit_note",
        "square.stack.3d.up.fill": "layers",
        "trash": "delete",
        "xmark": "close"
    })

    function glyph(name) {
        return glyphs.hasOwnProperty(name) ? glyphs[name] : ""
    }
}
