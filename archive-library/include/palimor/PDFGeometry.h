#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace palimor {

class PdfDocument;

// Comparison of a document's current background with a replacement PDF.
struct GeometryComparison {
    int pagesActuelles = 0;
    int pagesNouvelles = 0;
    double ecartDimensionMax = 0.0;

    bool pagesConcordent() const;
    bool dimensionsConcordent() const;
    bool demandeConfirmation() const;

    bool operator==(const GeometryComparison&) const = default;
};

// Page count and media-box size of each page that could be read (rotation not applied).
struct PDFGeometry {
    int pageCount = 0;
    QList<QSizeF> pageSizes;

    // Largest page-size difference, in points, that still counts as the same dimensions.
    static constexpr double tolerance = 2.0;

    // Nothing when the bytes do not open as a PDF.
    static std::optional<PDFGeometry> fromData(QByteArray data);
    // The geometry of a document already open; nothing for no document.
    static std::optional<PDFGeometry> fromDocument(const PdfDocument* document);

    std::optional<QSizeF> firstPageSize() const;
    // "A4 portrait", "Letter paysage", "600 × 800 pt", or "—" without pages.
    QString formatLabel() const;
    GeometryComparison compared(const PDFGeometry& toReplacement) const;

    bool operator==(const PDFGeometry& other) const;
};

} // namespace palimor
