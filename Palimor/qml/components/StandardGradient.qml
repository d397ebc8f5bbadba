import QtQuick

// The gentle vertical gradient of one colour used by every filled circle and
// capsule: slightly lighter at the top, the colour itself at the bottom.
Gradient {
    id: gradient
    property color color: "transparent"

    GradientStop { position: 0; color: Appearance.gradientTop(gradient.color) }
    GradientStop { position: 1; color: gradient.color }
}
