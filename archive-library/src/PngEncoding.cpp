#include "PngEncoding.h"

#include "AreaReduction.h"

#include <QColorSpace>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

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

struct Inflater {
    z_stream stream{};
    bool ready = false;
    Inflater() { ready = inflateInit(&stream) == Z_OK; }
    ~Inflater()
    {
        if (ready)
            inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

quint32 readBigEndian(const uchar* bytes)
{
    return quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | quint32(bytes[3]);
}

// Undoes a row's filter in place, given the row above (zeros for the first row).
bool unfilter(int type, uchar* row, const uchar* above, qsizetype length, int bpp)
{
    switch (type) {
    case 0:
        return true;
    case 1:
        for (qsizetype i = bpp; i < length; ++i)
            row[i] = uchar(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (qsizetype i = 0; i < length; ++i)
            row[i] = uchar(row[i] + above[i]);
        return true;
    case 3:
        for (qsizetype i = 0; i < length; ++i) {
            const int left = i >= bpp ? row[i - bpp] : 0;
            row[i] = uchar(row[i] + ((left + above[i]) >> 1));
        }
        return true;
    case 4:
        for (qsizetype i = 0; i < length; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0;
            const int b = above[i];
            const int c = i >= bpp ? above[i - bpp] : 0;
            const int p = a + b - c;
            const int pa = std::abs(p - a);
            const int pb = std::abs(p - b);
            const int pc = std::abs(p - c);
            row[i] = uchar(row[i] + (pa <= pb && pa <= pc ? a : (pb <= pc ? b : c)));
        }
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<QImage> decodeReduced(const QByteArray& png, QSize full, QSize reduced)
{
    const int width = full.width();
    const int height = full.height();
    if (width <= 0 || height <= 0)
        return std::nullopt;
    const auto* data = reinterpret_cast<const uchar*>(png.constData());
    const qsizetype size = png.size();
    if (size < 8 + 25 || std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) != 0)
        return std::nullopt;

    try {
        constexpr int bpp = 3;
        const qsizetype rowBytes = qsizetype(width) * bpp;
        AreaReducer reducer(full, reduced);
        if (!reducer.valid())
            return std::nullopt;
        // Once the header shows a PNG of this kind, anything wrong with it is damage.
        const QImage damaged;
        // Each row as inflated (its filter byte first) and the row above it, unfiltered; the two
        // trade places after each row.
        std::vector<uchar> row(size_t(rowBytes) + 1);
        std::vector<uchar> above(size_t(rowBytes) + 1, 0);
        int y = 0;            // next source row
        qsizetype filled = 0; // bytes of `row` inflated so far
        auto takeRow = [&]() -> bool {
            if (!unfilter(row[0], row.data() + 1, above.data() + 1, rowBytes, bpp) || !reducer.addRow(row.data() + 1, bpp))
                return false;
            std::swap(row, above);
            ++y;
            return true;
        };

        Inflater inflater;
        if (!inflater.ready)
            return std::nullopt;
        z_stream& z = inflater.stream;
        // zlib's own check value stays on: the chunks' CRCs only prove the bytes were stored as
        // written, not that the rows they inflate to are the rows that were deflated.
        bool header = false;
        bool ended = false;
        qsizetype at = 8;
        while (size - at >= 12) {
            const quint32 length = readBigEndian(data + at);
            if (length > 0x7fffffffu || qsizetype(length) > size - at - 12)
                return header ? std::optional(damaged) : std::nullopt;
            const uchar* type = data + at + 4;
            const uchar* body = type + 4;
            // Critical chunks only, as a general decoder checks them.
            if ((type[0] & 0x20) == 0 && crc32(0L, type, uInt(4 + length)) != readBigEndian(body + length))
                return header ? std::optional(damaged) : std::nullopt;
            const QByteArray name(reinterpret_cast<const char*>(type), 4);
            if (!header) {
                // 8-bit RGB, deflate, standard filters, not interlaced, of the size expected.
                if (name != "IHDR" || length != 13 || readBigEndian(body) != quint32(width)
                    || readBigEndian(body + 4) != quint32(height) || body[8] != 8 || body[9] != 2 || body[10] != 0
                    || body[11] != 0 || body[12] != 0)
                    return std::nullopt;
                header = true;
            } else if (name == "IDAT") {
                // An empty chunk after the data's end adds nothing; more data there is for a
                // general decoder to judge.
                if (ended && length == 0) {
                    at += 12;
                    continue;
                }
                if (ended)
                    return std::nullopt;
                z.next_in = const_cast<Bytef*>(body);
                z.avail_in = uInt(length);
                while (z.avail_in > 0 && !ended) {
                    z.next_out = row.data() + filled;
                    z.avail_out = uInt(qsizetype(row.size()) - filled);
                    const int status = inflate(&z, Z_NO_FLUSH);
                    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                        return damaged;
                    filled = qsizetype(row.size()) - qsizetype(z.avail_out);
                    if (filled == qsizetype(row.size())) {
                        if (y == height || !takeRow())
                            return damaged;
                        filled = 0;
                    }
                    if (status == Z_STREAM_END)
                        ended = true;
                    else if (status == Z_BUF_ERROR && z.avail_in > 0 && z.avail_out > 0)
                        return damaged;
                }
            } else if (name == "IEND") {
                if (!ended || y != height || filled != 0)
                    return damaged;
                return reducer.result();
            } else if (name == "iCCP" || name == "gAMA" || name == "cHRM" || name == "tRNS" || name == "PLTE"
                       || (type[0] & 0x20) == 0) {
                // A colour of its own, transparency, or a critical chunk this reader does not know.
                return std::nullopt;
            }
            at += 12 + qsizetype(length);
        }
        return header ? std::optional(damaged) : std::nullopt;
    } catch (const std::bad_alloc&) {
        return QImage();
    }
}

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
