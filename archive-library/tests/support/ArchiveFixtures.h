#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <ctime>
#include <optional>

// ZIP archives built in code for the tests, written with libzip directly (not through the
// library's own writer), and a few ways to damage them afterwards.
namespace palimor::ArchiveFixtures {

enum class Kind { file, directory, symbolicLink };

struct Entry {
    QString path;
    QByteArray content;               // a link's content is its target
    Kind kind = Kind::file;
    bool deflate = true;              // else stored
    int level = 1;                    // deflate's level, 1 (fastest) to 9
    std::time_t modificationTime = defaultTime();
    // POSIX permission bits; absent writes MS-DOS attributes, which carry no permissions.
    std::optional<quint16> permissions = 0644;
    // Zero bytes that follow `content`, made while the archive is written (never held in
    // memory): a small archive whose entry inflates to this much more.
    quint64 zeros = 0;

    static std::time_t defaultTime();   // 2021-03-04 05:06:08 local time
};

Entry file(const QString& path, const QByteArray& content, bool deflate = true);
Entry directory(const QString& path);
Entry link(const QString& path, const QByteArray& target);

// Writes the entries in order. Paths may repeat. False (with a test warning) on failure.
bool write(const QString& path, const QList<Entry>& entries);

// What another reader sees of an archive: every central-directory record in order, read with
// libzip without the library's help.
struct Recorded {
    QString path;
    quint8 system = 0;            // "version made by" host system (3 = UNIX)
    quint32 externalAttributes = 0;
    quint16 compressionMethod = 0;
    std::time_t modificationTime = 0;
    quint16 dosDate = 0;          // the date and time fields as recorded in the central directory
    quint16 dosTime = 0;
    QByteArray content;           // empty when it cannot be read
    bool readable = false;
};
QList<Recorded> inspect(const QString& path);

// Changes the CRC recorded for the first entry with that path (in its local header and its
// central-directory record), so that its content no longer matches it. False when the entry
// is not found.
bool corruptCrc(const QString& archive, const QString& entryPath);
// Overwrites the uncompressed size recorded for the first entry with that path, in its local
// header and its central-directory record.
bool setRecordedSize(const QString& archive, const QString& entryPath, quint32 size);

// Records the first entry with that path as empty (uncompressed size 0) while its stored bytes
// stay as they are: in its central-directory record alone, or in its local header too; with
// the CRC of empty content (0), or with the CRC of the bytes it holds.
enum class EmptyRecord { central, centralKeepingCrc, bothHeaders };
bool recordAsEmpty(const QString& archive, const QString& entryPath, EmptyRecord how);

// Overwrites the MS-DOS date and time fields of the first entry with that path, in its local
// header and its central-directory record, with values no time of day need convert to.
bool setDosTimestamp(const QString& archive, const QString& entryPath, quint16 date, quint16 time);

// Ways a local header can disagree with its central-directory record.
enum class LocalDisagreement {
    name,          // one byte of the name changed
    method,        // stored instead of deflated
    sizesAndCrc,   // other sizes and another CRC, without the data-descriptor flag
    sharedHeader,  // the last record with that path points at the first one's local header
};
// Makes the local header of the first entry with that path disagree with its central-directory
// record as asked, the record left as it is (or, for sharedHeader, the last record with that
// path re-pointed). False when the entry is not found.
bool disagreeLocally(const QString& archive, const QString& entryPath, LocalDisagreement how);

// Gives the first entry with that path another name of the same length, written as these raw
// bytes, with the UTF-8 flag (general purpose bit 11) set or cleared, in both its headers.
bool setRecordedName(const QString& archive, const QString& entryPath, const QByteArray& name, bool utf8Flag);
// The name bytes and UTF-8 flag of every entry as both its headers record them, "<name>|<flag>"
// when they agree and "central != local" when they do not (names as hexadecimal bytes).
QStringList recordedNames(const QString& archive);

// Where the stored bytes of the first entry with that path lie in the archive file: from the
// end of its local header to the end of its data.
struct DataRange {
    qint64 begin = 0;
    qint64 end = 0;
};
std::optional<DataRange> dataRange(const QString& archive, const QString& entryPath);

// Bytes that look like a JPEG image (a real one, made with QImage).
QByteArray jpeg();

} // namespace palimor::ArchiveFixtures
