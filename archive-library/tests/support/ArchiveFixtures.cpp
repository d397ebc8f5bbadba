#include "ArchiveFixtures.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QtTest>

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace palimor::ArchiveFixtures {

namespace {

// Little-endian read of `width` bytes; for bytes 34 12 with width 2 it gives 0x1234. The caller
// keeps `at + width` within the array.
quint64 le(const QByteArray& bytes, qsizetype at, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<uchar>(bytes.at(at + i));
    return value;
}

void putLE(QByteArray& bytes, qsizetype at, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Central-directory records of a small archive (no ZIP64), as byte positions in the file.
struct Record {
    // Offsets of the central header and the local header; the name and the raw DOS time and date
    // are taken from the central record.
    qsizetype central = 0;
    qsizetype local = 0;
    QByteArray name;
    quint64 dosTime = 0;
    quint64 dosDate = 0;
};

QList<Record> records(const QByteArray& archive)
{
    QList<Record> result;
    // The last end-of-central-directory signature is used. Its fixed part is 22 bytes, with the
    // entry count at offset 10 and the directory's offset at 16.
    const qsizetype end = archive.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (end < 0 || archive.size() - end < 22)
        return result;
    qsizetype pos = static_cast<qsizetype>(le(archive, end + 16, 4));
    const quint64 count = le(archive, end + 10, 2);
    // A central header is 46 fixed bytes, then the name, extra field and comment, whose lengths
    // sit at 28, 30 and 32; the local header offset is at 42. Parsing stops early when a header
    // would run past the end.
    for (quint64 i = 0; i < count && pos + 46 <= archive.size(); ++i) {
        Record r;
        r.central = pos;
        const qsizetype n = static_cast<qsizetype>(le(archive, pos + 28, 2));
        const qsizetype m = static_cast<qsizetype>(le(archive, pos + 30, 2));
        const qsizetype k = static_cast<qsizetype>(le(archive, pos + 32, 2));
        r.local = static_cast<qsizetype>(le(archive, pos + 42, 4));
        r.name = archive.mid(pos + 46, n);
        r.dosTime = le(archive, pos + 12, 2);
        r.dosDate = le(archive, pos + 14, 2);
        result.append(r);
        pos += 46 + n + m + k;
    }
    return result;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// With repeated names, the first central record is returned.
std::optional<Record> find(const QByteArray& archive, const QString& entryPath)
{
    for (const Record& r : records(archive)) {
        if (r.name == entryPath.toUtf8())
            return r;
    }
    return std::nullopt;
}

// Content, then that many zero bytes, handed to libzip as it asks for them.
struct ZeroFilled {
    QByteArray content;
    quint64 zeros = 0;
    quint64 position = 0;
    // Initialised by sourceOf before libzip sees the source, and finalised on ZIP_SOURCE_FREE.
    zip_error_t error;

    quint64 size() const { return quint64(content.size()) + zeros; }

    static zip_int64_t callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<ZeroFilled*>(userdata);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            self->position = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Copies from content while the position is inside it, then zeros. For 3 bytes of
            // content, 5 zeros, position 2 and a 4-byte request: n = 4, 1 byte is copied, 3 zeros
            // follow, and the position becomes 6.
            const quint64 n = std::min<quint64>(length, self->size() - self->position);
            const quint64 fromContent = self->position < quint64(self->content.size())
                ? std::min<quint64>(n, quint64(self->content.size()) - self->position) : 0;
            auto* out = static_cast<char*>(data);
            std::memcpy(out, self->content.constData() + self->position, size_t(fromContent));
            std::memset(out + fromContent, 0, size_t(n - fromContent));
            self->position += n;
            return zip_int64_t(n);
        }
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self->error);
            if (!st)
                return -1;
            zip_stat_init(st);
            st->valid |= ZIP_STAT_SIZE;
            st->size = self->size();
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, length);
        // libzip owns the state once the source exists, and this command deletes it.
        case ZIP_SOURCE_FREE:
            zip_error_fini(&self->error);
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                  ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }
};

zip_source_t* sourceOf(zip_t* za, const Entry& e)
{
    // If the function source cannot be created, nothing owns the state, so it is freed here.
    if (e.zeros > 0) {
        auto* state = new ZeroFilled{e.content, e.zeros, 0, {}};
        zip_error_init(&state->error);
        zip_source_t* source = zip_source_function(za, &ZeroFilled::callback, state);
        if (!source) {
            zip_error_fini(&state->error);
            delete state;
        }
        return source;
    }
    // The buffer is handed over with freep set so libzip frees it; empty content passes a null
    // pointer with length 0 and nothing to free.
    void* copy = nullptr;
    if (!e.content.isEmpty()) {
        copy = std::malloc(static_cast<size_t>(e.content.size()));
        std::memcpy(copy, e.content.constData(), static_cast<size_t>(e.content.size()));
    }
    return zip_source_buffer(za, copy, static_cast<zip_uint64_t>(e.content.size()), copy != nullptr);
}

} // namespace

// tm_mon is zero-based, and tm_isdst −1 lets mktime decide daylight saving. The even second
// survives the two-second resolution of DOS times.
std::time_t Entry::defaultTime()
{
    std::tm t{};
    t.tm_year = 2021 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 4;
    t.tm_hour = 5;
    t.tm_min = 6;
    t.tm_sec = 8;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

Entry file(const QString& path, const QByteArray& content, bool deflate)
{
    Entry e;
    e.path = path;
    e.content = content;
    e.deflate = deflate;
    return e;
}

Entry directory(const QString& path)
{
    Entry e;
    e.path = path;
    e.kind = Kind::directory;
    e.deflate = false;
    e.permissions = 0755;
    return e;
}

Entry link(const QString& path, const QByteArray& target)
{
    Entry e;
    e.path = path;
    e.content = target;
    e.kind = Kind::symbolicLink;
    e.deflate = false;
    e.permissions = 0777;
    return e;
}

bool write(const QString& path, const QList<Entry>& entries)
{
    QFile::remove(path);
    // With no entries, the file is just the 22-byte end record: signature, then zeros for every
    // count, size and offset.
    if (entries.isEmpty()) {
        QByteArray empty(22, '\0');
        std::memcpy(empty.data(), "PK\x05\x06", 4);
        return writeAll(path, empty);
    }

    // libzip will not write two entries with one name: repeated names go in as stand-ins of
    // the same length and are put back in the bytes afterwards.
    QSet<QByteArray> names;
    for (const Entry& e : entries)
        names.insert(e.path.toUtf8());
    QSet<QByteArray> seen;
    QHash<QByteArray, QByteArray> standIns;
    int counter = 0;

    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) {
        qWarning("fixture: cannot create %s", qPrintable(path));
        return false;
    }
    for (const Entry& e : entries) {
        QByteArray name = e.path.toUtf8();
        if (seen.contains(name)) {
            QByteArray standIn;
            do {
                standIn = QByteArray::number(counter++).rightJustified(name.size(), '#');
            } while (standIn.size() == name.size() && names.contains(standIn));
            if (standIn.size() != name.size()) {
                qWarning("fixture: no stand-in name for %s", name.constData());
                zip_discard(za);
                return false;
            }
            names.insert(standIn);
            standIns.insert(standIn, name);
            name = standIn;
        }
        seen.insert(name);

        zip_source_t* source = sourceOf(za, e);
        const zip_int64_t index = zip_file_add(za, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // A failed zip_file_add leaves the source with the caller.
            zip_source_free(source);
            qWarning("fixture: cannot add %s: %s", name.constData(), zip_strerror(za));
            zip_discard(za);
            return false;
        }
        const zip_uint64_t at = static_cast<zip_uint64_t>(index);
        // The level applies only to deflate; stored entries get 0.
        zip_set_file_compression(za, at, e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, e.deflate ? e.level : 0);
        zip_file_set_mtime(za, at, e.modificationTime, 0);
        // 0x10 is the DOS directory bit. With permissions, the Unix type and mode go in the upper
        // 16 bits: a 0755 directory gives (040755 << 16) | 0x10 = 0x41ED0010.
        const zip_uint32_t dos = e.kind == Kind::directory ? 0x10 : 0;
        if (e.permissions) {
            const mode_t type = e.kind == Kind::directory ? S_IFDIR : e.kind == Kind::symbolicLink ? S_IFLNK : S_IFREG;
            zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_UNIX,
                                             (static_cast<zip_uint32_t>(type | *e.permissions) << 16) | dos);
        } else {
            zip_file_set_external_attributes(za, at, 0, ZIP_OPSYS_DOS, dos);
        }
    }
    if (zip_close(za) != 0) {
        qWarning("fixture: cannot write %s: %s", qPrintable(path), zip_strerror(za));
        zip_discard(za);
        return false;
    }
    // Only the name bytes are swapped. They have the same length and lie outside the data, so
    // offsets, sizes and CRCs stay valid.
    if (standIns.isEmpty())
        return true;

    QByteArray bytes = readAll(path);
    for (const Record& r : records(bytes)) {
        const auto real = standIns.constFind(r.name);
        if (real == standIns.constEnd())
            continue;
        bytes.replace(r.central + 46, real->size(), *real);
        bytes.replace(r.local + 30, real->size(), *real);
    }
    return writeAll(path, bytes);
}

QList<Recorded> inspect(const QString& path)
{
    QList<Recorded> result;
    int error = 0;
    zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!za)
        return result;
    // Raw records are matched to libzip's entries by index, and the DOS time and date come from
    // the bytes rather than from libzip's converted mtime.
    const QList<Record> raw = records(readAll(path));
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        Recorded r;
        zip_stat_t st;
        zip_stat_index(za, index, 0, &st);
        r.path = QString::fromUtf8(st.name);
        r.compressionMethod = st.comp_method;
        r.modificationTime = st.mtime;
        if (i < raw.size()) {
            r.dosTime = quint16(raw[i].dosTime);
            r.dosDate = quint16(raw[i].dosDate);
        }
        zip_uint8_t system = 0;
        zip_file_get_external_attributes(za, index, 0, &system, &r.externalAttributes);
        r.system = system;
        if (zip_file_t* f = zip_fopen_index(za, index, 0)) {
            char buffer[4096];
            zip_int64_t n = 0;
            while ((n = zip_fread(f, buffer, sizeof buffer)) > 0)
                r.content.append(buffer, static_cast<qsizetype>(n));
            // zip_fread returns 0 at the end and −1 on an error such as a CRC mismatch. An entry
            // that cannot be opened keeps empty content.
            r.readable = n == 0;
            zip_fclose(f);
        }
        result.append(r);
    }
    zip_discard(za);
    return result;
}

bool corruptCrc(const QString& archive, const QString& entryPath)
{
    QByteArray bytes = readAll(archive);
    const std::optional<Record> r = find(bytes, entryPath);
    if (!r)
        return false;
    // XOR with 0x5A5A5A5A changes the CRC in both headers the same way, so the headers agree with
    // each other but not with the data.
    const quint64 crc = le(bytes, r->central + 16, 4) ^ 0x5A5A5A5A;
    putLE(bytes, r->central + 16, crc, 4);
    putLE(bytes, r->local + 14, crc, 4);
    return writeAll(archive, bytes);
}

bool setRecordedSize(const QString& archive, const QString& entryPath, quint32 size)
{
    QByteArray bytes = readAll(archive);
    const std::optional<Record> r = find(bytes, entryPath);
    if (!r)
        return false;
    // The uncompressed size is at 24 in the central header and at 22 in the local header.
    putLE(bytes, r->central + 24, size, 4);
    putLE(bytes, r->local + 22, size, 4);
    return writeAll(archive, bytes);
}

bool recordAsEmpty(const QString& archive, const QString& entryPath, EmptyRecord how)
{
    QByteArray bytes = readAll(archive);
    const std::optional<Record> r = find(bytes, entryPath);
    if (!r)
        return false;
    // The central size is always zeroed; its CRC is kept only for centralKeepingCrc, and the local
    // fields change only for bothHeaders.
    putLE(bytes, r->central + 24, 0, 4);
    if (how != EmptyRecord::centralKeepingCrc)
        putLE(bytes, r->central + 16, 0, 4);
    if (how == EmptyRecord::bothHeaders) {
        putLE(bytes, r->local + 22, 0, 4);
        putLE(bytes, r->local + 14, 0, 4);
    }
    return writeAll(archive, bytes);
}

bool setDosTimestamp(const QString& archive, const QString& entryPath, quint16 date, quint16 time)
{
    QByteArray bytes = readAll(archive);
    const std::optional<Record> r = find(bytes, entryPath);
    if (!r)
        return false;
    putLE(bytes, r->central + 12, time, 2);
    putLE(bytes, r->central + 14, date, 2);
    putLE(bytes, r->local + 10, time, 2);
    putLE(bytes, r->local + 12, date, 2);
    return writeAll(archive, bytes);
}

bool disagreeLocally(const QString& archive, const QString& entryPath, LocalDisagreement how)
{
    QByteArray bytes = readAll(archive);
    const std::optional<Record> r = find(bytes, entryPath);
    if (!r)
        return false;
    switch (how) {
    case LocalDisagreement::name:
        if (r->name.isEmpty())
            return false;
        // Flips the lowest bit of the local name's first byte.
        bytes[r->local + 30] = char(bytes.at(r->local + 30) ^ 0x01);
        break;
    case LocalDisagreement::method:
        // Only a deflated local header (method 8) is turned into stored (0).
        if (le(bytes, r->local + 8, 2) != 8)
            return false;
        putLE(bytes, r->local + 8, 0, 2);
        break;
    case LocalDisagreement::sizesAndCrc:
        // Clearing flag bit 3 (data descriptor) makes the local CRC and sizes count. Each of them
        // is then set to differ from its central value.
        putLE(bytes, r->local + 6, le(bytes, r->local + 6, 2) & ~quint64(0x0008), 2);
        putLE(bytes, r->local + 14, le(bytes, r->central + 16, 4) ^ 0x5A5A5A5A, 4);
        putLE(bytes, r->local + 18, le(bytes, r->central + 20, 4) + 1, 4);
        putLE(bytes, r->local + 22, le(bytes, r->central + 24, 4) + 1, 4);
        break;
    case LocalDisagreement::sharedHeader: {
        const QList<Record> all = records(bytes);
        // Points the last record with this name at the first record's local header, so the two
        // entries share one header. At least two records with the name are needed.
        auto last = std::find_if(all.crbegin(), all.crend(), [&](const Record& x) { return x.name == entryPath.toUtf8(); });
        if (last == all.crend() || last->central == r->central)
            return false;
        putLE(bytes, last->central + 42, quint64(r->local), 4);
        break;
    }
    }
    return writeAll(archive, bytes);
}

bool setRecordedName(const QString& archive, const QString& entryPath, const QByteArray& name, bool utf8Flag)
{
    QByteArray bytes = readAll(archive);
    const std::optional<Record> r = find(bytes, entryPath);
    // The replacement must have the same length so that every later offset stays valid. Bit 0x0800
    // is the UTF-8 name flag, set or cleared in both headers.
    if (!r || r->name.size() != name.size())
        return false;
    for (const qsizetype header : {r->central + 46, r->local + 30})
        bytes.replace(header, name.size(), name);
    for (const qsizetype flags : {r->central + 8, r->local + 6}) {
        const quint64 value = le(bytes, flags, 2);
        putLE(bytes, flags, utf8Flag ? value | 0x0800 : value & ~quint64(0x0800), 2);
    }
    return writeAll(archive, bytes);
}

QStringList recordedNames(const QString& archive)
{
    const QByteArray bytes = readAll(archive);
    QStringList result;
    for (const Record& r : records(bytes)) {
        // "ab" with the UTF-8 flag reads "61 62|utf8". When the local header differs, the line
        // shows "central != local".
        auto describe = [](const QByteArray& name, quint64 flags) {
            return QString::fromLatin1(name.toHex(' ')) + ((flags & 0x0800) ? "|utf8" : "|-");
        };
        const QString central = describe(r.name, le(bytes, r.central + 8, 2));
        const QString local = describe(bytes.mid(r.local + 30, qsizetype(le(bytes, r.local + 26, 2))), le(bytes, r.local + 6, 2));
        result << (central == local ? central : central + QStringLiteral(" != ") + local);
    }
    return result;
}

std::optional<DataRange> dataRange(const QString& archive, const QString& entryPath)
{
    const QByteArray bytes = readAll(archive);
    const std::optional<Record> r = find(bytes, entryPath);
    if (!r || r->local + 30 > bytes.size())
        return std::nullopt;
    // Data starts after the 30-byte local header, its name (length at 26) and its extra field
    // (length at 28). It runs for the compressed size recorded at 20 in the central header.
    const qint64 begin = r->local + 30 + qint64(le(bytes, r->local + 26, 2)) + qint64(le(bytes, r->local + 28, 2));
    return DataRange{begin, begin + qint64(le(bytes, r->central + 20, 4))};
}

QByteArray jpeg()
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

} // namespace palimor::ArchiveFixtures
