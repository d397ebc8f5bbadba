#pragma once

#include "platform/ZipReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <ctime>
#include <memory>
#include <optional>

struct zip;

namespace palimor {
struct ArchiveFile;
}

namespace palimor {

// Creates a new ZIP archive. Entries are written in the order they are added, with the given
// path, type, date and permissions; their content is pulled only while the archive is
// written (at close), so memory follows the largest piece in flight, not the archive.
// Paths may repeat: every entry keeps its own path.
class ZipWriter {
public:
    enum class Compression { deflate, store };

    // Where an entry's bytes come from. read() is called until it returns 0; -1 is a failure
    // of the content itself (an unreadable source), reported apart from write failures.
    class Content {
    public:
        virtual ~Content() = default;
        virtual bool open() { return true; }
        virtual qint64 read(char* buffer, qint64 capacity) = 0;
        virtual void close() {}
        // Uncompressed length, when known in advance.
        virtual std::optional<quint64> size() const = 0;
        // Content already deflated, with the stored bytes' lengths and CRC: copied as is.
        struct Deflated {
            quint64 uncompressedSize;
            quint64 compressedSize;
            quint32 crc;
        };
        virtual std::optional<Deflated> deflated() const { return std::nullopt; }
    };

    // Bytes held in memory; each request gets the slice from its position on.
    static std::unique_ptr<Content> bytes(const QByteArray& data);
    // The uncompressed content of an entry of an open archive, streamed with its checks.
    static std::unique_ptr<Content> entryContent(const ZipReader& reader, const ZipEntry& entry);
    // The stored bytes of a deflated entry, copied without inflating or deflating again. The
    // caller must have checked the entry: these bytes are not verified here.
    static std::unique_ptr<Content> deflatedEntry(const ZipReader& reader, const ZipEntry& entry);
    // Bytes held in memory, deflated at once on a thread of their own while the caller goes
    // on; the archive then takes the result as it is.
    static std::unique_ptr<Content> deflating(const QByteArray& data);

    // A name as another archive records it: its bytes, whatever their encoding, and whether
    // that archive flags them as UTF-8.
    struct RecordedName {
        QByteArray bytes;
        bool utf8 = false;
    };

    struct Entry {
        QString path;
        // Written instead of the path when present, bytes and flag as they are; otherwise the
        // path goes in as UTF-8, flagged as such when it is not plain ASCII.
        std::optional<RecordedName> recordedName;
        ZipEntryType type = ZipEntryType::file;
        std::time_t modificationTime = 0;
        // The date and time fields to record as they are; modificationTime then only stands in
        // for them while the archive is written.
        std::optional<DosTimestamp> dosTimestamp;
        std::optional<quint16> permissions;   // absent: 0644 for files, 0755 for folders, 0777 for links
        Compression compression = Compression::deflate;
    };

    // Nothing when the archive cannot be created; `errorDescription` then says why.
    static std::unique_ptr<ZipWriter> create(const QString& path, QString* errorDescription);
    ~ZipWriter();   // discards whatever has not been written
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void add(const Entry& entry, std::unique_ptr<Content> content);

    // What went wrong when close() fails.
    enum class Failure {
        none,
        content,   // a Content reported a failure: the source of that entry is unreadable
        entry,     // writing the entry failedEntry() failed
        archive,   // creating, finishing or moving the archive file into place failed
    };
    // Writes the archive; false on failure, see failure(), failedEntry() and errorDescription().
    bool close();
    Failure failure() const { return m_failure; }
    qsizetype failedEntry() const { return m_failedEntry; }
    const Entry& entry(qsizetype index) const { return m_entries.at(index).entry; }
    QString errorDescription() const { return m_errorDescription; }

private:
    ZipWriter(zip* archive, QString path);
    struct Pending {
        Entry entry;
        std::unique_ptr<Content> content;
    };
    friend struct ZipWriterSource;
    friend struct ArchiveFile;

    bool stage(qsizetype index, const QByteArray& name, bool utf8);
    bool writeEmptyArchive();
    bool fail(Failure failure, qsizetype entry, const QString& description);

    zip* m_archive = nullptr;
    QString m_path;
    std::vector<Pending> m_entries;
    Failure m_failure = Failure::none;
    qsizetype m_failedEntry = -1;
    QString m_errorDescription;
    // Progress of the write inside libzip, as seen from the content callbacks.
    qsizetype m_started = -1;
    qsizetype m_finished = -1;
    bool m_contentFailed = false;
    // A write to the archive file failed, and while which entry's bytes were being written.
    bool m_outputFailed = false;
    qsizetype m_outputFailedIn = -1;
    ArchiveFile* m_file = nullptr;   // owned by the archive, gone with it
};

} // namespace palimor
