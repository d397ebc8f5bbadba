#include "platform/ZipReader.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace palimor {

namespace {

constexpr quint32 kMsDosDirectoryAttribute = 0x10;

// Below this much content a second thread costs more than it saves.
constexpr quint64 kParallelThreshold = 8u << 20;
// Each thread holds a reader of its own (the whole central directory: a few MB for thousands
// of entries), and the verification runs two such passes at once: four threads each keep the
// cores busy without doubling the memory for the same speed.
constexpr unsigned kMaxThreads = 4;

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

ZipReader::ZipReader(zip* archive, QString path, QList<ZipEntry> entries, quint64 fileSize)
    : m_archive(archive), m_path(std::move(path)), m_entries(std::move(entries)), m_fileSize(fileSize)
{
}

ZipReader::~ZipReader()
{
    zip_discard(m_archive);
}

std::unique_ptr<ZipReader> ZipReader::open(const QString& path)
{
    // libzip takes an empty file for an empty archive; nothing that could hold a document is
    // empty, and treating it as unreadable keeps a zero-byte download from looking valid.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0)
        return nullptr;

    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive)
        return nullptr;

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) {
        zip_discard(archive);
        return nullptr;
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

        ZipEntry entry;
        entry.index = index;
        entry.path = QString::fromUtf8(st.name);
        entry.type = entryType(entry.path, opsys, attributes);
        entry.uncompressedSize = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        entry.compressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        entry.compressionMethod = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
        entry.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        if (st.valid & ZIP_STAT_MTIME)
            entry.modificationTime = st.mtime;
        const quint16 mode = static_cast<quint16>(attributes >> 16);
        if (opsys == ZIP_OPSYS_UNIX && mode != 0)
            entry.permissions = static_cast<quint16>(mode & 07777);
        entries.append(entry);
    }
    return std::unique_ptr<ZipReader>(
        new ZipReader(archive, path, std::move(entries), static_cast<quint64>(info.size())));
}

ZipReader::EntryStream::EntryStream(zip_file* file, quint64 expectedLength)
    : m_file(file), m_expected(expectedLength)
{
}

ZipReader::EntryStream::~EntryStream()
{
    zip_fclose(m_file);
}

qint64 ZipReader::EntryStream::read(char* buffer, qint64 capacity)
{
    if (m_failed)
        return -1;
    const zip_int64_t n = zip_fread(m_file, buffer, static_cast<zip_uint64_t>(capacity));
    // A stream longer or shorter than the recorded size is as unreadable as a bad CRC; the
    // length check also keeps a lying header from making us hold more than it announced.
    if (n < 0 || static_cast<quint64>(n) > m_expected - m_delivered
        || (n == 0 && m_delivered != m_expected)) {
        m_failed = true;
        return -1;
    }
    m_delivered += static_cast<quint64>(n);
    return n;
}

std::unique_ptr<ZipReader::EntryStream> ZipReader::openEntry(const ZipEntry& entry, bool compressed) const
{
    zip_file_t* file = zip_fopen_index(m_archive, entry.index, compressed ? ZIP_FL_COMPRESSED : 0);
    if (!file)
        return nullptr;
    return std::unique_ptr<EntryStream>(
        new EntryStream(file, compressed ? entry.compressedSize : entry.uncompressedSize));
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
        // The same file, read again: it must still list the same entries.
        const std::unique_ptr<ZipReader> own = open(m_path);
        bool same = own && own->m_entries.size() == m_entries.size();
        for (qsizetype i = 0; same && i < m_entries.size(); ++i)
            same = own->m_entries[i].path == m_entries[i].path
                && own->m_entries[i].uncompressedSize == m_entries[i].uncompressedSize
                && own->m_entries[i].crc == m_entries[i].crc;
        if (!same) {
            failed = true;
            return;
        }
        run(*own);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned t = 1; t < threads; ++t)
        helpers.emplace_back(helper);
    run(*this);
    for (std::thread& t : helpers)
        t.join();
    return !failed;
}

} // namespace palimor
