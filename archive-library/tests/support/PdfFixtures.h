#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QRectF>
#include <QSizeF>

// Small PDFs built in code for the tests.
namespace palimor::PdfFixtures {

// A PDF as Qt's own writer makes it (compressed streams, real drawing): one page per size,
// in points, each with a small black mark in its top-left corner. QPdfWriter stores whole
// points only, so give whole-number sizes; use makeRawPdf for fractional ones. Needs a
// QGuiApplication. An empty list gives a PDF without pages (hand-written).
QByteArray makePdf(const QList<QSizeF>& pageSizesInPoints);

// A rectangle of the page's user space (origin bottom left, y up), filled opaque.
struct Fill {
    QRectF rect;
    QColor color;
};

struct Page {
    QRectF mediaBox = {};
    QRectF cropBox = {}; // a null rectangle writes no /CropBox (the crop box is then the media box)
    int rotate = 0;      // written as /Rotate when not 0
    QList<Fill> fills = {};
    bool broken = false; // the page tree points at an object that is not a page
    QByteArray drawing = {}; // further content as PDF operators, drawn after the fills
};

// A PDF of these objects, numbered from 1, with its cross-reference table and a trailer naming
// `root` as the catalogue (and `extraTrailer`, written as it is, after it).
QByteArray assemblePdf(const QList<QByteArray>& objects, int root = 1, const QByteArray& extraTrailer = {});

// A hand-written, uncompressed PDF with a correct cross-reference table, for what QPdfWriter
// cannot make: fractional sizes, /Rotate, crop boxes, boxes away from the origin, broken
// pages, and no page at all (empty list).
QByteArray makeRawPdf(const QList<Page>& pages);

// Pages of the given sizes (media box at the origin), nothing drawn.
QByteArray makeBlankPdf(const QList<QSizeF>& pageSizesInPoints);

// The four quarters of `rect`, as seen unrotated: top-left red, top-right green,
// bottom-left blue, bottom-right yellow.
QList<Fill> quadrants(const QRectF& rect);

// A well-formed one-page PDF encrypted with a user password that is not known: it parses,
// but cannot be opened without the password.
QByteArray makeLockedPdf();

} // namespace palimor::PdfFixtures
