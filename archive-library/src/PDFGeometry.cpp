/*
 * Records a PDF's page count and page sizes, names the paper format of its first page, and
 * compares two geometries before a replacement. fromData and fromDocument build a geometry from a
 * PdfDocument. formatLabel matches the first page against a fixed table of sizes in points, within
 * a tolerance. compared finds the largest width or height difference over the pages both
 * geometries have, and GeometryComparison uses that difference and the two page counts to decide
 * whether to ask for confirmation.
 */
#include "palimor/PDFGeometry.h"

#include "palimor/PdfDocument.h"

#include <algorithm>
#include <cmath>

namespace palimor {

namespace {

// Sizes are in points with the short side first, so one entry matches both portrait and landscape
// pages.
struct PaperFormat {
    QString name;
    double shortSide;
    double longSide;
};

// Built on first use and kept for the life of the process.
const QList<PaperFormat>& paperFormats()
{
    static const QList<PaperFormat> formats = {
        {QStringLiteral("A3"), 841.89, 1190.55},
        {QStringLiteral("A4"), 595.28, 841.89},
        {QStringLiteral("A5"), 419.53, 595.28},
        {QStringLiteral("Letter"), 612.0, 792.0},
        {QStringLiteral("Legal"), 612.0, 1008.0},
    };
    return formats;
}

// In points, about 2 mm either way of a table size.
constexpr double formatTolerance = 6.0;

QString wholePoints(double value)
{
    // std::round takes halves away from zero; adding 0.0 turns a rounded -0 into 0.
    return QString::number(std::round(value) + 0.0, 'f', 0);
}

} // namespace

bool GeometryComparison::pagesConcordent() const
{
    return pagesActuelles == pagesNouvelles;
}

bool GeometryComparison::dimensionsConcordent() const
{
    // This uses PDFGeometry::tolerance, not formatTolerance.
    return ecartDimensionMax <= PDFGeometry::tolerance;
}

bool GeometryComparison::demandeConfirmation() const
{
    // Confirmation is asked when the page counts differ or any page both documents have differs by
    // more than the tolerance.
    return !(dimensionsConcordent() && pagesConcordent());
}

std::optional<PDFGeometry> PDFGeometry::fromData(QByteArray data)
{
    return fromDocument(PdfDocument::fromData(std::move(data)).get());
}

std::optional<PDFGeometry> PDFGeometry::fromDocument(const PdfDocument* document)
{
    if (!document)
        return std::nullopt;
    PDFGeometry geometry;
    // pageCount is the document's own count, but a page that cannot be fetched is skipped.
    // pageSizes can therefore be shorter than pageCount, and the sizes after a skipped page move
    // down to earlier indices.
    geometry.pageCount = document->pageCount();
    for (int i = 0; i < geometry.pageCount; ++i) {
        if (const auto page = document->page(i))
            geometry.pageSizes.append(page->mediaBox().size());
    }
    return geometry;
}

std::optional<QSizeF> PDFGeometry::firstPageSize() const
{
    if (pageSizes.isEmpty())
        return std::nullopt;
    return pageSizes.first();
}

QString PDFGeometry::formatLabel() const
{
    const auto first = firstPageSize();
    if (!first)
        return QStringLiteral("\u2014");
    const double w = first->width();
    const double h = first->height();
    const double shortSide = std::min(w, h);
    const double longSide = std::max(w, h);
    // The first match in table order wins. A 842 × 595 page has short side 595 and long side 842,
    // so it gives "A4 paysage"; a square page counts as portrait.
    for (const PaperFormat& format : paperFormats()) {
        if (std::abs(format.shortSide - shortSide) <= formatTolerance
            && std::abs(format.longSide - longSide) <= formatTolerance) {
            return format.name
                + (w <= h ? QStringLiteral(" portrait") : QStringLiteral(" paysage"));
        }
    }
    // With no match, the label is the rounded width and height: 600.4 × 900.6 gives "600 × 901
    // pt".
    return wholePoints(w) + QStringLiteral(" \u00d7 ") + wholePoints(h) + QStringLiteral(" pt");
}

GeometryComparison PDFGeometry::compared(const PDFGeometry& toReplacement) const
{
    GeometryComparison comparison;
    comparison.pagesActuelles = pageCount;
    comparison.pagesNouvelles = toReplacement.pageCount;
    // Pages beyond the shorter list are not measured; a difference in page count is caught by
    // pagesConcordent instead.
    const qsizetype common = std::min(pageSizes.size(), toReplacement.pageSizes.size());
    // With no pages in common, the difference stays 0.
    double largest = 0.0;
    for (qsizetype i = 0; i < common; ++i) {
        const QSizeF& current = pageSizes.at(i);
        const QSizeF& replacement = toReplacement.pageSizes.at(i);
        largest = std::max(largest, std::abs(current.width() - replacement.width()));
        largest = std::max(largest, std::abs(current.height() - replacement.height()));
    }
    comparison.ecartDimensionMax = largest;
    return comparison;
}

bool PDFGeometry::operator==(const PDFGeometry& other) const
{
    // Exact comparison: QSizeF's own == is fuzzy.
    return pageCount == other.pageCount
        && std::equal(pageSizes.begin(), pageSizes.end(), other.pageSizes.begin(),
                      other.pageSizes.end(), [](const QSizeF& a, const QSizeF& b) {
                          // The four-iterator std::equal returns false when the two lists differ
                          // in length.
                          return a.width() == b.width() && a.height() == b.height();
                      });
}

} // namespace palimor
