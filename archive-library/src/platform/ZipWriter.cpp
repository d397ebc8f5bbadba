#include "platform/ZipWriter.h"

#include "ReplacementHooks.h"
#include "platform/VectorState.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <zip.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <system_error>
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

// New content deflated by ISA-L at its fastest real level. A PDF is mostly streams that are
// compressed already: there every level comes out the same size, and level 1 takes a fortieth
// of the time zlib's default level takes. On a PDF's uncompressed parts its output is about a
// fifth larger than zlib's, a few tenths of a per cent of a whole typical PDF; levels 2 and 3
// gain little of that back, level 3 at four times the cost. (Level 0 is slower still and leaves
// incompressible bytes a fifth larger.)
constexpr int kNewContentLevel = 1;

// The deflated stream and the CRC-32 of the content. The stream goes into address space
// reserved for the most it could take and given back whole when done with: only the pages
// written become memory, and none of it lingers in the allocator's free lists afterwards.
struct DeflatedContent {
    char* bytes = nullptr;
    size_t reserved = 0;
    quint64 compressedSize = 0;
    quint32 crc = 0;

    DeflatedContent() = default;
    DeflatedContent(const DeflatedContent&) = delete;
    DeflatedContent& operator=(const DeflatedContent&) = delete;
    ~DeflatedContent()
    {
        if (bytes)
            ::munmap(bytes, reserved);
    }

    // False when ISA-L fails or the stream would not fit.
    bool run(const QByteArray& data)
    {
        const auto* in = reinterpret_cast<const uint8_t*>(data.constData());
        crc = crc32_gzip_refl(0, in, quint64(data.size()));
        afterVectorCode();

        // Stored blocks at worst: a few bytes for every 64 KiB, and a margin.
        reserved = size_t(data.size()) + size_t(data.size()) / 1024 + 4096;
        void* mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            return false;
        bytes = static_cast<char*>(mapped);

        auto stream = std::make_unique<isal_zstream>();
        isal_deflate_init(stream.get());
        afterVectorCode();
        std::vector<uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
        stream->level = kNewContentLevel;
        stream->level_buf = levelBuffer.data();
        stream->level_buf_size = quint32(levelBuffer.size());
        stream->flush = NO_FLUSH;
        stream->end_of_stream = data.isEmpty() ? 1 : 0;
        qsizetype taken = 0;
        size_t written = 0;
        while (stream->internal_state.state != ZSTATE_END) {
            if (stream->avail_in == 0 && taken < data.size()) {
                const qsizetype length = std::min<qsizetype>(data.size() - taken, qsizetype(1) << 30);
                stream->next_in = const_cast<uint8_t*>(in + taken);
                stream->avail_in = quint32(length);
                taken += length;
                stream->end_of_stream = taken == data.size() ? 1 : 0;
            }
            if (stream->avail_out == 0) {
                if (written == reserved)
                    return false;
                const size_t room = std::min<size_t>(reserved - written, size_t(1) << 30);
                stream->next_out = reinterpret_cast<uint8_t*>(bytes + written);
                stream->avail_out = quint32(room);
                written += room;
            }
            const int status = isal_deflate(stream.get());
            afterVectorCode();
            if (status != COMP_OK)
                return false;
        }
        compressedSize = quint64(written - stream->avail_out);
        return true;
    }
};

class DeflatingContent : public ZipWriter::Content {
public:
    explicit DeflatingContent(const QByteArray& data) : m_data(data)
    {
        // Nothing on failure: the archive then deflates the bytes itself.
        auto work = [data]() -> std::shared_ptr<DeflatedContent> {
            try {
                auto result = std::make_shared<DeflatedContent>();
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
        m_offset = 0;
        return true;
    }
    qint64 read(char* buffer, qint64 capacity) override
    {
        // The deflated stream, or the bytes themselves when there is none.
        const std::shared_ptr<DeflatedContent> deflated = m_result.get();
        const char* from = deflated ? deflated->bytes : m_data.constData();
        const qint64 length = deflated ? qint64(deflated->compressedSize) : m_data.size();
        const qint64 n = std::min<qint64>(capacity, length - m_offset);
        std::memcpy(buffer, from + m_offset, size_t(n));
        m_offset += n;
        return n;
    }
    std::optional<quint64> size() const override { return quint64(m_data.size()); }
    std::optional<Deflated> deflated() const override
    {
        const std::shared_ptr<DeflatedContent> deflated = m_result.get();
        if (!deflated)
            return std::nullopt;
        return Deflated{quint64(m_data.size()), deflated->compressedSize, deflated->crc};
    }

private:
    QByteArray m_data;
    std::shared_future<std::shared_ptr<DeflatedContent>> m_result;
    qint64 m_offset = 0;
};

bool isAscii(const QByteArray& bytes)
{
    for (const char c : bytes) {
        if (static_cast<uchar>(c) >= 0x80)
            return false;
    }
    return true;
}

// Whether libzip takes a name's bytes for UTF-8 rather than CP437, by its own test: printable
// ASCII, tabs and line breaks, and well-formed sequences of lead and continuation bytes. libzip
// compares the name of a new entry with the others' names as UTF-8, the CP437 ones converted.
bool libzipReadsAsUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qsizetype length = bytes.size();
    for (qsizetype i = 0; i < length; ++i) {
        if ((p[i] > 31 && p[i] < 128) || p[i] == '\r' || p[i] == '\n' || p[i] == '\t')
            continue;
        qsizetype following = 0;
        if ((p[i] & 0xE0) == 0xC0)
            following = 1;
        else if ((p[i] & 0xF0) == 0xE0)
            following = 2;
        else if ((p[i] & 0xF8) == 0xF0)
            following = 3;
        else
            return false;
        if (i + following >= length)
            return false;
        for (qsizetype k = 1; k <= following; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        }
        i += following;
    }
    return true;
}

void putLE(uchar* p, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        p[i] = static_cast<uchar>((value >> (8 * i)) & 0xFF);
}

// What libzip cannot write itself, set in place once the archive is written: the real name
// of an entry that went in under a stand-in (libzip refuses two entries with one name, but an
// archive may hold them and a copy must keep them; and it would take a CP437 name for the
// UTF-8 one it decodes to), the UTF-8 flag as the source set it (libzip sets it only on names
// it was told are UTF-8 and that are not plain ASCII), and the date and time fields as
// recorded in the source (libzip takes them only through the local time of day). None is
// covered by any checksum. Both the central-directory record and the local header are set;
// the file is only written where something differs.
struct HeaderPatch {
    std::optional<QByteArray> name;
    bool utf8 = false;
    std::optional<DosTimestamp> timestamp;
};

constexpr quint16 kUtf8Flag = 0x0800;

bool patchHeaders(const QString& path, const std::vector<HeaderPatch>& patches, const QList<QByteArray>& writtenNames,
                  QString* error)
{
    auto broken = [error](const QString& why) {
        *error = why;
        return false;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return broken(file.errorString());
    std::optional<CentralDirectory> directory = CentralDirectory::read(file);
    if (!directory || directory->records.size() != writtenNames.size())
        return broken(describeCode(ZIP_ER_INCONS));
    bool directoryChanged = false;
    for (qsizetype i = 0; i < directory->records.size(); ++i) {
        const CentralDirectory::Record& r = directory->records[i];
        const HeaderPatch& patch = patches[size_t(i)];
        const QByteArrayView name = directory->name(r);
        if (name != writtenNames[i])
            return broken(describeCode(ZIP_ER_INCONS));
        const bool renamed = patch.name.has_value();
        const bool reflagged = bool(r.flags & kUtf8Flag) != patch.utf8;
        const bool redated = patch.timestamp && *patch.timestamp != r.timestamp;
        if (!renamed && !reflagged && !redated)
            continue;

        auto* record = reinterpret_cast<uchar*>(directory->bytes.data()) + r.at;
        if (!file.seek(qint64(r.localHeader)))
            return broken(file.errorString());
        QByteArray local = file.read(30 + name.size());
        auto* header = reinterpret_cast<uchar*>(local.data());
        if (local.size() != 30 + name.size() || !local.startsWith("PK\x03\x04")
            || (quint16(header[26]) | quint16(header[27]) << 8) != name.size() || QByteArrayView(local.constData() + 30, name.size()) != name)
            return broken(describeCode(ZIP_ER_INCONS));
        if (renamed) {
            const QByteArray& real = *patch.name;
            std::memcpy(record + 46, real.constData(), size_t(real.size()));
            std::memcpy(header + 30, real.constData(), size_t(real.size()));
        }
        if (reflagged) {
            for (uchar* flags : {record + 8, header + 6}) {
                const quint16 value = quint16(flags[0]) | quint16(flags[1]) << 8;
                putLE(flags, patch.utf8 ? value | kUtf8Flag : value & ~kUtf8Flag, 2);
            }
        }
        if (redated) {
            putLE(record + 12, patch.timestamp->time, 2);
            putLE(record + 14, patch.timestamp->date, 2);
            putLE(header + 10, patch.timestamp->time, 2);
            putLE(header + 12, patch.timestamp->date, 2);
        }
        directoryChanged = true;
        if (!file.seek(qint64(r.localHeader)) || file.write(local) != local.size())
            return broken(file.errorString());
    }
    if (directoryChanged
        && (!file.seek(directory->offset) || file.write(directory->bytes) != directory->bytes.size() || !file.flush()))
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

// The archive file itself. libzip writes in pieces of a few kilobytes; the bytes that follow
// one another are gathered and written together, up to a bound, and always before an entry's
// content begins (so that what precedes an entry is in the file when its writing is announced).
// A write that fails is charged to the entry whose bytes it could not write, found from where
// in the file it stopped; in a header or the central directory the failure is the archive's.
// A header written again once its entry's content is written goes to its place right after
// the gathered bytes, in the order libzip wrote them. The position is kept here: no seek is
// ever asked of the system.
struct ArchiveFile {
    static constexpr qsizetype gathered = 1 << 20;

    QByteArray path;
    int fd = -1;
    bool committed = false;
    zip_error_t error;
    ZipWriter* writer = nullptr;
    quint64 position = 0;
    quint64 end = 0;
    QByteArray pending;        // gathered bytes, for the file from pendingAt on
    quint64 pendingAt = 0;
    // Whose bytes the gathered ones are, from which offset on (-1: the archive's own).
    struct Span {
        quint64 from;
        qsizetype entry;
    };
    std::vector<Span> spans;
    // Bytes for places before the gathered ones, written after them.
    struct Patch {
        quint64 at;
        QByteArray bytes;
    };
    std::vector<Patch> patches;

    static zip_int64_t callback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto* self = static_cast<ArchiveFile*>(userdata);
        switch (command) {
        case ZIP_SOURCE_STAT:
            // A new archive: nothing to read from it first.
            zip_error_set(&self->error, ZIP_ER_READ, ENOENT);
            return -1;
        case ZIP_SOURCE_BEGIN_WRITE:
            if (self->fd < 0 || ::ftruncate(self->fd, 0) != 0)
                return self->failed(ZIP_ER_OPEN, -1);
            self->position = self->end = 0;
            self->pending.clear();
            return 0;
        case ZIP_SOURCE_WRITE:
            return self->write(static_cast<const char*>(data), length);
        case ZIP_SOURCE_SEEK_WRITE: {
            auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &self->error);
            if (!args)
                return -1;
            const qint64 base = args->whence == SEEK_SET ? 0 : args->whence == SEEK_CUR ? qint64(self->position) : qint64(self->end);
            if (args->whence != SEEK_SET && args->whence != SEEK_CUR && args->whence != SEEK_END) {
                zip_error_set(&self->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            if (base + args->offset < 0) {
                zip_error_set(&self->error, ZIP_ER_INVAL, 0);
                return -1;
            }
            self->position = quint64(base + args->offset);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return zip_int64_t(self->position);
        case ZIP_SOURCE_COMMIT_WRITE: {
            if (!self->flush())
                return -1;
            const int closed = ::close(self->fd);
            self->fd = -1;
            if (closed != 0)
                return self->failed(ZIP_ER_WRITE, -1);
            self->committed = true;
            return 0;
        }
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            self->discard();
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&self->error, data, length);
        case ZIP_SOURCE_FREE:
            if (!self->committed)
                self->discard();
            zip_error_fini(&self->error);
            delete self;
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        default:
            // Reading: a new archive has nothing to read.
            zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

    bool insideEntry() const { return writer && writer->m_started >= 0 && writer->m_started != writer->m_finished; }
    qsizetype currentEntry() const { return insideEntry() ? writer->m_started : -1; }

    zip_int64_t write(const char* bytes, zip_uint64_t length)
    {
        const quint64 pendingEnd = pendingAt + quint64(pending.size());
        if (!pending.isEmpty() && position >= pendingAt && position + length <= pendingEnd) {
            // Bytes gathered and not yet written, set again.
            std::memcpy(pending.data() + (position - pendingAt), bytes, size_t(length));
            advance(length);
            return zip_int64_t(length);
        }
        const bool follows = pending.isEmpty() || position == pendingEnd;
        const bool overlaps = !pending.isEmpty() && position < pendingEnd && position + length > pendingAt;
        if (follows && length < zip_uint64_t(gathered)) {
            if (pending.isEmpty()) {
                pendingAt = position;
                spans.clear();
            }
            const qsizetype entry = currentEntry();
            if (spans.empty() || spans.back().entry != entry)
                spans.push_back(Span{position, entry});
            pending.append(bytes, qsizetype(length));
            advance(length);
            if (pending.size() >= gathered && !flush())
                return -1;
            return zip_int64_t(length);
        }
        const bool overlapsPatch = std::any_of(patches.cbegin(), patches.cend(), [&](const Patch& patch) {
            return position < patch.at + quint64(patch.bytes.size()) && position + length > patch.at;
        });
        if (!follows && !overlaps && !overlapsPatch && length < zip_uint64_t(gathered)) {
            // A header comes in several writes, one after the other.
            if (!patches.empty() && patches.back().at + quint64(patches.back().bytes.size()) == position)
                patches.back().bytes.append(bytes, qsizetype(length));
            else
                patches.push_back(Patch{position, QByteArray(bytes, qsizetype(length))});
            advance(length);
            return zip_int64_t(length);
        }
        if (!flush())
            return -1;
        quint64 stoppedAt = 0;
        if (!writeAt(bytes, length, position, &stoppedAt))
            return failed(ZIP_ER_WRITE, currentEntry());
        advance(length);
        return zip_int64_t(length);
    }

    // False when a write fails; `stoppedAt` is then where in the file it stopped.
    bool writeAt(const char* bytes, zip_uint64_t length, quint64 at, quint64* stoppedAt)
    {
        while (length > 0) {
            const ssize_t n = ::pwrite(fd, bytes, size_t(std::min<zip_uint64_t>(length, 1u << 30)), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                *stoppedAt = at;
                return false;
            }
            bytes += n;
            length -= zip_uint64_t(n);
            at += quint64(n);
        }
        return true;
    }

    void advance(zip_uint64_t length)
    {
        position += length;
        end = std::max(end, position);
    }

    bool flush()
    {
        quint64 stoppedAt = 0;
        bool written = pending.isEmpty()
            || writeAt(pending.constData(), zip_uint64_t(pending.size()), pendingAt, &stoppedAt);
        if (!written) {
            qsizetype entry = -1;
            for (const Span& span : spans) {
                if (span.from <= stoppedAt)
                    entry = span.entry;
            }
            failed(ZIP_ER_WRITE, entry);
        }
        for (const Patch& patch : patches) {
            if (written && !writeAt(patch.bytes.constData(), zip_uint64_t(patch.bytes.size()), patch.at, &stoppedAt)) {
                written = false;
                failed(ZIP_ER_WRITE, -1);
            }
        }
        // Emptied, its room kept for the next bytes.
        pending.resize(0);
        spans.clear();
        patches.clear();
        return written;
    }

    // `entry`: whose bytes could not be written, -1 for the archive's own.
    zip_int64_t failed(int code, qsizetype entry)
    {
        zip_error_set(&error, code, errno);
        if (writer && !writer->m_outputFailed) {
            writer->m_outputFailed = true;
            // libzip still closes the entry's source after this; what counts is that its
            // bytes had not all been written.
            if (entry >= 0)
                writer->m_outputFailedIn = entry;
        }
        return -1;
    }

    // What was written goes: an archive that was not finished is not left behind.
    void discard()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
            ::unlink(path.constData());
        }
    }
};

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
            // What was gathered before this entry's bytes (its header among it) is written
            // first: a failure to write it is the archive's, not this entry's.
            if (ArchiveFile* file = self->writer->m_file; file && !file->flush()) {
                zip_error_set(&self->error, zip_error_code_zip(&file->error), zip_error_code_system(&file->error));
                return -1;
            }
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
    if (data.isEmpty())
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
    auto describeFailure = [errorDescription](int code, int systemError) {
        if (!errorDescription)
            return;
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        error.sys_err = systemError;
        *errorDescription = describe(&error);
        zip_error_fini(&error);
    };
    auto* file = new ArchiveFile;
    file->path = QFile::encodeName(path);
    zip_error_init(&file->error);
    file->fd = ::open(file->path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file->fd < 0) {
        describeFailure(ZIP_ER_OPEN, errno);
        zip_error_fini(&file->error);
        delete file;
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(&ArchiveFile::callback, file, &error);
    if (!source) {
        file->discard();
        zip_error_fini(&file->error);
        delete file;
        if (errorDescription)
            *errorDescription = describe(&error);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(source);
        if (errorDescription)
            *errorDescription = describe(&error);
        zip_error_fini(&error);
        return nullptr;
    }
    zip_error_fini(&error);
    std::unique_ptr<ZipWriter> writer(new ZipWriter(archive, path));
    file->writer = writer.get();
    writer->m_file = file;
    return writer;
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
    m_file = nullptr;
    return false;
}

bool ZipWriter::stage(qsizetype index, const QByteArray& name, bool utf8)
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
    // Raw bytes go in as they are, and unflagged.
    const zip_int64_t added = zip_file_add(m_archive, name.constData(), source, utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW);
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
    m_file = nullptr;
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
    std::vector<bool> flagged;
    names.reserve(static_cast<qsizetype>(m_entries.size()));
    flagged.reserve(m_entries.size());
    QSet<QByteArray> taken;
    for (const Pending& pending : m_entries) {
        const std::optional<RecordedName>& recorded = pending.entry.recordedName;
        names.append(recorded ? recorded->bytes : pending.entry.path.toUtf8());
        flagged.push_back(recorded ? recorded->utf8 : !isAscii(names.constLast()));
        taken.insert(names.constLast());
    }
    QSet<QByteArray> used;
    QHash<QByteArray, QByteArray> realNames;
    quint64 counter = 0;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // A name libzip would read as CP437 goes in under a stand-in too: libzip compares it
        // as the UTF-8 it decodes to, which another entry's name may be.
        if (!used.contains(names[i]) && libzipReadsAsUtf8(names[i])) {
            used.insert(names[i]);
            continue;
        }
        const QByteArray standIn = standInName(names[i].size(), taken, counter);
        if (standIn.isEmpty())
            return fail(Failure::entry, i, describeCode(ZIP_ER_EXISTS));
        realNames.insert(standIn, names[i]);
        names[i] = standIn;
    }

    // libzip flags the names it is told are UTF-8 when they are not plain ASCII; the others
    // are flagged afterwards.
    std::vector<bool> flaggedByLibzip(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        flaggedByLibzip[size_t(i)] = flagged[size_t(i)] && !isAscii(names[i]);
        if (!stage(i, names[i], flaggedByLibzip[size_t(i)]))
            return fail(Failure::entry, i, describe(zip_get_error(m_archive)));
    }

    if (zip_close(m_archive) != 0) {
        const QString description = describe(zip_get_error(m_archive));
        if (m_contentFailed)
            return fail(Failure::content, m_started, description);
        if (m_outputFailedIn >= 0)
            return fail(Failure::entry, m_outputFailedIn, description);
        if (!m_outputFailed && m_started >= 0 && m_started != m_finished)
            return fail(Failure::entry, m_started, description);
        return fail(Failure::archive, -1, description);
    }
    m_archive = nullptr;
    m_file = nullptr;

    std::vector<HeaderPatch> patches(m_entries.size());
    bool patching = false;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const auto real = realNames.constFind(names[i]);
        if (real != realNames.constEnd())
            patches[size_t(i)].name = real.value();
        patches[size_t(i)].utf8 = flagged[size_t(i)];
        patches[size_t(i)].timestamp = m_entries[size_t(i)].entry.dosTimestamp;
        patching = patching || patches[size_t(i)].name || patches[size_t(i)].timestamp
            || flagged[size_t(i)] != flaggedByLibzip[size_t(i)];
    }
    if (patching) {
        QString error;
        if (!patchHeaders(m_path, patches, names, &error)) {
            m_failure = Failure::archive;
            m_errorDescription = error;
            return false;
        }
    }
    return true;
}

} // namespace palimor
