#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace palimor {

// The nine named colours of the application, sRGB, opaque.
// QtQuick has a Palette type of its own. In script expressions Qt 6.4 takes a
// C++ type name from the first import that has it, so a file reaches these
// colours when it imports Palimor.Components before QtQuick.
class Palette : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor backdropPale READ backdropPale CONSTANT)
    Q_PROPERTY(QColor accentIndigo READ accentIndigo CONSTANT)
    Q_PROPERTY(QColor accentBlue READ accentBlue CONSTANT)
    Q_PROPERTY(QColor infoBlue READ infoBlue CONSTANT)
    Q_PROPERTY(QColor selectionViolet READ selectionViolet CONSTANT)
    Q_PROPERTY(QColor successGreen READ successGreen CONSTANT)
    Q_PROPERTY(QColor warningOrange READ warningOrange CONSTANT)
    Q_PROPERTY(QColor dangerRed READ dangerRed CONSTANT)
    Q_PROPERTY(QColor watchAmber READ watchAmber CONSTANT)

public:
    using QObject::QObject;

    Q_INVOKABLE static QColor makeColor(double red, double green, double blue)
    {
        return QColor::fromRgbF(float(red), float(green), float(blue), 1.0f);
    }

    static QColor backdropPale() { return makeColor(0.96, 0.97, 1.00); }
    static QColor accentIndigo() { return makeColor(0.42, 0.36, 0.90); }
    static QColor accentBlue() { return makeColor(0.29, 0.56, 0.96); }
    // Same components as accentBlue, a separate name for another role.
    static QColor infoBlue() { return makeColor(0.29, 0.56, 0.96); }
    static QColor selectionViolet() { return makeColor(0.55, 0.36, 0.92); }
    static QColor successGreen() { return makeColor(0.20, 0.72, 0.47); }
    static QColor warningOrange() { return makeColor(0.96, 0.62, 0.15); }
    static QColor dangerRed() { return makeColor(0.91, 0.32, 0.35); }
    static QColor watchAmber() { return makeColor(0.95, 0.55, 0.18); }
};

} // namespace palimor
