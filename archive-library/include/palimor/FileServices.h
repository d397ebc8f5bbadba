#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace palimor::FileServices {

// Closes a descriptor on every path out of a scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    // Closes now; a write-back error can surface here. Returns 0 or the error number.
    int close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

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
    // A plain file (not a folder, pipe, socket or device).
    bool regularFile = false;
};

// Attributes of the item a path names: a symbolic link stands for the file it points to (only a
// dangling link gives its own). Nothing when they cannot be read.
std::optional<Attributes> attributesOfItem(const QString& path);

// The path with every symbolic link resolved (the file a document path really names, so that
// work done beside it lands beside that file); the path unchanged when it cannot be resolved.
QString resolvedPath(const QString& path);

// Whether the path names a regular file (links followed).
bool isRegularFile(const QString& path);
// Whether anything occupies the path (a dangling symbolic link counts).
bool fileExists(const QString& path);
// Whether the current user may write the item (a document, or a folder to create files in).
bool isWritable(const QString& path);
// The names in a folder, "." and ".." excluded, in no particular order; nothing on failure.
std::optional<QStringList> contentsOfDirectory(const QString& path);

// Copies a file to a path that must not exist yet, with its permission bits, access list and
// "user." extended attributes, and (with `keepOwner`) its owner and group: a copy that cannot
// have them fails with OwnerNotKept, since its access list would otherwise give the owner's
// rights to whoever made it. The copy is written in a hidden working folder beside its
// destination, flushed to disk, and only then given its name (never over an existing item): the
// name never holds a partial copy, even after a crash. Throws FileError; the working folder is
// removed.
void copyItem(const QString& from, const QString& to, bool keepOwner = true);
// Removes a file, a link or a folder with its content. Throws FileError. A folder made by
// itemReplacementDirectory is removed only while its path still names it (another one put in
// its place is left alone, and ENOENT thrown), and is released.
void removeItem(const QString& path);
// The same, ignoring any failure.
void removeItemQuietly(const QString& path);
// Creates a folder (and its parents when asked). Throws FileError.
void createDirectory(const QString& path, bool withIntermediateDirectories, mode_t mode = 0755);
// The user's temporary folder.
QString temporaryDirectory();

// A new private folder on the same mount as the item at `appropriateFor` (so that a rename from
// it into the item's folder cannot fail across mounts), for building a replacement of that
// item: in the temporary folder when that is on the same mount, otherwise a hidden
// ".palimor-XXXXXX" folder beside the item. It holds nothing but a hidden file whose random name
// proves that this system made it. The folder is held by this process until it is removed;
// such folders left by processes that are gone (a crash) are removed first. Throws FileError.
QString itemReplacementDirectory(const QString& appropriateFor);

// What tells one version of a file from another: the same inode with the same size,
// modification time and change time (the last set by the kernel alone, so that a save whose
// modification time was put back still shows). Where times are too coarse to tell two saves
// apart (a file whose times carry no fraction of a second, as on ext4 with small inodes; FAT,
// exFAT, network and user-space filesystems), the content's digest as well.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    quint64 size = 0;
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;
    QByteArray contentDigest;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at the path (links followed), or of an open descriptor.
std::optional<FileIdentity> identityOf(const QString& path);
std::optional<FileIdentity> identityOf(int fd);

// The original is no longer the file the caller expected (another program saved it meanwhile).
class OriginalChanged : public FileError {
public:
    OriginalChanged();
};

// The file's owner or group cannot be given to the file that would take its place, or to its
// copy (another user's document; a group this user is not a member of).
class OwnerNotKept : public FileError {
public:
    OwnerNotKept();
};

// Gives `replacement` the owner and group of `original` ahead of a replaceItem, so that a
// document whose owner or group cannot be kept is given up before anything is made beside it.
// Throws OwnerNotKept, or FileError when either file cannot be reached.
void keepOwner(const QString& original, const QString& replacement);

struct ReplaceOptions {
    // When given, the swap happens only if the original is still this file; otherwise
    // OriginalChanged is thrown and the original is left as it is.
    std::optional<FileIdentity> expectedOriginal;
    // Extended attributes that belong to the new file alone: the original's are not carried.
    QStringList replacementAttributes;
};

// Puts `replacement` in the place of `original` in one step: afterwards the original's path
// holds either the old file or the new one, never a mix. The original's owner and group
// (OwnerNotKept when they cannot be), permission bits, access list and "user." extended
// attributes are carried onto the new file (its own value wins only for
// `replacementAttributes`); the new file is consumed. Throws FileError, leaving the original
// unchanged.
void replaceItem(const QString& original, const QString& replacement, const ReplaceOptions& options = {});

// An advisory lock on a file, held while the object lives: one process at a time changes a
// document. A lock held elsewhere is waited for, but never longer than lockWaitLimit(), nor
// once waits are abandoned (the application quitting): inUse() then tells the caller to give
// the document up. The lock follows the path to the file it names when it is obtained (the
// file may have been replaced while waiting). identity() is the file that was locked; nothing
// when it could not be opened or was in use.
class FileLock {
public:
    explicit FileLock(const QString& path);
    // Waits no longer than `limit` (nor than lockWaitLimit()).
    FileLock(const QString& path, std::chrono::milliseconds limit);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    std::optional<FileIdentity> identity() const { return m_identity; }
    bool inUse() const { return m_inUse; }

private:
    int m_fd = -1;
    std::optional<FileIdentity> m_identity;
    bool m_inUse = false;
};

// How long a lock held by another program is waited for (a few tens of seconds unless set).
std::chrono::milliseconds lockWaitLimit();
void setLockWaitLimit(std::chrono::milliseconds limit);
// With true, every wait for a lock ends at once, and later ones do not wait: the application
// is going away, and nothing it started may change a document after its window is gone.
void abandonLockWaits(bool abandon);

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
