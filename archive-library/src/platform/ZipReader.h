#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <memory>
#include <optional>

struct zip;
struct zip_file;
class QFile;

namespace palimor {

enum class ZipEntryType { file, directory, symbolicLink };

// One entry of the central directory, as recorded there.
struct ZipEntry {
    quint64 index = 0;
    QString path;
    // The name's bytes and the general purpose flags as the central directory records them:
    // `path` is these bytes decoded (as UTF-8, or as CP437 when they cannot be UTF-8).
    QByteArray recordedName;
    quint16 flags = 0;
    ZipEntryType type = ZipEntryType::file;
    quint64 uncompressedSize = 0;
    quint64 compressedSize = 0;
    quint16 compressionMethod = 0;
    quint32 crc = 0;
    bool encrypted = false;
    std::optional<std::time_t> modificationTime;
    // Permission bits only (07777), when the archive records a POSIX mode for the entry.
    std::optional<quint16> permissions;
};

// The MS-DOS date and time fields of an entry, as recorded: they mean a local time of day
// somewhere, so a copy carries them over as they are rather than through this machine's time
// zone, where that hour may not exist (or the date may be no date at all).
struct DosTimestamp {
    quint16 date = 0;
    quint16 time = 0;
    bool operator==(const DosTimestamp&) const = default;
};

// The central directory of a ZIP file read as recorded, for what libzip does not hand out.
struct CentralDirectory {
    struct Record {
        qsizetype at = 0;             // where the record starts in `bytes`
        qsizetype nameLength = 0;
        DosTimestamp timestamp;
        quint16 flags = 0;
        quint16 method = 0;
        quint32 crc = 0;
        quint64 compressedSize = 0;   // these two and the offset taken from the ZIP64 field where they overflow
        quint64 uncompressedSize = 0;
        quint64 localHeader = 0;      // offset of the entry's local header in the file
    };
    qint64 offset = 0;                // of the directory in the file
    QByteArray bytes;
    QList<Record> records;

    // The name as recorded, undecoded.
    QByteArrayView name(const Record& record) const { return QByteArrayView(bytes.constData() + record.at + 46, record.nameLength); }

    // Nothing when the file does not end with a well-formed directory.
    static std::optional<CentralDirectory> read(QFile& file);
};

// A ZIP archive opened read-only. Entries come in central-directory order; extraction
// checks the CRC-32 and the recorded size. An archive does not open when an entry's local
// header tells another story than its central-directory record (another name, method, CRC or
// size) or when entries overlap: other readers follow the local header, and the content they
// find would not be the one checked here. Not safe to use from two threads at once.
class ZipReader {
public:
    static constexpr qsizetype chunkSize = 16384;

    // Nothing when the file cannot be opened as a ZIP archive or its directory cannot be read.
    static std::unique_ptr<ZipReader> open(const QString& path);
    // The same, read through `fd` (an open plain file, taken over: closed with the reader, or at
    // once when nothing is returned), for a caller that knows the file by its descriptor before
    // anything of it is read. `path` only names it.
    static std::unique_ptr<ZipReader> open(int fd, const QString& path);
    // An uninitialised buffer of `size` bytes for an entry's content, which the caller then
    // writes whole, in order. None of its memory is committed yet. Throws std::bad_alloc as
    // QByteArray does.
    static QByteArray bufferToFill(qsizetype size);
    // Asks at once for the pages of such a buffer from `filled` (the bytes written so far) to a
    // bounded step beyond, and gives where that step ends: the caller asks again when its bytes
    // reach it.
    static qsizetype populateAhead(QByteArray& buffer, qsizetype filled);

    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    const QList<ZipEntry>& entries() const { return m_entries; }
    // Size of the archive file in bytes.
    quint64 fileSize() const { return m_fileSize; }
    // Another reader of the very file this one reads (through a copy of its descriptor, never
    // by its path), for another thread; nothing when it cannot be opened.
    std::unique_ptr<ZipReader> reopen() const;
    // The most the entry's stored bytes could inflate to, when its compression method bounds
    // it: a recorded size beyond this is a lie that extraction would only find out at the end.
    std::optional<quint64> largestPossibleSize(const ZipEntry& entry) const;
    // The recorded date and time fields of every entry, in the order of entries().
    std::optional<QList<DosTimestamp>> dosTimestamps() const;

    // Hands the uncompressed content to `consumer` in chunks of at most chunkSize bytes, in
    // order. The consumer returns false to stop (which counts as a failure). False when the
    // content cannot be read whole: read or inflate error, CRC mismatch, or a length other
    // than the recorded size.
    using Consumer = std::function<bool(const char* bytes, qsizetype length)>;
    bool extract(const ZipEntry& entry, const Consumer& consumer) const;

    // Pull-style reading of one entry, for writers that ask for content piece by piece.
    class EntryStream {
    public:
        ~EntryStream();
        EntryStream(const EntryStream&) = delete;
        EntryStream& operator=(const EntryStream&) = delete;
        // Up to `capacity` bytes; 0 at the end, -1 on failure (and from then on). The
        // uncompressed stream fails like extract(); the compressed one only on read errors or
        // when it runs past the recorded compressed size.
        qint64 read(char* buffer, qint64 capacity);

    private:
        friend class ZipReader;
        // How the bytes read from libzip become the entry's content.
        enum class Decoding {
            none,      // libzip's own: the stored bytes as they are, or content it checked itself
            inflate,   // stored bytes, inflated and checked here
            verbatim,  // stored bytes that are the content (method "store"), checked here
        };
        struct Inflater;
        EntryStream(::zip_file* file, quint64 expectedLength, Decoding decoding, quint32 crc);
        qint64 readInflated(char* buffer, qint64 capacity);
        qint64 fail();
        ::zip_file* m_file = nullptr;
        quint64 m_expected = 0;
        quint64 m_delivered = 0;
        bool m_failed = false;
        Decoding m_decoding = Decoding::none;
        quint32 m_expectedCrc = 0;
        quint32 m_crc = 0;
        bool m_inputEnded = false;
        Inflater* m_inflater = nullptr;
    };
    // Nothing when the entry cannot be opened. `compressed` gives the bytes as stored.
    std::unique_ptr<EntryStream> openEntry(const ZipEntry& entry, bool compressed = false) const;

    // Calls work(reader, i) once for every entry index i, in no particular order, spread over
    // several threads when the archive holds enough content to be worth it. Each thread reads
    // through a reader of its own on the same file (this one is used by the calling thread).
    // Stops early and gives false when a call returns false or when another reader does not
    // list the same entries.
    using EntryWork = std::function<bool(const ZipReader& reader, qsizetype index)>;
    bool forEachEntry(const EntryWork& work) const;

private:
    ZipReader(zip* archive, int fd, QString path, QList<ZipEntry> entries, QList<DosTimestamp> timestamps,
              quint64 fileSize);
    // The archive read through `descriptor`, which it then owns. With `checked`, a reader of the
    // same open file whose headers were checked already: what libzip lists must match it.
    static std::unique_ptr<ZipReader> open(int descriptor, const QString& path, const ZipReader* checked);

    zip* m_archive = nullptr;
    int m_fd = -1;   // owned by the archive's source, open as long as the archive is
    QString m_path;
    QList<ZipEntry> m_entries;
    QList<DosTimestamp> m_timestamps;
    quint64 m_fileSize = 0;
};

} // namespace palimor
