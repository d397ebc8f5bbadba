import QtQuick
import QtQuick.Templates as T

// A card around its content. This platform has no glass material, so every
// card takes the plain card look; tint and interactivity only apply to glass.
T.Control {
    id: glassCard

    property real cornerRadius: 14
    property var tint: null
    property real tintOpacity: 0
    property bool interactive: false

    default property Item content

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)

    contentItem: content
    background: PremiumCardModifier {
        cornerRadius: glassCard.cornerRadius
    }
}
