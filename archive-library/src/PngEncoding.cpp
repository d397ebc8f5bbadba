#include "PngEncoding.h"

#include <QColorSpace>

#include <zlib.h>

#include <cstring>
#include <limits>
#include <new>

namespace palimor::PngEncoding {

namespace {

// Deflated rows are cut into IDAT chunks of at most this many bytes, as every writer does, so a
// reader never has to take one huge chunk at once.
constexpr qsizetype kChunkLimit = 1 << 20;

void appendBigEndian(QByteArray& out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

void appendChunk(QByteArray& out, const char type[4], const char* data, qsizetype length)
{
    appendBigEndian(out, quint32(length));
    const qsizetype start = out.size();
    out.append(type, 4);
    out.append(data, length);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.constData() + start), uInt(length + 4));
    appendBigEndian(out, quint32(crc));
}

struct Deflater {
    z_stream stream{};
    bool ready = false;
    Deflater() { ready = deflateInit(&stream, Z_BEST_SPEED) == Z_OK; }
    ~Deflater()
    {
        if (ready)
            deflateEnd(&stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
};

} // namespace

std::optional<QByteArray> encode(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    const QColorSpace space = image.colorSpace();
    const bool srgb = space.isValid() && space == QColorSpace(QColorSpace::SRgb);
    if (space.isValid() && !srgb)
        return std::nullopt;

    try {
        const bool alpha = image.hasAlphaChannel();
        const QImage rows = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        if (rows.isNull())
            return std::nullopt;
        const qsizetype rowBytes = qsizetype(rows.width()) * (alpha ? 4 : 3);
        if (rowBytes + 1 > qsizetype(std::numeric_limits<uInt>::max()))
            return std::nullopt;

        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        QByteArray header;
        appendBigEndian(header, quint32(rows.width()));
        appendBigEndian(header, quint32(rows.height()));
        // Bit depth 8, colour type 2 (RGB) or 6 (RGBA), deflate, adaptive filtering, no interlace.
        const char rest[5] = {8, char(alpha ? 6 : 2), 0, 0, 0};
        header.append(rest, 5);
        appendChunk(png, "IHDR", header.constData(), header.size());
        if (srgb) {
            const char perceptual = 0;
            appendChunk(png, "sRGB", &perceptual, 1);
        }

        Deflater deflater;
        if (!deflater.ready)
            return std::nullopt;
        QByteArray line(rowBytes + 1, '\0'); // filter type 0 (none) leads every row
        QByteArray pending(kChunkLimit, Qt::Uninitialized);
        z_stream& z = deflater.stream;
        z.next_out = reinterpret_cast<Bytef*>(pending.data());
        z.avail_out = uInt(pending.size());
        auto flushPending = [&] {
            appendChunk(png, "IDAT", pending.constData(), pending.size() - qsizetype(z.avail_out));
            z.next_out = reinterpret_cast<Bytef*>(pending.data());
            z.avail_out = uInt(pending.size());
        };
        for (int y = 0; y <= rows.height(); ++y) {
            const bool last = y == rows.height();
            if (!last)
                std::memcpy(line.data() + 1, rows.constScanLine(y), size_t(rowBytes));
            z.next_in = last ? nullptr : reinterpret_cast<Bytef*>(line.data());
            z.avail_in = last ? 0 : uInt(line.size());
            for (;;) {
                const int status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
                if (status == Z_STREAM_ERROR)
                    return std::nullopt;
                if (z.avail_out == 0) {
                    flushPending();
                    continue;
                }
                if (last ? status == Z_STREAM_END : z.avail_in == 0)
                    break;
            }
        }
        if (qsizetype(z.avail_out) < pending.size())
            flushPending();
        appendChunk(png, "IEND", nullptr, 0);
        return png;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace palimor::PngEncoding
