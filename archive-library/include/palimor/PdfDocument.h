#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QSize>

#include <memory>
#include <optional>

namespace palimor {

class PdfPage;

// A PDF opened from bytes or a file, for measuring and rendering pages.
class PdfDocument {
public:
    // Nothing when the bytes do not open as a PDF (empty, garbage, truncated, locked). The
    // document keeps a buffer of its own: bytes passed with std::move are kept, not copied.
    static std::unique_ptr<PdfDocument> fromData(QByteArray data);
    // The same from an open regular file, read as pages are asked for rather than held in
    // memory; the document opens the file again for itself, so `fd` stays the caller's.
    static std::unique_ptr<PdfDocument> fromFile(int fd);

    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    int pageCount() const;
    // The page at a zero-based index, or nothing when the index is out of range or the
    // page cannot be loaded.
    std::optional<PdfPage> page(int index) const;

    struct Impl;

private:
    explicit PdfDocument(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> d;
};

class PdfPage {
public:
    // Boxes in points, as stored in the page (rotation not applied).
    QRectF mediaBox() const;
    QRectF cropBox() const;
    // Rotation in degrees: 0, 90, 180 or 270.
    int rotation() const;

    // How lines thinner than a pixel come out: a full pixel wide at full strength, as the
    // renderer draws them by default, or shaded by how much of that pixel they cover, as
    // averaging a larger drawing down would show them.
    enum class ThinLines { full, shaded };

    // Draws the crop box, rotated as the page says, into a white image of exactly
    // width × height pixels (RGBX8888), each axis scaled on its own. A null image when
    // the size is not positive or rendering fails.
    QImage render(int width, int height, ThinLines thinLines = ThinLines::full) const;

private:
    friend class PdfDocument;
    PdfPage(std::shared_ptr<PdfDocument::Impl> doc, int index, QRectF media, QRectF crop, int rotation);

    std::shared_ptr<PdfDocument::Impl> m_doc;
    int m_index = 0;
    QRectF m_media;
    QRectF m_crop;
    int m_rotation = 0;
};

} // namespace palimor
