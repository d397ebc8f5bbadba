#include "platform/ZipWriter.h"

#include "ReplacementHooks.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <zip.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>
#include <vector>

namespace palimor {

namespace {

constexpr quint32 kMsDosDirectoryAttribute = 0x10;
// zlib's own default. libzip's default is 9, several times slower for a few per cent.
constexpr zip_uint32_t kDeflateLevel = 6;

QString describe(zip_error_t* error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

QString describeCode(int code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = describe(&error);
    zip_error_fini(&error);
    return text;
}

class BytesContent : public ZipWriter::Content {
public:
    explicit BytesContent(QByteArray data) : m_data(std::move(data)) {}
    bool open() override
    {
        m_position = 0;
        return true;
    }
    qint64 read(char* buffer, qint64 capacity) override
    {
        const qint64 length = m_data.size();
        if (m_position >= length)
            return 0;
        const qint64 n = std::min(capacity, length - m_position);
        std::memcpy(buffer, m_data.constData() + m_position, static_cast<size_t>(n));
        m_position += n;
        return n;
    }
    std::optional<quint64> size() const override { return static_cast<quint64>(m_data.size()); }

private:
    QByteArray m_data;
    qint64 m_position = 0;
};

class EntryContent : public ZipWriter::Content {
public:
    EntryContent(const ZipReader& reader, const ZipEntry& entry, bool compressed)
        : m_reader(reader), m_entry(entry), m_compressed(compressed) {}
    bool open() override
    {
        m_stream = m_reader.openEntry(m_entry, m_compressed);
        return m_stream != nullptr;
    }
    qint64 read(char* buffer, qint64 capacity) override
    {
        return m_stream ? m_stream->read(buffer, capacity) : -1;
    }
    void close() override { m_stream.reset(); }
    std::optional<quint64> size() const override { return m_entry.uncompressedSize; }
    std::optional<Deflated> deflated() const override
    {
        if (!m_compressed)
            return std::nullopt;
        return Deflated{m_entry.uncompressedSize, m_entry.compressedSize, m_entry.crc};
    }

private:
    const ZipReader& m_reader;
    ZipEntry m_entry;
    bool m_compressed;
    std::unique_ptr<ZipReader::EntryStream> m_stream;
};

// A deflate stream made of independently compressed pieces: every piece but the last ends on
// a sync flush (a byte boundary with no final block), and each starts with the 32 KiB before it
// as its dictionary, so the pieces simply follow one another and compress almost as well as
// one stream would.
struct ParallelDeflate {
    static constexpr qsizetype pieceSize = 1 << 20;
    static constexpr qsizetype window = 32 * 1024;

    std::vector<QByteArray> pieces;
    quint64 compressedSize = 0;
    quint32 crc = 0;

    // False when zlib fails (memory, most likely).
    bool run(const QByteArray& data)
    {
        const qsizetype count = std::max<qsizetype>(1, (data.size() + pieceSize - 1) / pieceSize);
        pieces.assign(size_t(count), QByteArray());
        std::vector<uLong> crcs(size_t(count), 0);
        std::atomic<qsizetype> next{0};
        std::atomic<bool> failed{false};
        auto work = [&] {
            for (qsizetype i = next++; i < count && !failed; i = next++) {
                if (!compressPiece(data, i, count, pieces[size_t(i)], crcs[size_t(i)]))
                    failed = true;
            }
        };
        const unsigned threads = std::min<unsigned>({std::max(1u, std::thread::hardware_concurrency()), 8u,
                                                    unsigned(count)});
        std::vector<std::thread> helpers;
        try {
            for (unsigned t = 1; t < threads; ++t)
                helpers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads, same result.
        }
        work();
        for (std::thread& helper : helpers)
            helper.join();
        if (failed)
            return false;
        crc = quint32(crc32(0L, Z_NULL, 0));
        for (qsizetype i = 0; i < count; ++i) {
            const qsizetype length = std::min(pieceSize, data.size() - i * pieceSize);
            crc = quint32(crc32_combine(crc, crcs[size_t(i)], z_off_t(length)));
            compressedSize += quint64(pieces[size_t(i)].size());
        }
        return true;
    }

    static bool compressPiece(const QByteArray& data, qsizetype index, qsizetype count, QByteArray& out, uLong& crc)
    {
        const qsizetype start = index * pieceSize;
        const qsizetype length = std::min(pieceSize, data.size() - start);
        const auto* in = reinterpret_cast<const Bytef*>(data.constData()) + start;
        crc = crc32(crc32(0L, Z_NULL, 0), in, uInt(length));

        z_stream stream{};
        if (deflateInit2(&stream, kDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        bool ok = true;
        if (start > 0) {
            const qsizetype before = std::min(window, start);
            ok = deflateSetDictionary(&stream, in - before, uInt(before)) == Z_OK;
        }
        const bool last = index == count - 1;
        // Room for the whole piece at once: the bound, the sync flush's marker and some slack.
        out = QByteArray(qsizetype(deflateBound(&stream, uLong(length))) + 64, Qt::Uninitialized);
        stream.next_in = const_cast<Bytef*>(in);
        stream.avail_in = uInt(length);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        if (ok) {
            const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
            ok = last ? result == Z_STREAM_END : (result == Z_OK && stream.avail_in == 0 && stream.avail_out > 0);
        }
        out.truncate(qsizetype(stream.total_out));
        deflateEnd(&stream);
        return ok;
    }
};

class DeflatingContent : public ZipWriter::Content {
public:
    explicit DeflatingContent(const QByteArray& data) : m_data(data)
    {
        // Nothing on failure: the archive then deflates the bytes itself.
        auto work = [data]() -> std::shared_ptr<ParallelDeflate> {
            try {
                auto result = std::make_shared<ParallelDeflate>();
                if (result->run(data))
                    return result;
            } catch (...) {
            }
            return nullptr;
        };
        try {
            m_result = std::async(std::launch::async, work).share();
        } catch (const std::system_error&) {
            m_result = std::async(std::launch::deferred, work).share();
        }
    }
    bool open() override
    {
        m_piece = 0;
        m_offset = 0;
        return true;
    }
    qint64 read(char* buffer, qint64 capacity) override
    {
        // The compressed pieces one after the other, or the bytes themselves when there are none.
        const std::shared_ptr<ParallelDeflate> deflated = m_result.get();
        if (!deflated) {
            const qint64 n = std::min<qint64>(capacity, m_data.size() - m_offset);
            std::memcpy(buffer, m_data.constData() + m_offset, size_t(n));
            m_offset += n;
            return n;
        }
        while (m_piece < deflated->pieces.size() && m_offset == deflated->pieces[m_piece].size()) {
            ++m_piece;
            m_offset = 0;
        }
        if (m_piece == deflated->pieces.size())
            return 0;
        const QByteArray& piece = deflated->pieces[m_piece];
        const qint64 n = std::min<qint64>(capacity, piece.size() - m_offset);
        std::memcpy(buffer, piece.constData() + m_offset, size_t(n));
        m_offset += n;
        return n;
    }
    std::optional<quint64> size() const override { return quint64(m_data.size()); }
    std::optional<Deflated> deflated() const override
    {
        const std::shared_ptr<ParallelDeflate> deflated = m_result.get();
        if (!deflated)
            return std::nullopt;
        return Deflated{quint64(m_data.size()), deflated->compressedSize, deflated->crc};
    }

private:
    QByteArray m_data;
    std::shared_future<std::shared_ptr<ParallelDeflate>> m_result;
    size_t m_piece = 0;
    qint64 m_offset = 0;
};

// The bytes of a little-endian field.
quint64 readLE(const uchar* p, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

bool isAscii(const QByteArray& bytes)
{
    for (const char c : bytes) {
        if (static_cast<uchar>(c) >= 0x80)
            return false;
    }
    return true;
}

// libzip refuses two entries with one name, but an archive may hold them and a copy must
// keep them. Such entries are written under stand-in names of the same length, which are
// then overwritten in place with the real names, in the central directory and in each
// local header (names are not covered by any checksum).
bool restoreNames(const QString& path, const QHash<QByteArray, QByteArray>& realNames, QString* error)
{
    QFile file(path);
    auto broken = [error](const QString& why) {
        *error = why;
        return false;
    };
    if (!file.open(QIODevice::ReadWrite))
        return broken(file.errorString());
    const qint64 size = file.size();
    const qint64 tailLength = std::min<qint64>(size, 22 + 0xFFFF);
    if (!file.seek(size - tailLength))
        return broken(file.errorString());
    const QByteArray tail = file.read(tailLength);
    const qsizetype end = tail.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (end < 0 || tail.size() - end < 22)
        return broken(describeCode(ZIP_ER_INCONS));
    const auto* eocd = reinterpret_cast<const uchar*>(tail.constData()) + end;
    quint64 directorySize = readLE(eocd + 12, 4);
    quint64 directoryOffset = readLE(eocd + 16, 4);
    if (directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF || readLE(eocd + 10, 2) == 0xFFFF) {
        if (end < 20 || std::memcmp(eocd - 20, "PK\x06\x07", 4) != 0)
            return broken(describeCode(ZIP_ER_INCONS));
        const qint64 zip64End = static_cast<qint64>(readLE(eocd - 20 + 8, 8));
        if (!file.seek(zip64End))
            return broken(file.errorString());
        const QByteArray record = file.read(56);
        if (record.size() != 56 || !record.startsWith("PK\x06\x06"))
            return broken(describeCode(ZIP_ER_INCONS));
        const auto* r = reinterpret_cast<const uchar*>(record.constData());
        directorySize = readLE(r + 40, 8);
        directoryOffset = readLE(r + 48, 8);
    }
    if (directoryOffset + directorySize > static_cast<quint64>(size))
        return broken(describeCode(ZIP_ER_INCONS));
    if (!file.seek(static_cast<qint64>(directoryOffset)))
        return broken(file.errorString());
    QByteArray directory = file.read(static_cast<qint64>(directorySize));
    if (directory.size() != static_cast<qsizetype>(directorySize))
        return broken(describeCode(ZIP_ER_INCONS));

    qsizetype pos = 0;
    while (pos + 46 <= directory.size() && std::memcmp(directory.constData() + pos, "PK\x01\x02", 4) == 0) {
        auto* record = reinterpret_cast<uchar*>(directory.data()) + pos;
        const qsizetype nameLength = static_cast<qsizetype>(readLE(record + 28, 2));
        const qsizetype extraLength = static_cast<qsizetype>(readLE(record + 30, 2));
        const qsizetype commentLength = static_cast<qsizetype>(readLE(record + 32, 2));
        if (pos + 46 + nameLength + extraLength + commentLength > directory.size())
            return broken(describeCode(ZIP_ER_INCONS));
        const QByteArray name(directory.constData() + pos + 46, nameLength);
        const auto found = realNames.constFind(name);
        if (found != realNames.constEnd()) {
            const QByteArray& real = found.value();
            quint64 localOffset = readLE(record + 42, 4);
            if (localOffset == 0xFFFFFFFF) {
                // The offset lives in the ZIP64 extra field, after whichever sizes overflowed.
                int skip = (readLE(record + 24, 4) == 0xFFFFFFFF ? 8 : 0) + (readLE(record + 20, 4) == 0xFFFFFFFF ? 8 : 0);
                const uchar* extra = record + 46 + nameLength;
                qsizetype at = 0;
                bool located = false;
                while (at + 4 <= extraLength) {
                    const quint64 id = readLE(extra + at, 2);
                    const qsizetype length = static_cast<qsizetype>(readLE(extra + at + 2, 2));
                    if (id == 0x0001 && skip + 8 <= length) {
                        localOffset = readLE(extra + at + 4 + skip, 8);
                        located = true;
                        break;
                    }
                    at += 4 + length;
                }
                if (!located)
                    return broken(describeCode(ZIP_ER_INCONS));
            }
            const quint16 utf8Flag = isAscii(real) ? 0 : 0x0800;
            std::memcpy(record + 46, real.constData(), static_cast<size_t>(real.size()));
            const quint16 flags = static_cast<quint16>(readLE(record + 8, 2)) | utf8Flag;
            record[8] = static_cast<uchar>(flags & 0xFF);
            record[9] = static_cast<uchar>(flags >> 8);

            if (!file.seek(static_cast<qint64>(localOffset)))
                return broken(file.errorString());
            QByteArray local = file.read(30 + nameLength);
            if (local.size() != 30 + nameLength || !local.startsWith("PK\x03\x04")
                || readLE(reinterpret_cast<const uchar*>(local.constData()) + 26, 2) != static_cast<quint64>(nameLength)
                || local.mid(30) != name)
                return broken(describeCode(ZIP_ER_INCONS));
            auto* header = reinterpret_cast<uchar*>(local.data());
            const quint16 localFlags = static_cast<quint16>(readLE(header + 6, 2)) | utf8Flag;
            header[6] = static_cast<uchar>(localFlags & 0xFF);
            header[7] = static_cast<uchar>(localFlags >> 8);
            std::memcpy(header + 30, real.constData(), static_cast<size_t>(real.size()));
            if (!file.seek(static_cast<qint64>(localOffset)) || file.write(local) != local.size())
                return broken(file.errorString());
        }
        pos += 46 + nameLength + extraLength + commentLength;
    }
    if (!file.seek(static_cast<qint64>(directoryOffset)) || file.write(directory) != directory.size())
        return broken(file.errorString());
    if (!file.flush())
        return broken(file.errorString());
    return true;
}

// A name of `length` ASCII bytes that no entry uses.
QByteArray standInName(qsizetype length, QSet<QByteArray>& taken, quint64& counter)
{
    static const char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr quint64 base = sizeof(alphabet) - 1;
    // Bounded: a length of n bytes offers base^n names, far more than any archive's entries
    // except for one-character names, where the search simply gives up.
    for (int attempts = 0; attempts < 1'000'000; ++attempts) {
        QByteArray candidate(length, '~');
        quint64 n = counter++;
        for (qsizetype i = length - 1; i >= 0 && n > 0; --i) {
            candidate[i] = alphabet[n % base];
            n /= base;
        }
        if (n > 0)
            break;
        if (!taken.contains(candidate)) {
            taken.insert(candidate);
            return candidate;
        }
    }
    return QByteArray();
}

} // namespace

// The zip_source_function callback of one entry.
struct ZipWriterSource {
    ZipWriter* writer;
    qsizetype index;
    ZipWriter::Content* content;
    zip_error_t error;
    bool reachedEnd = false;

    static zip_int64_t callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<ZipWriterSource*>(userdata);
        switch (command) {
        case ZIP_SOURCE_OPEN:
            ReplacementHooks::reach(ReplacementHooks::Point::archiveWriting, int(self->index), self->writer->m_path);
            self->writer->m_started = self->index;
            self->reachedEnd = false;
            if (!self->content->open())
                return self->contentFailed();
            return 0;
        case ZIP_SOURCE_READ: {
            const qint64 n = self->content->read(static_cast<char*>(data), static_cast<qint64>(length));
            if (n < 0)
                return self->contentFailed();
            if (n == 0)
                self->reachedEnd = true;
            return n;
        }
        case ZIP_SOURCE_CLOSE:
            self->content->close();
            if (self->reachedEnd)
                self->writer->m_finished = self->index;
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &self->error);
            if (!st)
                return -1;
            zip_stat_init(st);
            if (const auto deflated = self->content->deflated()) {
                st->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
                st->size = deflated->uncompressedSize;
                st->comp_size = deflated->compressedSize;
                st->comp_method = ZIP_CM_DEFLATE;
                st->crc = deflated->crc;
            } else if (const auto size = self->content->size()) {
                st->valid |= ZIP_STAT_SIZE;
                st->size = *size;
            }
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, length);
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

    zip_int64_t contentFailed()
    {
        writer->m_contentFailed = true;
        zip_error_set(&error, ZIP_ER_READ, 0);
        return -1;
    }
};

std::unique_ptr<ZipWriter::Content> ZipWriter::bytes(const QByteArray& data)
{
    return std::make_unique<BytesContent>(data);
}

std::unique_ptr<ZipWriter::Content> ZipWriter::entryContent(const ZipReader& reader, const ZipEntry& entry)
{
    return std::make_unique<EntryContent>(reader, entry, false);
}

std::unique_ptr<ZipWriter::Content> ZipWriter::deflatedEntry(const ZipReader& reader, const ZipEntry& entry)
{
    return std::make_unique<EntryContent>(reader, entry, true);
}

std::unique_ptr<ZipWriter::Content> ZipWriter::deflating(const QByteArray& data)
{
    // Below a few pieces the threads would cost more than they save.
    if (data.size() < 4 * ParallelDeflate::pieceSize)
        return bytes(data);
    return std::make_unique<DeflatingContent>(data);
}

ZipWriter::ZipWriter(zip* archive, QString path)
    : m_archive(archive), m_path(std::move(path))
{
}

ZipWriter::~ZipWriter()
{
    if (m_archive)
        zip_discard(m_archive);
}

std::unique_ptr<ZipWriter> ZipWriter::create(const QString& path, QString* errorDescription)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        if (errorDescription)
            *errorDescription = describeCode(error);
        return nullptr;
    }
    return std::unique_ptr<ZipWriter>(new ZipWriter(archive, path));
}

void ZipWriter::add(const Entry& entry, std::unique_ptr<Content> content)
{
    m_entries.push_back(Pending{entry, std::move(content)});
}

bool ZipWriter::fail(Failure failure, qsizetype entry, const QString& description)
{
    m_failure = failure;
    m_failedEntry = entry;
    m_errorDescription = description;
    zip_discard(m_archive);
    m_archive = nullptr;
    return false;
}

bool ZipWriter::stage(qsizetype index, const QByteArray& name)
{
    const Pending& pending = m_entries[static_cast<size_t>(index)];
    auto* state = new ZipWriterSource{this, index, pending.content.get(), {}, false};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(m_archive, &ZipWriterSource::callback, state);
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
        return false;
    }
    const zip_int64_t added = zip_file_add(m_archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
    if (added < 0) {
        zip_source_free(source);
        return false;
    }
    const zip_uint64_t at = static_cast<zip_uint64_t>(added);

    mode_t type = S_IFREG;
    quint16 permissions = 0644;
    zip_uint32_t dosAttributes = 0;
    switch (pending.entry.type) {
    case ZipEntryType::file:
        break;
    case ZipEntryType::directory:
        type = S_IFDIR;
        permissions = 0755;
        dosAttributes = kMsDosDirectoryAttribute;
        break;
    case ZipEntryType::symbolicLink:
        type = S_IFLNK;
        permissions = 0777;
        break;
    }
    if (pending.entry.permissions)
        permissions = *pending.entry.permissions & 07777;
    const zip_uint32_t attributes = (static_cast<zip_uint32_t>(type | permissions) << 16) | dosAttributes;
    const bool deflate = pending.entry.compression == Compression::deflate;
    return zip_set_file_compression(m_archive, at, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, deflate ? kDeflateLevel : 0) == 0
        && zip_file_set_mtime(m_archive, at, pending.entry.modificationTime, 0) == 0
        && zip_file_set_external_attributes(m_archive, at, 0, ZIP_OPSYS_UNIX, attributes) == 0;
}

bool ZipWriter::writeEmptyArchive()
{
    // libzip writes no file for an archive without entries; the copy of an empty archive
    // is still an archive: just the end-of-central-directory record.
    zip_discard(m_archive);
    m_archive = nullptr;
    QFile file(m_path);
    QByteArray record(22, '\0');
    std::memcpy(record.data(), "PK\x05\x06", 4);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(record) != record.size() || !file.flush()) {
        m_failure = Failure::archive;
        m_errorDescription = file.errorString();
        return false;
    }
    return true;
}

bool ZipWriter::close()
{
    if (!m_archive)
        return m_failure == Failure::none;
    if (m_entries.empty())
        return writeEmptyArchive();

    QList<QByteArray> names;
    names.reserve(static_cast<qsizetype>(m_entries.size()));
    QSet<QByteArray> taken;
    for (const Pending& pending : m_entries) {
        names.append(pending.entry.path.toUtf8());
        taken.insert(names.constLast());
    }
    QSet<QByteArray> used;
    QHash<QByteArray, QByteArray> realNames;
    quint64 counter = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!used.contains(names[i])) {
            used.insert(names[i]);
            continue;
        }
        const QByteArray standIn = standInName(names[i].size(), taken, counter);
        if (standIn.isEmpty())
            return fail(Failure::entry, i, describeCode(ZIP_ER_EXISTS));
        realNames.insert(standIn, names[i]);
        names[i] = standIn;
    }

    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!stage(i, names[i]))
            return fail(Failure::entry, i, describe(zip_get_error(m_archive)));
    }

    if (zip_close(m_archive) != 0) {
        const QString description = describe(zip_get_error(m_archive));
        if (m_contentFailed)
            return fail(Failure::content, m_started, description);
        if (m_started >= 0 && m_started != m_finished)
            return fail(Failure::entry, m_started, description);
        return fail(Failure::archive, -1, description);
    }
    m_archive = nullptr;

    if (!realNames.isEmpty()) {
        QString error;
        if (!restoreNames(m_path, realNames, &error)) {
            m_failure = Failure::archive;
            m_errorDescription = error;
            return false;
        }
    }
    return true;
}

} // namespace palimor
