#include "PdfThumbnail.h"

#include "palimor/PdfDocument.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace palimor {

namespace {

// `rect`, given in the unrotated page's image coordinates (x right, y down) within a page of
// `page` size, as it lies once the page is turned clockwise by `rotation` degrees.
QRectF rotated(const QRectF& rect, const QSizeF& page, int rotation)
{
    switch (rotation) {
    case 90:
        return QRectF(page.height() - rect.bottom(), rect.left(), rect.height(), rect.width());
    case 180:
        return QRectF(page.width() - rect.right(), page.height() - rect.bottom(), rect.width(), rect.height());
    case 270:
        return QRectF(rect.top(), page.width() - rect.right(), rect.height(), rect.width());
    default:
        return rect;
    }
}

} // namespace

QImage firstPageThumbnail(const QByteArray& pdf, const QSize& size)
{
    if (size.isEmpty())
        return QImage();
    return firstPageThumbnail(PdfDocument::fromData(pdf).get(), size);
}

QImage firstPageThumbnail(const PdfDocument* document, const QSize& size)
{
    if (size.isEmpty() || !document)
        return QImage();
    const std::optional<PdfPage> page = document->page(0);
    if (!page)
        return QImage();

    // The thumbnail shows the whole media box. The renderer draws only the crop box (which
    // never reaches beyond the media box), so the media box is laid down as blank paper and
    // the crop box drawn into its place on it.
    const QRectF media = page->mediaBox().normalized();
    if (!(media.width() > 0) || !(media.height() > 0))
        return QImage();
    QRectF crop = page->cropBox().normalized().intersected(media);
    if (crop.isEmpty())
        crop = media;
    const int rotation = page->rotation();
    const bool quarterTurn = rotation % 180 != 0;
    const QSizeF shown = quarterTurn ? media.size().transposed() : media.size();

    const double scale = std::min(size.width() / shown.width(), size.height() / shown.height());
    const QSizeF paperSize = shown * scale;
    const QPointF origin((size.width() - paperSize.width()) / 2, (size.height() - paperSize.height()) / 2);
    // The crop box within the media box: PDF space has its origin at the bottom left.
    const QRectF cropInPage(crop.left() - media.left(), media.bottom() - crop.bottom(), crop.width(), crop.height());
    const QRectF cropShown = rotated(cropInPage, media.size(), rotation);
    const QRectF target(origin + cropShown.topLeft() * scale, cropShown.size() * scale);

    const QRect pixels = target.toAlignedRect().intersected(QRect(QPoint(0, 0), size));
    if (pixels.isEmpty())
        return QImage();
    const QImage rendered = page->render(pixels.width(), pixels.height());
    if (rendered.isNull())
        return QImage();

    QImage thumbnail(size, QImage::Format_ARGB32_Premultiplied);
    thumbnail.fill(Qt::transparent);
    QPainter painter(&thumbnail);
    painter.fillRect(QRectF(origin, paperSize), Qt::white);
    painter.drawImage(pixels.topLeft(), rendered);
    painter.end();
    return thumbnail;
}

} // namespace palimor
