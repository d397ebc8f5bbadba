#include "platform/ZipReader.h"

#include "platform/VectorState.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace palimor {

namespace {

constexpr quint32 kMsDosDirectoryAttribute = 0x10;

// The archive as libzip reads it: a file read through a buffer of our own, in pieces of this
// size. Left to itself libzip reads through stdio a block (a few kilobytes) at a time, with a
// seek before most reads: for an entry of megabytes, thousands of system calls.
constexpr size_t kFileBuffer = 256 * 1024;

struct FileSource {
    int fd = -1;
    quint64 size = 0;
    quint64 offset = 0;         // where the next read starts
    std::vector<char> buffer;   // the file's bytes from `bufferStart`
    quint64 bufferStart = 0;
    size_t buffered = 0;
    zip_error_t error;

    FileSource() { zip_error_init(&error); }
    ~FileSource()
    {
        if (fd >= 0)
            ::close(fd);
        zip_error_fini(&error);
    }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Up to `length` bytes at `at`; fewer only at the end of the file.
    zip_int64_t readAt(char* into, size_t length, quint64 at)
    {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::pread(fd, into + done, length - done, off_t(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                zip_error_set(&error, ZIP_ER_READ, errno);
                return -1;
            }
            if (n == 0)
                break;
            done += size_t(n);
        }
        return zip_int64_t(done);
    }

    zip_int64_t read(char* into, size_t length)
    {
        size_t done = 0;
        while (done < length) {
            if (offset >= bufferStart && offset < bufferStart + buffered) {
                const size_t from = size_t(offset - bufferStart);
                const size_t n = std::min(length - done, buffered - from);
                std::memcpy(into + done, buffer.data() + from, n);
                done += n;
                offset += n;
                continue;
            }
            if (length - done >= buffer.size()) {
                // As large as the buffer: straight where it goes.
                const zip_int64_t n = readAt(into + done, length - done, offset);
                if (n < 0)
                    return -1;
                done += size_t(n);
                offset += quint64(n);
                break;
            }
            const zip_int64_t n = readAt(buffer.data(), buffer.size(), offset);
            if (n < 0)
                return -1;
            bufferStart = offset;
            buffered = size_t(n);
            if (n == 0)
                break;
        }
        return zip_int64_t(done);
    }
};

zip_int64_t fileSourceCommand(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto* source = static_cast<FileSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        source->offset = 0;
        return 0;
    case ZIP_SOURCE_READ:
        return source->read(static_cast<char*>(data), size_t(std::min<zip_uint64_t>(length, ZIP_INT64_MAX)));
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
        if (!st)
            return -1;
        zip_stat_init(st);
        st->size = source->size;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
        delete source;
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t at = zip_source_seek_compute_offset(source->offset, source->size, data, length, &source->error);
        if (at < 0)
            return -1;
        source->offset = quint64(at);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return zip_int64_t(source->offset);
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_SUPPORTS, -1);
    default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// The archive read through `descriptor` (which the archive then owns, or closes at once on
// failure) over such a source, and the descriptor it reads; nothing when it cannot be. libzip
// takes an empty file for an empty archive; nothing that could hold a document is empty, and
// treating it as unreadable keeps a zero-byte download from looking valid.
zip_t* openArchive(int descriptor, int* fd, struct stat* status)
{
    auto* source = new FileSource;
    source->fd = descriptor;
    struct stat info;
    if (source->fd < 0 || ::fstat(source->fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
        delete source;
        return nullptr;
    }
    source->size = quint64(info.st_size);
    try {
        source->buffer.resize(kFileBuffer);
    } catch (const std::bad_alloc&) {
        delete source;
        return nullptr;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* zipSource = zip_source_function_create(fileSourceCommand, source, &error);
    if (!zipSource) {
        zip_error_fini(&error);
        delete source;
        return nullptr;
    }
    *fd = source->fd;
    *status = info;
    zip_t* archive = zip_open_from_source(zipSource, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive)
        zip_source_free(zipSource); // frees `source` too
    return archive;
}

// Below this much content a second thread costs more than it saves.
constexpr quint64 kParallelThreshold = 8u << 20;
// Each thread holds a reader of its own (the whole central directory: a few MB for thousands
// of entries), and the verification runs two such passes at once: four threads each keep the
// cores busy without doubling the memory for the same speed.
constexpr unsigned kMaxThreads = 4;

// Below this size a buffer's pages are left to come one fault at a time; beyond it, they are
// asked for in steps ahead of the bytes, between the first step and the largest.
constexpr qsizetype kPopulateWorthIt = 256 * 1024;
constexpr qsizetype kPopulateFirstStep = 1 << 20;
constexpr qsizetype kPopulateLargestStep = 16 << 20;

// Deflate spends at least two bits on a match of at most 258 bytes.
constexpr quint64 kDeflateMaximumRatio = 1032;

quint64 readLE(const uchar* p, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

constexpr quint16 kEncryptedFlag = 0x0001;
constexpr quint16 kDataDescriptorFlag = 0x0008;
constexpr quint64 kOverflowed = 0xFFFFFFFF;
constexpr quint16 kZip64Field = 0x0001;
// Enough for the extra fields most writers put into a local header (times, owners, ZIP64
// sizes): read with the header itself, so that each entry costs one read.
constexpr qsizetype kLocalExtraAhead = 96;

// Exactly `length` bytes at `at`, or false.
bool readAt(int fd, char* into, qsizetype length, quint64 at)
{
    qsizetype done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, into + done, size_t(length - done), off_t(at + quint64(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The data of the first extra field with that id, nothing when there is none or the fields
// run past their length.
std::optional<QByteArrayView> extraField(const uchar* extra, qsizetype length, quint16 id)
{
    for (qsizetype at = 0; at + 4 <= length;) {
        const quint64 fieldId = readLE(extra + at, 2);
        const qsizetype fieldLength = qsizetype(readLE(extra + at + 2, 2));
        if (at + 4 + fieldLength > length)
            return std::nullopt;
        if (fieldId == id)
            return QByteArrayView(extra + at + 4, fieldLength);
        at += 4 + fieldLength;
    }
    return std::nullopt;
}

// Whether every entry's local header agrees with its central-directory record and no two
// entries share bytes. Info-ZIP, Python and 7-Zip find an entry's content through its local
// header; where the two disagree they read another name, method or length than the one this
// reader checks, or they refuse the archive. Data-descriptor entries may leave the CRC and
// sizes of their local header at zero. One read per entry, of its header alone.
bool localHeadersAgree(int fd, const CentralDirectory& directory)
{
    // Entries lie before the directory.
    const quint64 end = quint64(directory.offset);
    struct Span {
        quint64 from;
        quint64 to;
    };
    std::vector<Span> spans;
    spans.reserve(size_t(directory.records.size()));
    QByteArray header;
    for (const CentralDirectory::Record& r : directory.records) {
        const QByteArrayView name = directory.name(r);
        const quint64 fixed = 30 + quint64(name.size());
        if (r.localHeader > end || end - r.localHeader < fixed)
            return false;
        header.resize(qsizetype(std::min<quint64>(end - r.localHeader, fixed + kLocalExtraAhead)));
        if (!readAt(fd, header.data(), header.size(), r.localHeader))
            return false;
        auto* h = reinterpret_cast<const uchar*>(header.constData());
        if (std::memcmp(h, "PK\x03\x04", 4) != 0 || qsizetype(readLE(h + 26, 2)) != name.size()
            || QByteArrayView(h + 30, name.size()) != name)
            return false;
        const quint16 flags = quint16(readLE(h + 6, 2));
        if (readLE(h + 8, 2) != r.method || ((flags ^ r.flags) & kEncryptedFlag))
            return false;
        const qsizetype extraLength = qsizetype(readLE(h + 28, 2));
        const quint64 dataStart = r.localHeader + fixed + quint64(extraLength);
        if (dataStart > end || end - dataStart < r.compressedSize)
            return false;

        quint64 crc = readLE(h + 14, 4);
        quint64 compressedSize = readLE(h + 18, 4);
        quint64 uncompressedSize = readLE(h + 22, 4);
        if (compressedSize == kOverflowed || uncompressedSize == kOverflowed) {
            if (qsizetype(fixed) + extraLength > header.size()) {
                header.resize(qsizetype(fixed) + extraLength);
                if (!readAt(fd, header.data(), header.size(), r.localHeader))
                    return false;
                h = reinterpret_cast<const uchar*>(header.constData());
            }
            const std::optional<QByteArrayView> zip64 = extraField(h + fixed, extraLength, kZip64Field);
            if (zip64 && zip64->size() >= 16) {
                // A local header's ZIP64 field holds both sizes, whichever overflowed.
                const auto* z = reinterpret_cast<const uchar*>(zip64->data());
                if (uncompressedSize == kOverflowed)
                    uncompressedSize = readLE(z, 8);
                if (compressedSize == kOverflowed)
                    compressedSize = readLE(z + 8, 8);
            } else if (zip64 && zip64->size() >= 8 && (compressedSize == kOverflowed) != (uncompressedSize == kOverflowed)) {
                quint64& overflowed = uncompressedSize == kOverflowed ? uncompressedSize : compressedSize;
                overflowed = readLE(reinterpret_cast<const uchar*>(zip64->data()), 8);
            } else if (flags & kDataDescriptorFlag) {
                // Placeholders, like zeros, for sizes that follow the content.
                if (compressedSize == kOverflowed)
                    compressedSize = 0;
                if (uncompressedSize == kOverflowed)
                    uncompressedSize = 0;
            } else {
                return false;
            }
        }
        if (flags & kDataDescriptorFlag) {
            // The values follow the content; what the header already says must still agree.
            auto zeroOr = [](quint64 local, quint64 central) { return local == 0 || local == central; };
            if (!zeroOr(crc, r.crc) || !zeroOr(compressedSize, r.compressedSize) || !zeroOr(uncompressedSize, r.uncompressedSize))
                return false;
        } else if (crc != r.crc || compressedSize != r.compressedSize || uncompressedSize != r.uncompressedSize) {
            return false;
        }
        spans.push_back(Span{r.localHeader, dataStart + r.compressedSize});
    }
    // Two records of one local header, or an entry inside another's bytes.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    for (size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].from < spans[i - 1].to)
            return false;
    }
    return true;
}

ZipEntryType entryType(const QString& path, zip_uint8_t opsys, zip_uint32_t attributes)
{
    if (path.endsWith(QLatin1Char('/')))
        return ZipEntryType::directory;
    const mode_t mode = static_cast<mode_t>(attributes >> 16);
    if (opsys == ZIP_OPSYS_UNIX) {
        if (S_ISDIR(mode))
            return ZipEntryType::directory;
        if (S_ISLNK(mode))
            return ZipEntryType::symbolicLink;
    } else if (opsys == ZIP_OPSYS_DOS && (attributes & kMsDosDirectoryAttribute)) {
        return ZipEntryType::directory;
    }
    return ZipEntryType::file;
}

} // namespace

ZipReader::ZipReader(zip* archive, int fd, QString path, QList<ZipEntry> entries, QList<DosTimestamp> timestamps,
                     quint64 fileSize)
    : m_archive(archive), m_fd(fd), m_path(std::move(path)), m_entries(std::move(entries)),
      m_timestamps(std::move(timestamps)), m_fileSize(fileSize)
{
}

ZipReader::~ZipReader()
{
    zip_discard(m_archive);
}

QByteArray ZipReader::bufferToFill(qsizetype size)
{
    // Only address space is taken here: a page is memory once it is written (or asked for by
    // populateAhead), so a size that the archive merely claims costs nothing until the bytes
    // really arrive.
    QByteArray buffer(size, Qt::Uninitialized);
#ifdef MADV_HUGEPAGE
    // The whole 2 MB stretches of a large buffer (a background of several megabytes) come as huge
    // pages where the system offers them on request: a few faults instead of hundreds, and never
    // more than one such page ahead of the bytes written. Elsewhere the advice is refused and the
    // pages come as they would.
    if (size >= kPopulateWorthIt) {
        constexpr quintptr huge = quintptr(2) << 20;
        const auto start = quintptr(buffer.data());
        const auto hugeFirst = (start + huge - 1) & ~(huge - 1);
        const auto hugeEnd = (start + quintptr(size)) & ~(huge - 1);
        if (hugeEnd > hugeFirst)
            madvise(reinterpret_cast<void*>(hugeFirst), hugeEnd - hugeFirst, MADV_HUGEPAGE);
    }
#endif
    return buffer;
}

qsizetype ZipReader::populateAhead(QByteArray& buffer, qsizetype filled)
{
    const qsizetype size = buffer.size();
    // As much again as has arrived, within bounds: the calls stay few for a large entry, and
    // what is asked for ahead of the bytes is never more than they already are (or the first
    // step), whatever size the entry claims.
    const qsizetype step = std::clamp(filled, kPopulateFirstStep, kPopulateLargestStep);
    const qsizetype end = size - filled > step ? filled + step : size;
#ifdef MADV_POPULATE_WRITE
    // The pages are asked for in one call rather than one page fault at a time as the bytes
    // arrive: for a preview or a background, the faults can cost more than inflating it. Where
    // the system cannot (kernels before 5.14), they come as before.
    if (size >= kPopulateWorthIt) {
        const auto start = quintptr(buffer.data());
        const auto page = quintptr(sysconf(_SC_PAGESIZE));
        const auto first = (start + quintptr(filled)) & ~(page - 1);
        const auto last = (start + quintptr(end)) & ~(page - 1);
        if (last > first)
            madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
    }
#endif
    return end;
}

std::unique_ptr<ZipReader> ZipReader::open(const QString& path)
{
    // Anything but a plain file (a pipe would block the open) is no archive.
    if (!QFileInfo(path).isFile())
        return nullptr;
    return open(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC), path, nullptr);
}

std::unique_ptr<ZipReader> ZipReader::open(int fd, const QString& path)
{
    return open(fd, path, nullptr);
}

std::unique_ptr<ZipReader> ZipReader::reopen() const
{
    return open(::fcntl(m_fd, F_DUPFD_CLOEXEC, 0), m_path, this);
}

std::unique_ptr<ZipReader> ZipReader::open(int descriptor, const QString& path, const ZipReader* checked)
{
    if (descriptor < 0)
        return nullptr;
    int fd = -1;
    struct stat status {};
    zip_t* archive = openArchive(descriptor, &fd, &status);
    if (!archive)
        return nullptr;

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // The directory as recorded, read again apart from libzip through the same descriptor, for
    // the names' bytes, the dates and the offsets of the local headers libzip keeps to itself.
    // A second reader of a file already open and checked takes them from the first one.
    std::optional<CentralDirectory> directory;
    if (checked) {
        if (count != checked->m_entries.size()) {
            zip_discard(archive);
            return nullptr;
        }
    } else {
        QFile file;
        if (count >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
            directory = CentralDirectory::read(file);
        if (!directory || directory->records.size() != count || !localHeadersAgree(fd, *directory)) {
            zip_discard(archive);
            return nullptr;
        }
    }

    QList<ZipEntry> entries;
    entries.reserve(static_cast<qsizetype>(std::min<zip_int64_t>(count, 1 << 20)));
    for (zip_int64_t i = 0; i < count; ++i) {
        const zip_uint64_t index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
            zip_discard(archive);
            return nullptr;
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) {
            zip_discard(archive);
            return nullptr;
        }

        // Both readings of the directory must describe the same entries.
        ZipEntry entry;
        entry.index = index;
        entry.path = QString::fromUtf8(st.name);
        quint64 size = 0;
        quint64 compressedSize = 0;
        quint32 crc = 0;
        if (checked) {
            const ZipEntry& same = checked->m_entries[i];
            entry.recordedName = same.recordedName;
            entry.flags = same.flags;
            size = same.uncompressedSize;
            compressedSize = same.compressedSize;
            crc = same.crc;
        } else {
            const CentralDirectory::Record& record = directory->records[i];
            entry.recordedName = directory->name(record).toByteArray();
            entry.flags = record.flags;
            size = record.uncompressedSize;
            compressedSize = record.compressedSize;
            crc = record.crc;
        }
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_CRC)
            || st.size != size || st.comp_size != compressedSize || st.crc != crc
            || (checked && entry.path != checked->m_entries[i].path)) {
            zip_discard(archive);
            return nullptr;
        }

        entry.type = entryType(entry.path, opsys, attributes);
        entry.uncompressedSize = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        entry.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        entry.compressionMethod = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
        entry.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        entry.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (st.valid & ZIP_STAT_MTIME)
            entry.modificationTime = st.mtime;
        const quint16 mode = static_cast<quint16>(attributes >> 16);
        if (opsys == ZIP_OPSYS_UNIX && mode != 0)
            entry.permissions = static_cast<quint16>(mode & 07777);
        entries.append(entry);
    }
    QList<DosTimestamp> timestamps;
    if (checked) {
        timestamps = checked->m_timestamps;
    } else {
        timestamps.reserve(directory->records.size());
        for (const CentralDirectory::Record& record : std::as_const(directory->records))
            timestamps.append(record.timestamp);
    }
    return std::unique_ptr<ZipReader>(new ZipReader(archive, fd, path, std::move(entries),
                                                    std::move(timestamps), static_cast<quint64>(status.st_size)));
}

// The inflating state of one stream and the stored bytes it is fed from. Kept for the next
// stream of the same thread rather than given back: a pass over an archive opens thousands.
struct ZipReader::EntryStream::Inflater {
    static constexpr quint32 inputSize = 64 * 1024;
    inflate_state state;
    unsigned char input[inputSize];

    static Inflater* take()
    {
        if (Inflater* kept = spare().release())
            return kept;
        return new Inflater;
    }
    static void giveBack(Inflater* inflater)
    {
        std::unique_ptr<Inflater>& slot = spare();
        if (slot)
            delete inflater;
        else
            slot.reset(inflater);
    }

private:
    static std::unique_ptr<Inflater>& spare()
    {
        thread_local std::unique_ptr<Inflater> kept;
        return kept;
    }
};

ZipReader::EntryStream::EntryStream(zip_file* file, quint64 expectedLength, Decoding decoding, quint32 crc)
    : m_file(file), m_expected(expectedLength), m_decoding(decoding), m_expectedCrc(crc)
{
    if (m_decoding == Decoding::inflate) {
        m_inflater = Inflater::take();
        isal_inflate_init(&m_inflater->state);
        // The CRC-32 of the bytes as they come out of the inflater, the ones handed on.
        m_inflater->state.crc_flag = ISAL_GZIP_NO_HDR;
        afterVectorCode();
    }
}

ZipReader::EntryStream::~EntryStream()
{
    if (m_inflater)
        Inflater::giveBack(m_inflater);
    zip_fclose(m_file);
}

qint64 ZipReader::EntryStream::fail()
{
    m_failed = true;
    return -1;
}

qint64 ZipReader::EntryStream::read(char* buffer, qint64 capacity)
{
    if (m_failed)
        return -1;
    // Nothing can be read into no room, and 0 would mean the end.
    if (capacity <= 0)
        return fail();
    // Never more than one byte past the recorded size is asked for: that byte is already proof
    // of a lie, and a bomb is stopped there rather than inflated.
    const qint64 wanted = qint64(std::min<quint64>({quint64(capacity), m_expected - m_delivered + 1, 1u << 30}));
    qint64 n = 0;
    if (m_decoding == Decoding::inflate) {
        n = readInflated(buffer, wanted);
    } else {
        const zip_int64_t got = zip_fread(m_file, buffer, static_cast<zip_uint64_t>(wanted));
        n = got < 0 ? -1 : qint64(got);
        if (n > 0 && m_decoding == Decoding::verbatim) {
            m_crc = crc32_gzip_refl(m_crc, reinterpret_cast<const unsigned char*>(buffer), quint64(n));
            afterVectorCode();
        }
    }
    // A stream longer or shorter than the recorded size is as unreadable as a bad CRC; the
    // length check also keeps a lying header from making us hold more than it announced.
    if (n < 0 || static_cast<quint64>(n) > m_expected - m_delivered || (n == 0 && m_delivered != m_expected))
        return fail();
    if (n == 0 && m_decoding != Decoding::none && m_crc != m_expectedCrc)
        return fail();
    m_delivered += static_cast<quint64>(n);
    return n;
}

qint64 ZipReader::EntryStream::readInflated(char* buffer, qint64 capacity)
{
    inflate_state& state = m_inflater->state;
    for (;;) {
        if (state.block_state == ISAL_BLOCK_FINISH) {
            // Whatever follows the end of the deflate stream in the stored bytes is left
            // unread, as libzip leaves it.
            m_crc = state.crc;
            return 0;
        }
        bool refilled = false;
        if (state.avail_in == 0 && !m_inputEnded) {
            const zip_int64_t got = zip_fread(m_file, m_inflater->input, Inflater::inputSize);
            if (got < 0)
                return -1;
            m_inputEnded = got == 0;
            state.next_in = m_inflater->input;
            state.avail_in = quint32(got);
            refilled = got > 0;
        }
        const quint32 inputBefore = state.avail_in;
        state.next_out = reinterpret_cast<uint8_t*>(buffer);
        state.avail_out = quint32(capacity);
        const int status = isal_inflate(&state);
        afterVectorCode();
        if (status != ISAL_DECOMP_OK)
            return -1;
        const qint64 produced = capacity - qint64(state.avail_out);
        if (produced > 0)
            return produced;
        // No byte out, none taken in and none to come: the stored bytes end before the
        // deflate stream does.
        if (state.block_state != ISAL_BLOCK_FINISH && !refilled && state.avail_in == inputBefore
            && (m_inputEnded || state.avail_in > 0))
            return -1;
    }
}

std::unique_ptr<ZipReader::EntryStream> ZipReader::openEntry(const ZipEntry& entry, bool compressed) const
{
    // Deflated and stored entries are read as stored and decoded here; libzip decodes the
    // others (and refuses what it cannot read, encrypted entries among them).
    EntryStream::Decoding decoding = EntryStream::Decoding::none;
    if (!compressed && !entry.encrypted) {
        if (entry.compressionMethod == ZIP_CM_DEFLATE)
            decoding = EntryStream::Decoding::inflate;
        else if (entry.compressionMethod == ZIP_CM_STORE)
            decoding = EntryStream::Decoding::verbatim;
    }
    const bool raw = compressed || decoding != EntryStream::Decoding::none;
    zip_file_t* file = zip_fopen_index(m_archive, entry.index, raw ? ZIP_FL_COMPRESSED : 0);
    if (!file)
        return nullptr;
    return std::unique_ptr<EntryStream>(
        new EntryStream(file, compressed ? entry.compressedSize : entry.uncompressedSize, decoding, entry.crc));
}

bool ZipReader::extract(const ZipEntry& entry, const Consumer& consumer) const
{
    const std::unique_ptr<EntryStream> stream = openEntry(entry);
    if (!stream)
        return false;
    char buffer[chunkSize];
    for (;;) {
        const qint64 n = stream->read(buffer, chunkSize);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!consumer(buffer, n))
            return false;
    }
}

std::optional<quint64> ZipReader::largestPossibleSize(const ZipEntry& entry) const
{
    const quint64 stored = std::min(entry.compressedSize, m_fileSize);
    switch (entry.compressionMethod) {
    case ZIP_CM_STORE:
        return stored;
    case ZIP_CM_DEFLATE:
        return stored * kDeflateMaximumRatio + kDeflateMaximumRatio;
    default:
        return std::nullopt;
    }
}

std::optional<QList<DosTimestamp>> ZipReader::dosTimestamps() const
{
    return m_timestamps;
}

std::optional<CentralDirectory> CentralDirectory::read(QFile& file)
{
    const qint64 size = file.size();
    const qint64 tailLength = std::min<qint64>(size, 22 + 0xFFFF);
    if (tailLength < 22 || !file.seek(size - tailLength))
        return std::nullopt;
    const QByteArray tail = file.read(tailLength);
    if (tail.size() != tailLength)
        return std::nullopt;
    // The end record is the one whose comment reaches exactly to the end of the file; where
    // bytes follow it (libzip reads past them too), the last one whose comment fits.
    qsizetype end = -1;
    qsizetype fitting = -1;
    for (qsizetype at = tail.size() - 22; at >= 0; --at) {
        if (std::memcmp(tail.constData() + at, "PK\x05\x06", 4) != 0)
            continue;
        const qsizetype reach = at + 22 + qsizetype(readLE(reinterpret_cast<const uchar*>(tail.constData()) + at + 20, 2));
        if (reach == tail.size()) {
            end = at;
            break;
        }
        if (reach < tail.size() && fitting < 0)
            fitting = at;
    }
    if (end < 0)
        end = fitting;
    if (end < 0)
        return std::nullopt;
    const auto* eocd = reinterpret_cast<const uchar*>(tail.constData()) + end;
    quint64 count = readLE(eocd + 10, 2);
    quint64 directorySize = readLE(eocd + 12, 4);
    quint64 directoryOffset = readLE(eocd + 16, 4);
    if (directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF || count == 0xFFFF) {
        if (end < 20 || std::memcmp(eocd - 20, "PK\x06\x07", 4) != 0)
            return std::nullopt;
        const qint64 zip64End = static_cast<qint64>(readLE(eocd - 20 + 8, 8));
        if (zip64End < 0 || zip64End > size - 56 || !file.seek(zip64End))
            return std::nullopt;
        const QByteArray record = file.read(56);
        if (record.size() != 56 || !record.startsWith("PK\x06\x06"))
            return std::nullopt;
        const auto* r = reinterpret_cast<const uchar*>(record.constData());
        count = readLE(r + 32, 8);
        directorySize = readLE(r + 40, 8);
        directoryOffset = readLE(r + 48, 8);
    }
    if (directoryOffset > quint64(size) || directorySize > quint64(size) - directoryOffset
        || count > directorySize / 46 || !file.seek(qint64(directoryOffset)))
        return std::nullopt;

    CentralDirectory directory;
    directory.offset = qint64(directoryOffset);
    directory.bytes = file.read(qint64(directorySize));
    if (directory.bytes.size() != qsizetype(directorySize))
        return std::nullopt;
    directory.records.reserve(qsizetype(count));
    qsizetype pos = 0;
    for (quint64 i = 0; i < count; ++i) {
        if (pos + 46 > directory.bytes.size() || std::memcmp(directory.bytes.constData() + pos, "PK\x01\x02", 4) != 0)
            return std::nullopt;
        const auto* record = reinterpret_cast<const uchar*>(directory.bytes.constData()) + pos;
        const qsizetype nameLength = qsizetype(readLE(record + 28, 2));
        const qsizetype extraLength = qsizetype(readLE(record + 30, 2));
        const qsizetype commentLength = qsizetype(readLE(record + 32, 2));
        if (pos + 46 + nameLength + extraLength + commentLength > directory.bytes.size())
            return std::nullopt;
        Record r;
        r.at = pos;
        r.nameLength = nameLength;
        r.timestamp = DosTimestamp{quint16(readLE(record + 14, 2)), quint16(readLE(record + 12, 2))};
        r.flags = quint16(readLE(record + 8, 2));
        r.method = quint16(readLE(record + 10, 2));
        r.crc = quint32(readLE(record + 16, 4));
        r.compressedSize = readLE(record + 20, 4);
        r.uncompressedSize = readLE(record + 24, 4);
        r.localHeader = readLE(record + 42, 4);
        if (r.uncompressedSize == kOverflowed || r.compressedSize == kOverflowed || r.localHeader == kOverflowed) {
            // In the ZIP64 extra field, in this order, those that overflowed.
            const std::optional<QByteArrayView> zip64 = extraField(record + 46 + nameLength, extraLength, kZip64Field);
            if (!zip64)
                return std::nullopt;
            const auto* z = reinterpret_cast<const uchar*>(zip64->data());
            qsizetype at = 0;
            for (quint64* value : {&r.uncompressedSize, &r.compressedSize, &r.localHeader}) {
                if (*value != kOverflowed)
                    continue;
                if (at + 8 > zip64->size())
                    return std::nullopt;
                *value = readLE(z + at, 8);
                at += 8;
            }
        }
        directory.records.append(r);
        pos += 46 + nameLength + extraLength + commentLength;
    }
    return directory;
}

bool ZipReader::forEachEntry(const EntryWork& work) const
{
    quint64 total = 0;
    for (const ZipEntry& entry : m_entries)
        total += entry.uncompressedSize;
    const unsigned threads = std::min({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                                       static_cast<unsigned>(std::max<qsizetype>(1, m_entries.size()))});
    if (threads == 1 || total < kParallelThreshold) {
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (!work(*this, i))
                return false;
        }
        return true;
    }

    // Entries are handed out one at a time, so one large entry does not hold up the rest.
    std::atomic<qsizetype> next{0};
    std::atomic<bool> failed{false};
    auto run = [&](const ZipReader& reader) {
        for (qsizetype i = next++; i < m_entries.size() && !failed; i = next++) {
            if (!work(reader, i))
                failed = true;
        }
    };
    auto helper = [&]() {
        // The same open file, read again through a descriptor of its own: it must still list
        // the same entries, whose headers this reader has already checked.
        const std::unique_ptr<ZipReader> own = reopen();
        if (!own) {
            failed = true;
            return;
        }
        run(*own);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    try {
        for (unsigned t = 1; t < threads; ++t)
            helpers.emplace_back(helper);
    } catch (const std::system_error&) {
        // Fewer threads, same result.
    }
    run(*this);
    for (std::thread& t : helpers)
        t.join();
    return !failed;
}

} // namespace palimor
