#pragma once

#include "palimor/PDFGeometry.h"

#include <QByteArray>
#include <QImage>
#include <QString>

namespace palimor {

// The chosen replacement PDF.
struct BackgroundPDF {
    QString url;
    // The whole file, read once when chosen and given unchanged to every replacement.
    QByteArray data;
    PDFGeometry geometry;
    // The first page in 96 × 132 points; null when none could be made.
    QImage thumbnail;

    // The size of `data` for people, in the system's locale.
    QString sizeLabel() const;
};

} // namespace palimor
