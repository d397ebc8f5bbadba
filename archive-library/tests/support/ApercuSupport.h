#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

// Helpers for the preview-reference tests.
namespace palimor::ApercuSupport {

// Whether files in the folder can carry "user." extended attributes.
bool filesystemHasUserAttributes(const QString& folder);

// The red, green and blue bytes of a pixel buffer, the fourth byte of each pixel left out.
QByteArray colourBytes(const QByteArray& buffer);

// A two-page form of 300 × 400 points: on page 1 thin rules (thinner than a pixel once a preview
// of it is reduced), grey boxes and a coloured band across the top; the variant (0 or 1) moves
// all of it and turns the band from blue to red. Page 2 is blank.
QByteArray ruledFormPdf(int variant);

// The colour of the band of ruledFormPdf's variant, and the band's place as a fraction of the page
// (x and y from the top left, 0 to 1).
QColor bandColour(int variant);
QRectF bandOnPage(int variant);

// The first page of `pdf` with handwriting over it, as GoodNotes stores its preview (JPEG):
// thin blue lines, a black ellipse, and a broad stroke of `inkColour` over inkOnPage.
QByteArray handwrittenPreview(const QByteArray& pdf, QSize size);
inline const QColor inkColour(0, 150, 0);
// Where the broad stroke lies, as a fraction of the page; it crosses both variants' bands.
QRectF inkOnPage();

// PNGs of `image` as this system writes them, damaged inside their image data with every
// chunk's checksum right, so that only a decoder sees it: data that does not inflate, and data
// that ends a row early (the header claims one row more than the data holds).
QByteArray pngThatDoesNotInflate(const QImage& image);
QByteArray pngWithRowsMissing(const QImage& image);
// A PNG of `image` as this system writes it whose image data inflates whole, every chunk's
// checksum right, but ends with a check value that is not the data's.
QByteArray pngWithAWrongCheckValue(const QImage& image);
// A sound PNG of `image` as this system writes it, with one more image-data chunk, empty, after
// the end of its data (as some writers leave one).
QByteArray pngWithAnEmptyDataChunkAfter(const QImage& image);
// A PNG of `image` of the same kind, its rows stored rather than compressed, with one byte of a
// row changed and its chunk's checksum left as it was: the data still inflates, to a picture a
// little off.
QByteArray pngWithAByteChanged(const QImage& image);

// Whether each of red, green and blue is within `tolerance` levels of the expected colour's.
bool coloursNear(const QColor& seen, const QColor& expected, int tolerance);

// How far two pictures of the same size are apart.
struct PixelDifference {
    double mean = 0;     // over all colour channels, in levels
    double farShare = 0; // pixels with a channel more than 48 levels off
};
PixelDifference difference(const QImage& a, const QImage& b);

// The pixels of `image` that lie wholly inside `fraction` of it (fractions of its width and
// height), one pixel in from that area's edges.
QList<QPoint> pixelsWellInside(const QImage& image, const QRectF& fraction);

} // namespace palimor::ApercuSupport
