import QtQuick
import QtQuick.Templates as T

// Groups views that would share one glass container. Without glass there is
// nothing to merge, so the content is laid out exactly as on its own;
// `spacing` is kept for the callers' sake and not used.
T.Control {
    default property Item content

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    contentItem: content
}
