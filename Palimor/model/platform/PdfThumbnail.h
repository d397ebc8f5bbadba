#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace palimor {

class PdfDocument;

// The first page of a PDF scaled to fit an image of `size` pixels, centred on a transparent
// ground. Null when the bytes do not open as a PDF, the first page cannot be had, or nothing
// could be drawn; callers simply show no thumbnail then.
QImage firstPageThumbnail(const QByteArray& pdf, const QSize& size);
// The same for a document already open; null for no document.
QImage firstPageThumbnail(const PdfDocument* document, const QSize& size);

} // namespace palimor
