#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <sys/types.h>

#include <exception>
#include <optional>
#include <string>

namespace palimor::FileServices {

// A failed file-system operation. description() is the system's own message for it
// (the text that follows the caller's prefix in user-facing errors).
class FileError : public std::exception {
public:
    explicit FileError(QString description);
    // From errno: the system's text for the error number.
    static FileError fromErrno(int error);
    QString description() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    QString m_description;
    std::string m_what;
};

struct Attributes {
    quint64 size = 0;
    std::optional<QDateTime> modificationDate;
    // Birth time where the filesystem records it.
    std::optional<QDateTime> creationDate;
};

// Attributes of the item itself (a symbolic link is not followed); nothing when it cannot be read.
std::optional<Attributes> attributesOfItem(const QString& path);

// Whether anything occupies the path (a dangling symbolic link counts).
bool fileExists(const QString& path);
// Whether the current user may write the item (a document, or a folder to create files in).
bool isWritable(const QString& path);
// The names in a folder, "." and ".." excluded, in no particular order; nothing on failure.
std::optional<QStringList> contentsOfDirectory(const QString& path);

// Copies a file to a path that must not exist yet, with its permission bits and its "user."
// extended attributes; the copy is flushed to disk before returning. Throws FileError; a
// partial copy is removed.
void copyItem(const QString& from, const QString& to);
// Removes a file, a link or a folder with its content. Throws FileError.
void removeItem(const QString& path);
// The same, ignoring any failure.
void removeItemQuietly(const QString& path);
// Creates a folder (and its parents when asked). Throws FileError.
void createDirectory(const QString& path, bool withIntermediateDirectories, mode_t mode = 0755);
// The user's temporary folder.
QString temporaryDirectory();

// A new, empty, private folder on the same filesystem as the item at `appropriateFor`, for
// building a replacement of that item. Throws FileError.
QString itemReplacementDirectory(const QString& appropriateFor);
// Puts `replacement` in the place of `original` in one step: afterwards the original's path
// holds either the old file or the new one, never a mix. The original's permission bits are
// kept; the new file (and its extended attributes) is consumed. Throws FileError, leaving the
// original unchanged.
void replaceItem(const QString& original, const QString& replacement);

// Free bytes for an unprivileged user on the filesystem holding `folder`; nothing when unknown.
std::optional<quint64> volumeAvailableCapacity(const QString& folder);

// Extended attributes. The size of a value, or nothing when absent or unsupported.
std::optional<qsizetype> extendedAttributeSize(const QString& path, const QString& name);
// A value read into a buffer of `size` bytes; nothing on failure (the value may have grown).
std::optional<QByteArray> extendedAttribute(const QString& path, const QString& name, qsizetype size);
// Sets a value (creating or replacing it); false on failure.
bool setExtendedAttribute(const QString& path, const QString& name, const QByteArray& value);

// Whole-file read; throws FileError.
QByteArray readFile(const QString& path);
// Whole-file write, replacing an existing file; throws FileError.
void writeFile(const QString& path, const QByteArray& data);

} // namespace palimor::FileServices
