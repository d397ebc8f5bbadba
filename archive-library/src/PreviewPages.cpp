// Pages and pixels: a background's first page measured and drawn, pictures turned into pixel
// buffers, the check that a rendering is what a preview was drawn over, and PNG encoding of a
// rendering.

#include "palimor/ApercuFinder.h"

#include "palimor/PdfDocument.h"
#include "EncodedImages.h"
#include "PngEncoding.h"
#include "PreviewPages.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace palimor::ApercuFinder {

namespace {

// The first page's width and height in points as shown: the crop box, with width and height
// exchanged for a page turned by 90 or 270 degrees.
QSizeF shownPageSize(const PdfPage& page)
{
    const QRectF box = page.cropBox();
    const bool turned = page.rotation() % 180 != 0;
    return turned ? QSizeF(box.height(), box.width()) : QSizeF(box.width(), box.height());
}

std::optional<PdfPage> firstPage(const PdfDocument* document)
{
    if (!document)
        return std::nullopt;
    return document->page(0);
}

int luminance(const uchar* pixel)
{
    return 299 * pixel[0] + 587 * pixel[1] + 114 * pixel[2];
}

} // namespace

bool firstPageAspectMatches(const PdfDocument* document, int width, int height)
{
    const std::optional<PdfPage> page = firstPage(document);
    if (!page)
        return false;
    const QSizeF size = shownPageSize(*page);
    if (!(size.width() > 0) || !(size.height() > 0) || height <= 0)
        return false;
    const double r = double(width) / double(height);
    const double p = size.width() / size.height();
    return std::abs(r - p) / p <= 0.03;
}

QImage renderFirstPageOf(const PdfDocument* document, int width, int height, PdfPage::ThinLines thinLines)
{
    const std::optional<PdfPage> page = firstPage(document);
    if (!page)
        return {};
    // The renderer gives nothing for a size that is not positive or a page without area.
    QImage image = page->render(width, height, thinLines);
    if (image.isNull() || image.width() != width || image.height() != height)
        return {};
    if (image.format() != QImage::Format_RGBX8888)
        image = image.convertToFormat(QImage::Format_RGBX8888);
    return image;
}

bool aspectMatches(const QByteArray& pdf, int width, int height)
{
    return firstPageAspectMatches(PdfDocument::fromData(pdf).get(), width, height);
}

QImage renderFirstPage(const QByteArray& pdf, int width, int height)
{
    return renderFirstPageOf(PdfDocument::fromData(pdf).get(), width, height);
}

std::optional<QByteArray> pixelBytes(const QImage& image, int width, int height)
{
    if (width <= 0 || height <= 0)
        return std::nullopt;
    QImage source = image;
    // Buffers hold sRGB values; an image tagged with another colour space is converted first.
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb))
        source.convertToColorSpace(QColorSpace::SRgb);

    const qsizetype rowBytes = qsizetype(width) * 4;
    QByteArray pixels;
    if (source.width() == width && source.height() == height && !source.hasAlphaChannel()) {
        // Opaque and already the right size: drawing over white would change nothing, so the
        // pixels are copied over directly (the common case: previews and renderings).
        if (source.format() != QImage::Format_RGBX8888 && source.format() != QImage::Format_RGB32)
            source = source.convertToFormat(QImage::Format_RGBX8888);
        if (source.isNull())
            return std::nullopt;
        pixels = QByteArray(rowBytes * height, Qt::Uninitialized);
        for (int y = 0; y < height; ++y) {
            auto* out = reinterpret_cast<uchar*>(pixels.data()) + rowBytes * y;
            if (source.format() == QImage::Format_RGBX8888) {
                std::memcpy(out, source.constScanLine(y), size_t(rowBytes));
                continue;
            }
            const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            for (int x = 0; x < width; ++x, out += 4) {
                out[0] = uchar(qRed(in[x]));
                out[1] = uchar(qGreen(in[x]));
                out[2] = uchar(qBlue(in[x]));
                out[3] = 0xff;
            }
        }
        return pixels;
    }

    QImage canvas(width, height, QImage::Format_RGBX8888);
    if (canvas.isNull())
        return std::nullopt;
    canvas.fill(Qt::white);
    if (!source.isNull()) {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRect(0, 0, width, height), source);
    }
    pixels = QByteArray(rowBytes * height, Qt::Uninitialized);
    for (int y = 0; y < height; ++y)
        std::memcpy(pixels.data() + rowBytes * y, canvas.constScanLine(y), size_t(rowBytes));
    return pixels;
}

bool backgroundMatchesThumbnail(const QByteArray& rendering, const QByteArray& preview)
{
    if (rendering.isEmpty())
        return false;
    const qsizetype length = std::min(rendering.size(), preview.size());
    const auto* ours = reinterpret_cast<const uchar*>(rendering.constData());
    const auto* theirs = reinterpret_cast<const uchar*>(preview.constData());
    qint64 dark = 0;
    qint64 light = 0;
    for (qsizetype p = 0; p + 4 <= length; p += 4) {
        if (luminance(ours + p) > 127'999)
            continue;
        ++dark;
        if (luminance(theirs + p) > 200'999)
            ++light;
    }
    if (dark < 200)
        return false;
    return double(light) / double(dark) <= 0.08;
}

std::optional<QByteArray> pngData(const QImage& image)
{
    if (image.isNull())
        return std::nullopt;
    // A rendering is written with every replacement and read back for every thumbnail and
    // preview of the document. Unfiltered rows at the fastest deflate level make a PNG about
    // four times larger (a page is mostly flat paper: still tens of KB) that is written five
    // times and read twice as fast as with the adaptive filters of a general-purpose writer.
    if (std::optional<QByteArray> fast = PngEncoding::encode(image))
        return fast;
    // An image in another colour space keeps its profile through the general writer.
    QuietMessages quiet;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace palimor::ApercuFinder
