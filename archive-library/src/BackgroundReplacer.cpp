#include "palimor/BackgroundReplacer.h"

#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"
#include "platform/ZipReader.h"
#include "platform/ZipWriter.h"
#include "EntryDigests.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <fcntl.h>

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

// Another reader of the very file `reader` reads, listing the same entries.
std::unique_ptr<ZipReader> openAgain(const ZipReader& reader)
{
    std::unique_ptr<ZipReader> again = reader.reopen();
    const bool same = again && again->entries().size() == reader.entries().size()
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
    ReadBack(const ZipReader& reader, const QString& replacing)
        : m_writtenFrom(reader), m_replacing(replacing), m_states(size_t(reader.entries().size()))
    {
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
    // The digests of every entry once all were read; nothing when one could not be.
    std::optional<QList<GoodNotesArchive::EntryDigest>> digests()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_finished; });
        return std::move(m_digests);
    }

private:
    enum class State { pending, read, failed };

    void run()
    {
        std::optional<QList<GoodNotesArchive::EntryDigest>> digests;
        try {
            digests = readAll();
        } catch (...) {
            // Out of memory or threads: nothing more is found right.
        }
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_digests = std::move(digests);
        m_finished = true;
        m_changed.notify_all();
    }
    std::optional<QList<GoodNotesArchive::EntryDigest>> readAll()
    {
        // Through a reader of its own, so that the writing need not wait for it.
        const std::unique_ptr<ZipReader> reader = openAgain(m_writtenFrom);
        if (!reader)
            return std::nullopt;
        return EntryDigests::of(*reader, [this, &reader](qsizetype i, bool read) {
            settle(i, read ? State::read : State::failed);
            // An entry that is not copied from its stored bytes is read again, with its checks,
            // while it is written: its failure here only leaves the digests incomplete.
            return !m_cancelled && (read || !copiedAsStored(reader->entries()[i], m_replacing));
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

    const ZipReader& m_writtenFrom;
    QString m_replacing;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::atomic<State>> m_states;
    std::atomic<qsizetype> m_waitingFor{-1};
    std::optional<QList<GoodNotesArchive::EntryDigest>> m_digests;
    bool m_finished = false;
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

void rebuildFrom(const QString& source, const QString& replacing, const QByteArray& with, const QString& into,
                 SourceDigests* read)
{
    const QString sourceName = QFileInfo(source).fileName();
    // Opened once: the file is known by its descriptor before anything of it is read, so that
    // what is read through that descriptor, here and on the threads that read it back, belongs
    // to the file so known. (Not blocking: a pipe in the document's place is no archive.)
    const int fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    std::optional<FileServices::FileIdentity> identity;
    if (read && fd >= 0)
        identity = FileServices::identityOf(fd);
    const std::unique_ptr<ZipReader> reader = ZipReader::open(fd, source);
    if (!reader)
        throw GoodNotesError::fichierIllisible(sourceName);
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
    ReadBack readBack(*reader, replacing);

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
        } else if (copiedAsStored(entry, replacing)) {
            content = std::make_unique<CheckedCopy>(ZipWriter::deflatedEntry(*reader, entry), readBack, i);
        } else {
            // Read with its checks as it is written, folders and entries recorded as empty
            // included: what comes out of one of those other than nothing makes the source
            // unreadable rather than being dropped, and a folder that carries bytes (a file
            // named like a folder) keeps them.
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

    // Handed on only once the copy is whole.
    if (read)
        *read = SourceDigests{identity, readBack.digests()};
}

} // namespace

void rebuild(const QString& source, const QString& replacing, const QByteArray& with, const QString& into)
{
    rebuildFrom(source, replacing, with, into, nullptr);
}

void rebuild(const QString& source, const QString& replacing, const QByteArray& with, const QString& into,
             SourceDigests& read)
{
    rebuildFrom(source, replacing, with, into, &read);
}

} // namespace palimor::BackgroundReplacer
