#include "palimor/BackgroundReplacer.h"

#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"
#include "platform/ZipReader.h"
#include "platform/ZipWriter.h"
#include "SourceDigests.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace palimor::BackgroundReplacer {

namespace {

// General purpose flag: the entry's name is UTF-8.
constexpr quint16 kUtf8NameFlag = 0x0800;

// Entries whose stored bytes are copied as they are: deflated files other than the target.
// Their content is read back with its CRC first, so the copy holds exactly what the check
// saw, without deflating it again, the costly half of a rebuild.
bool copiedAsStored(const ZipEntry& entry, const QString& replacing)
{
    return entry.path != replacing && entry.type == ZipEntryType::file && entry.uncompressedSize > 0
        && entry.compressionMethod == ZIP_CM_DEFLATE;
}

// The same file as `reader` reads, opened again: the same inode, unchanged, listing the same
// entries.
std::unique_ptr<ZipReader> openAgain(const QString& source, const ZipReader& reader)
{
    std::unique_ptr<ZipReader> again = ZipReader::open(source);
    if (!again)
        return nullptr;
    const struct stat& a = reader.statusWhenOpened();
    const struct stat& b = again->statusWhenOpened();
    const bool same = a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size
        && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec
        && a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec
        && again->entries().size() == reader.entries().size()
        && std::equal(reader.entries().cbegin(), reader.entries().cend(), again->entries().cbegin(),
                      [](const ZipEntry& x, const ZipEntry& y) {
                          return x.path == y.path && x.uncompressedSize == y.uncompressedSize
                              && x.compressedSize == y.compressedSize && x.crc == y.crc
                              && x.compressionMethod == y.compressionMethod;
                      });
    return same ? std::move(again) : nullptr;
}

// Every entry of the source read back, with its CRC, on threads of their own while the new
// archive is written: an entry's stored bytes are copied only once its content has been read
// whole and found right. The digest of each entry is taken on the way, so that the verification
// that follows proves the rebuilt archive against these rather than inflating the source a
// second time.
class ReadBack {
public:
    // `reader`: the one the archive is written from, which only lends its list of entries here.
    ReadBack(const QString& source, const ZipReader& reader, const QString& replacing)
        : m_source(source), m_writtenFrom(reader), m_replacing(replacing), m_states(size_t(reader.entries().size()))
    {
        m_digests.resize(reader.entries().size());
        m_thread = std::thread([this] { run(); });
    }
    ~ReadBack()
    {
        m_cancelled = true;
        m_thread.join();
    }
    ReadBack(const ReadBack&) = delete;
    ReadBack& operator=(const ReadBack&) = delete;

    // Whether entry `index` was read whole and right; waits until it is known.
    bool waitFor(qsizetype index)
    {
        std::atomic<State>& state = m_states[size_t(index)];
        if (state != State::pending)
            return state == State::read;
        std::unique_lock<std::mutex> lock(m_mutex);
        // Only the entry waited for wakes this thread, not every entry read meanwhile.
        m_waitingFor = index;
        m_changed.wait(lock, [&] { return state != State::pending || m_finished; });
        m_waitingFor = -1;
        return state == State::read;
    }
    // The digests of every entry once all were read; empty when one could not be.
    QList<GoodNotesArchive::EntryDigest> digests()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_finished; });
        return m_complete ? std::move(m_digests) : QList<GoodNotesArchive::EntryDigest>();
    }

private:
    enum class State { pending, read, failed };

    void run()
    {
        bool complete = false;
        try {
            complete = readAll();
        } catch (...) {
            // Out of memory or threads: nothing more is found right.
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_complete = complete
            && std::all_of(m_states.cbegin(), m_states.cend(), [](const std::atomic<State>& s) { return s == State::read; });
        m_finished = true;
        m_changed.notify_all();
    }
    bool readAll()
    {
        // Through a reader of its own, opened here so that the writing need not wait for it.
        const std::unique_ptr<ZipReader> reader = openAgain(m_source, m_writtenFrom);
        return reader && reader->forEachEntry([this](const ZipReader& in, qsizetype i) {
            if (m_cancelled)
                return false;
            const ZipEntry& entry = in.entries()[i];
            const std::optional<QString> digest = SourceDigests::digestOf(entry, in);
            const bool read = digest.has_value();
            if (read)
                m_digests[i] = GoodNotesArchive::EntryDigest{entry.path, *digest};
            settle(i, read ? State::read : State::failed);
            // An entry that is not copied from its stored bytes is read again, with its checks,
            // while it is written: its failure here only leaves the digests incomplete.
            return read || !copiedAsStored(entry, m_replacing);
        });
    }
    void settle(qsizetype index, State state)
    {
        m_states[size_t(index)] = state;
        if (m_waitingFor == index) {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_changed.notify_all();
        }
    }

    QString m_source;
    const ZipReader& m_writtenFrom;
    QString m_replacing;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::atomic<State>> m_states;
    std::atomic<qsizetype> m_waitingFor{-1};
    QList<GoodNotesArchive::EntryDigest> m_digests;
    bool m_finished = false;
    bool m_complete = false;
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread;
};

// The stored bytes of an entry, copied once the read-back has found its content right.
class CheckedCopy : public ZipWriter::Content {
public:
    CheckedCopy(std::unique_ptr<ZipWriter::Content> copy, ReadBack& readBack, qsizetype index)
        : m_copy(std::move(copy)), m_readBack(readBack), m_index(index) {}
    bool open() override { return m_readBack.waitFor(m_index) && m_copy->open(); }
    qint64 read(char* buffer, qint64 capacity) override { return m_copy->read(buffer, capacity); }
    void close() override { m_copy->close(); }
    std::optional<quint64> size() const override { return m_copy->size(); }
    std::optional<Deflated> deflated() const override { return m_copy->deflated(); }

private:
    std::unique_ptr<ZipWriter::Content> m_copy;
    ReadBack& m_readBack;
    qsizetype m_index;
};

} // namespace

void rebuild(const QString& source, const QString& replacing, const QByteArray& with, const QString& into)
{
    const QString sourceName = QFileInfo(source).fileName();
    const std::shared_ptr<ZipReader> reader = GoodNotesArchive::open(source);
    const QList<ZipEntry>& entries = reader->entries();

    if (FileServices::fileExists(into))
        QFile::remove(into);

    QString description;
    const std::unique_ptr<ZipWriter> writer = ZipWriter::create(into, &description);
    if (!writer)
        throw GoodNotesError::erreurSysteme(QStringLiteral("Impossible de créer l'archive temporaire : ") + description);

    // The new content compresses, and the source is read back through a reader of its own,
    // while the archive is written.
    std::unique_ptr<ZipWriter::Content> replacement = ZipWriter::deflating(with);
    ReadBack readBack(source, *reader, replacing);

    const std::time_t now = std::time(nullptr);
    // The recorded date and time fields go over as they are; the time read through this
    // machine's time zone only stands in where the directory cannot be read apart from libzip.
    const std::optional<QList<DosTimestamp>> timestamps = reader->dosTimestamps();
    bool targetMet = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        std::unique_ptr<ZipWriter::Content> content;
        if (entry.path == replacing) {
            // Paths may repeat: any later entry of that path deflates the same bytes itself.
            content = replacement ? std::move(replacement) : ZipWriter::bytes(with);
            targetMet = true;
        } else if (entry.uncompressedSize == 0) {
            // A folder has no content; one that still carries bytes (a file named like a
            // folder) keeps them like any other entry.
            content = ZipWriter::bytes(QByteArray());
        } else if (copiedAsStored(entry, replacing)) {
            content = std::make_unique<CheckedCopy>(ZipWriter::deflatedEntry(*reader, entry), readBack, i);
        } else {
            content = ZipWriter::entryContent(*reader, entry);
        }

        ZipWriter::Entry copy;
        copy.path = entry.path;
        // The name's bytes and UTF-8 flag as they stand: another reader then decodes the copy's
        // names exactly as it decoded the document's, whatever encoding they are in.
        copy.recordedName = ZipWriter::RecordedName{entry.recordedName, (entry.flags & kUtf8NameFlag) != 0};
        copy.type = entry.type;
        copy.modificationTime = entry.modificationTime.value_or(now);
        if (timestamps)
            copy.dosTimestamp = timestamps->at(i);
        copy.permissions = entry.permissions;
        copy.compression = entry.type == ZipEntryType::file ? ZipWriter::Compression::deflate
                                                            : ZipWriter::Compression::store;
        writer->add(copy, std::move(content));
    }

    if (!writer->close()) {
        switch (writer->failure()) {
        case ZipWriter::Failure::content:
            throw GoodNotesError::fichierIllisible(sourceName);
        case ZipWriter::Failure::entry:
            throw GoodNotesError::erreurSysteme(QStringLiteral("Écriture de « ")
                                                + entryDisplayName(writer->entry(writer->failedEntry()).path)
                                                + QStringLiteral(" » impossible : ") + writer->errorDescription());
        case ZipWriter::Failure::archive:
        case ZipWriter::Failure::none:
            throw GoodNotesError::erreurSysteme(QStringLiteral("Impossible de créer l'archive temporaire : ")
                                                + writer->errorDescription());
        }
    }

    if (!targetMet)
        throw GoodNotesError::verificationEchouee(
            3, QStringLiteral("l'entrée « ") + entryDisplayName(replacing) + QStringLiteral(" » est absente du document"));

    // Kept only once the copy is whole, and only while the source is seen unchanged.
    QList<GoodNotesArchive::EntryDigest> digests = readBack.digests();
    const std::optional<struct stat> readUntil = reader->fileStatus();
    if (readUntil && !digests.isEmpty())
        SourceDigests::keep(source, reader->statusWhenOpened(), *readUntil, std::move(digests));
}

} // namespace palimor::BackgroundReplacer
