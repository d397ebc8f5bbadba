/*
 * Test helpers that build and check preview pictures. They check for extended-attribute support,
 * draw a two-page PDF form with a coloured band, and paint handwriting over its rendered first
 * page to make a JPEG. They also write PNGs damaged in chosen ways while keeping their chunk
 * structure valid. Finally they compare pictures by channel differences and list the pixels lying
 * well inside a fractional area. Each damaged-PNG helper starts from the encoding
 * ApercuFinder::pngData produces, or builds one by hand, and then edits bytes at known chunk
 * offsets.
 */
#include "ApercuSupport.h"

#include "PdfFixtures.h"

#include "palimor/ApercuFinder.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QtEndian>

#include <zlib.h>

#include <cmath>

#include <sys/xattr.h>

namespace palimor::ApercuSupport {

// Creates an empty probe file and tries to set the "user.probe" attribute on it. The probe file is
// removed whether or not that works. If the file cannot even be created, the answer is false and
// no attribute is tried.
bool filesystemHasUserAttributes(const QString& folder)
{
    const QString probe = folder + QStringLiteral("/xattr-probe");
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.close();
    const bool ok = ::setxattr(QFile::encodeName(probe).constData(), "user.probe", "1", 1, 0) == 0;
    file.remove();
    return ok;
}

// Keeps the first three bytes of each whole four-byte pixel and drops any trailing partial pixel;
// a 10-byte buffer gives two pixels, so 6 bytes.
QByteArray colourBytes(const QByteArray& buffer)
{
    QByteArray colours;
    colours.reserve(buffer.size() / 4 * 3);
    for (qsizetype p = 0; p + 4 <= buffer.size(); p += 4)
        colours += buffer.mid(p, 3);
    return colours;
}

QColor bandColour(int variant)
{
    return variant ? QColor(160, 30, 40) : QColor(20, 40, 120);
}

QRectF bandOnPage(int variant)
{
    // 40 points high, 10 points from the page's top (17 for variant 1), 10 from its sides.
    return QRectF(10.0 / 300, (10.0 + 7.0 * variant) / 400, 280.0 / 300, 40.0 / 400);
}

QByteArray ruledFormPdf(int variant)
{
    PdfFixtures::Page page;
    page.mediaBox = QRectF(0, 0, 300, 400);
    const double shift = 7.0 * variant;
    // PDF coordinates start at the bottom left, so a band from y = 350 − shift to 390 − shift
    // begins 10 + shift points below the top edge, which matches bandOnPage.
    page.fills.append(PdfFixtures::Fill{QRectF(10, 350 - shift, 280, 40), bandColour(variant)});
    // The 14 rules, 0.6 points high, run from y = 340 − shift down to 28 − shift in steps of 24. A
    // grey box sits 4 to 18 points under every third rule: rows 0, 3, 6, 9 and 12 for variant 0,
    // and rows 1, 4, 7, 10 and 13 for variant 1.
    for (int row = 0; row < 14; ++row) {
        const double y = 340 - shift - row * 24;
        page.fills.append(PdfFixtures::Fill{QRectF(20, y, 260, 0.6), Qt::black});
        if (row % 3 == variant)
            page.fills.append(PdfFixtures::Fill{QRectF(20 + 40 * variant, y - 18, 90, 14), QColor(200, 200, 200)});
    }
    // The second page keeps the first page's media box but has no fills.
    PdfFixtures::Page second = page;
    second.fills = {};
    return PdfFixtures::makeRawPdf({page, second});
}

QRectF inkOnPage()
{
    return QRectF(0.40, 0.0, 0.06, 0.30);
}

QByteArray handwrittenPreview(const QByteArray& pdf, QSize size)
{
    const int w = size.width();
    const int h = size.height();
    // The page is converted to RGB32 so that QPainter can draw on it in colour whatever format the
    // render returned.
    QImage image = ApercuFinder::renderFirstPage(pdf, w, h).convertToFormat(QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Strokes are laid out on a grid 768 units wide and scaled to the real width. The stroke
    // rectangle, by contrast, is placed by fractions of width and height: at 768 × 1024 it starts
    // at x 307.2 and is 46.08 wide and 307.2 high.
    const double unit = w / 768.0;
    painter.setPen(QPen(QColor(10, 30, 160), 4 * unit));
    for (int i = 0; i < 40; ++i)
        painter.drawLine(QPointF(30 + 17 * i, 40 + 23 * i) * unit, QPointF(90 + 13 * i, 60 + 23 * i) * unit);
    painter.setPen(QPen(QColor(0, 0, 0), 3 * unit));
    painter.drawEllipse(QRectF(200 * unit, 300 * unit, 300 * unit, 200 * unit));
    const QRectF ink = inkOnPage();
    painter.fillRect(QRectF(ink.x() * w, ink.y() * h, ink.width() * w, ink.height() * h), inkColour);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

namespace {

// The checksum of the PNG chunk that starts at `at`, made right again after a change.
void rechecksum(QByteArray& png, qsizetype at)
{
    // A PNG chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC. The CRC
    // covers the type and the data (length + 4 bytes) and is written right after the data. The
    // length field must already be correct before this is called.
    const auto length = qFromBigEndian<quint32>(png.constData() + at);
    const auto crc = quint32(::crc32(0L, reinterpret_cast<const Bytef*>(png.constData() + at + 4), uInt(length + 4)));
    qToBigEndian(crc, png.data() + at + 8 + length);
}

} // namespace

QByteArray pngThatDoesNotInflate(const QImage& image)
{
    QByteArray png = *ApercuFinder::pngData(image);
    // indexOf finds the type, and the chunk itself starts at the length field four bytes earlier.
    // The first "IDAT" in pngData's output is taken to be that chunk's type.
    const qsizetype idat = png.indexOf("IDAT") - 4;
    // Past the two bytes of the zlib header.
    for (qsizetype i = idat + 8 + 2; i < idat + 8 + 200 && i < png.size() - 4; ++i)
        png[i] = char(~png.at(i));
    rechecksum(png, idat);
    return png;
}

QByteArray pngWithRowsMissing(const QImage& image)
{
    // The image is encoded without its last row, and the header is then made to claim the original
    // height.
    QByteArray png = *ApercuFinder::pngData(image.copy(0, 0, image.width(), image.height() - 1));
    // The header's height (bytes 20 to 23), in the chunk that starts at byte 8.
    qToBigEndian(quint32(image.height()), png.data() + 20);
    // The IHDR chunk starts right after the 8-byte signature.
    rechecksum(png, 8);
    return png;
}

QByteArray pngWithAWrongCheckValue(const QImage& image)
{
    QByteArray png = *ApercuFinder::pngData(image);
    const qsizetype idat = png.lastIndexOf("IDAT") - 4;
    // The stream's check value is the last four bytes of its last chunk's data.
    const qsizetype end = idat + 8 + qsizetype(qFromBigEndian<quint32>(png.constData() + idat));
    png[end - 1] = char(png.at(end - 1) ^ 0x01);
    rechecksum(png, idat);
    return png;
}

QByteArray pngWithAnEmptyDataChunkAfter(const QImage& image)
{
    QByteArray png = *ApercuFinder::pngData(image);
    // A zero-length chunk: its CRC covers just the four type bytes.
    QByteArray chunk("\0\0\0\0IDAT\0\0\0\0", 12);
    rechecksum(chunk, 0);
    // Before the end chunk, the file's last 12 bytes.
    png.insert(png.size() - 12, chunk);
    return png;
}

QByteArray pngWithAByteChanged(const QImage& image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray rows;
    for (int y = 0; y < rgb.height(); ++y) {
        rows.append('\0'); // no filter
        rows.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    }
    // Z_NO_COMPRESSION writes stored blocks, so offsets in the stream map straight onto the filter
    // bytes and RGB bytes of the rows.
    QByteArray stream(qsizetype(compressBound(uLong(rows.size()))), Qt::Uninitialized);
    uLongf streamSize = uLongf(stream.size());
    compress2(reinterpret_cast<Bytef*>(stream.data()), &streamSize, reinterpret_cast<const Bytef*>(rows.constData()),
              uLong(rows.size()), Z_NO_COMPRESSION);
    stream.truncate(qsizetype(streamSize));

    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // Appends length, type, body and a 4-byte placeholder, then fills in the CRC. The chunk start
    // is png.size() − 12 − body.size().
    const auto chunk = [&png](const char* type, const QByteArray& body) {
        char length[4];
        qToBigEndian(quint32(body.size()), length);
        png.append(length, 4);
        png.append(type, 4);
        png.append(body);
        png.append(4, '\0');
        rechecksum(png, png.size() - 12 - body.size());
    };
    QByteArray header(13, '\0');
    qToBigEndian(quint32(rgb.width()), header.data());
    qToBigEndian(quint32(rgb.height()), header.data() + 4);
    header[8] = 8; // bits per channel
    header[9] = 2; // RGB
    chunk("IHDR", header);
    chunk("IDAT", stream);
    chunk("IEND", QByteArray());
    // Well inside the first stored block, past its header: a byte of a pixel.
    const qsizetype pixel = png.indexOf("IDAT") + 4 + 2 + 5 + 1000;
    png[pixel] = char(png.at(pixel) ^ 0x40);
    return png;
}

bool coloursNear(const QColor& seen, const QColor& expected, int tolerance)
{
    return std::abs(seen.red() - expected.red()) <= tolerance && std::abs(seen.green() - expected.green()) <= tolerance
        && std::abs(seen.blue() - expected.blue()) <= tolerance;
}

PixelDifference difference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGBX8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBX8888);
    // Both pictures are converted to RGBX8888, so each pixel is R, G, B and a padding byte. A size
    // mismatch or a null picture gives the largest result, {255, 1}.
    if (x.size() != y.size() || x.isNull())
        return {255, 1};
    qint64 sum = 0;
    qint64 far = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width(); ++i) {
            int largest = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(p[4 * i + c]) - int(q[4 * i + c]));
                sum += d;
                largest = std::max(largest, d);
            }
            // A pixel counts as far when its worst channel differs by more than 48. For two 2×1
            // pictures differing only by 60 in one pixel's red, mean = 60 / 6 = 10 and farShare =
            // 1 / 2.
            far += largest > 48;
        }
    }
    const double pixels = double(x.width()) * x.height();
    return {double(sum) / (pixels * 3), double(far) / pixels};
}

QList<QPoint> pixelsWellInside(const QImage& image, const QRectF& fraction)
{
    // Pixel x covers [x, x+1), so it lies wholly inside when x ≥ ceil(left·W) and x ≤
    // floor(right·W) − 1; one more pixel in gives +1 and −2. For bandOnPage(0) on a 300 × 400
    // image, x runs 11 to 288 and y 11 to 48. The bounds are clamped to the image, and the list is
    // empty when the area is too narrow.
    const int left = int(std::ceil(fraction.left() * image.width())) + 1;
    const int right = int(std::floor(fraction.right() * image.width())) - 2;
    const int top = int(std::ceil(fraction.top() * image.height())) + 1;
    const int bottom = int(std::floor(fraction.bottom() * image.height())) - 2;
    QList<QPoint> points;
    for (int y = std::max(top, 0); y <= std::min(bottom, image.height() - 1); ++y) {
        for (int x = std::max(left, 0); x <= std::min(right, image.width() - 1); ++x)
            points.append(QPoint(x, y));
    }
    return points;
}

} // namespace palimor::ApercuSupport
