#include "PdfThumbnail.h"

#include "PdfForms.h"

#include <poppler-qt6.h>

#include <QPainter>

#include <algorithm>

namespace palimor {

QImage firstPageThumbnail(const QByteArray& pdf, const QSize& size)
{
    if (size.isEmpty())
        return QImage();
    const std::shared_ptr<Poppler::Document> document = openPdfDocument(pdf);
    if (!document)
        return QImage();
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return QImage();
    const QSizeF points = page->pageSizeF();
    if (points.width() <= 0 || points.height() <= 0)
        return QImage();

    const double scale = std::min(size.width() / points.width(), size.height() / points.height());
    const QImage rendered = page->renderToImage(72.0 * scale, 72.0 * scale);
    if (rendered.isNull())
        return QImage();

    QImage thumbnail(size, QImage::Format_ARGB32_Premultiplied);
    thumbnail.fill(Qt::transparent);
    QPainter painter(&thumbnail);
    const QImage fitted = rendered.size().boundedTo(size) == rendered.size()
        ? rendered
        : rendered.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    painter.drawImage((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2, fitted);
    painter.end();
    return thumbnail;
}

} // namespace palimor
