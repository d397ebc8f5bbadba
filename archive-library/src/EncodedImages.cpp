// Decoding encoded pictures quietly: the PNG framing check that keeps libpng's complaints about
// damaged input off the standard error stream, and the reader that also keeps Qt's off it.

#include "EncodedImages.h"

#include "palimor/GoodNotesArchive.h"

#include <zlib.h>

namespace palimor::ApercuFinder {

namespace {

quint32 bigEndian32(const uchar* bytes)
{
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | quint32(bytes[3]);
}

bool validPngHeader(const uchar* fields)
{
    const quint32 width = bigEndian32(fields);
    const quint32 height = bigEndian32(fields + 4);
    const int depth = fields[8];
    const int colourType = fields[9];
    // libpng's own default limit on each side.
    constexpr quint32 maxSide = 1'000'000;
    if (width == 0 || height == 0 || width > maxSide || height > maxSide)
        return false;
    if (fields[10] != 0 || fields[11] != 0 || fields[12] > 1)
        return false;
    switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

} // namespace


// libpng reports a damaged PNG (cut short, a corrupt critical chunk, an impossible header) by
// printing to the standard error stream before Qt sees anything, so the PNG framing is checked
// here first: signature, a well-formed header chunk, every chunk whole, critical chunks with
// their checksums, image data, a palette where one is needed, and the end chunk.
bool pngFramingIsSound(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype at = 8;
    bool first = true;
    bool palette = false;
    bool imageData = false;
    bool paletteRequired = false;
    while (size - at >= 12) {
        const quint32 length = bigEndian32(data + at);
        if (length > 0x7fffffffu || qsizetype(length) > size - at - 12)
            return false;
        const uchar* type = data + at + 4;
        const bool critical = (type[0] & 0x20) == 0;
        if (critical && ::crc32(0L, type, uInt(4 + length)) != bigEndian32(type + 4 + length))
            return false;
        const QByteArray name(reinterpret_cast<const char*>(type), 4);
        if (first) {
            if (name != "IHDR" || length != 13 || !validPngHeader(type + 4))
                return false;
            paletteRequired = type[4 + 9] == 3;
            first = false;
        } else if (name == "PLTE") {
            palette = true;
        } else if (name == "IDAT") {
            if (paletteRequired && !palette)
                return false;
            imageData = true;
        } else if (name == "IEND") {
            return imageData;
        }
        at += 12 + qsizetype(length);
    }
    return false;
}

EncodedImage::EncodedImage(const QByteArray& bytes)
    : m_bytes(bytes), m_buffer(&m_bytes)
{
    if (m_bytes.isEmpty() || (m_bytes.startsWith("\x89PNG\r\n\x1a\n") && !pngFramingIsSound(m_bytes))
        || !m_buffer.open(QIODevice::ReadOnly))
        return;
    m_reader.setDevice(&m_buffer);
    m_reader.setAutoTransform(false);
    // A picture of more pixels than any real preview is not decoded at all.
    const QSize announced = m_reader.canRead() ? m_reader.size() : QSize();
    m_readable = announced.isValid() ? qint64(announced.width()) * announced.height() <= GoodNotesArchive::maximumPreviewPixels
                                     : m_reader.canRead();
}

QImage decodeImage(const QByteArray& bytes, std::optional<QSize> expectedSize, std::optional<QSize> scaledTo)
{
    EncodedImage source(bytes);
    if (!source.readable())
        return {};
    QImageReader& reader = source.reader();
    if (expectedSize) {
        const QSize announced = reader.size();
        if (announced.isValid() && announced != *expectedSize)
            return {};
    }
    if (scaledTo)
        reader.setScaledSize(*scaledTo);
    return reader.read();
}

std::optional<QSize> announcedSize(const QByteArray& bytes)
{
    EncodedImage source(bytes);
    if (!source.readable())
        return std::nullopt;
    return source.reader().size();
}

} // namespace palimor::ApercuFinder
