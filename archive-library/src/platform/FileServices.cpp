#include "palimor/FileServices.h"

#include "../ReplacementHooks.h"
#include "WorkItems.h"

#include <QDir>
#include <QFile>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <dirent.h>
#include <fcntl.h>
#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <variant>
#include <vector>

namespace palimor::FileServices {

namespace {

// strerror_r comes in two flavours (GNU returns the text, POSIX fills the buffer); take either.
[[maybe_unused]] const char* errorText(int result, const char* buffer)
{
    return result == 0 ? buffer : nullptr;
}

[[maybe_unused]] const char* errorText(const char* result, const char*)
{
    return result;
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QDateTime dateOf(qint64 seconds, qint64 nanoseconds)
{
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000 + nanoseconds / 1000000);
}

int writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        length -= size_t(written);
    }
    return 0;
}

// Copies from the current offset of `in` to its end, announcing every chunk written (a crash
// can come between any two). Returns 0 or the error number.
int copyContents(int in, int out, const QString& destination)
{
    constexpr size_t chunk = size_t(1) << 20;
    int written = 0;
    // The kernel copies without a round trip through user space where it can (and clones
    // where the filesystem shares blocks).
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
        if (copied > 0) {
            ReplacementHooks::reach(ReplacementHooks::Point::copyWriting, written++, destination);
            continue;
        }
        if (copied == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP
            || errno == EPERM || errno == ETXTBSY)
            break; // not offered here: the plain loop below takes over
        return errno;
    }
    // Also finishes the job when copy_file_range stopped early: some filesystems report an end
    // of file through it that a plain read does not see.
    std::vector<char> buffer(chunk);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (const int error = writeAll(out, buffer.data(), size_t(got)))
            return error;
        ReplacementHooks::reach(ReplacementHooks::Point::copyWriting, written++, destination);
    }
}

// The "user." attributes travel with a copy: a backup put back must bring the document's
// attributes with it. Best effort: a destination filesystem without them simply yields a copy
// without them.
void copyUserAttributes(int in, int out, const QStringList& except = {})
{
    const ssize_t listSize = ::flistxattr(in, nullptr, 0);
    if (listSize <= 0)
        return;
    std::vector<char> names(static_cast<size_t>(listSize));
    const ssize_t listed = ::flistxattr(in, names.data(), names.size());
    if (listed <= 0)
        return;
    std::vector<char> value;
    for (size_t at = 0; at < size_t(listed);) {
        const char* name = names.data() + at;
        const size_t nameLength = ::strnlen(name, size_t(listed) - at);
        at += nameLength + 1;
        if (std::strncmp(name, "user.", 5) != 0 || except.contains(QString::fromUtf8(name)))
            continue;
        const ssize_t size = ::fgetxattr(in, name, nullptr, 0);
        if (size < 0)
            continue;
        value.resize(size_t(size) + 1);
        const ssize_t got = ::fgetxattr(in, name, value.data(), size_t(size));
        if (got < 0)
            continue;
        ::fsetxattr(out, name, value.data(), size_t(got), 0);
    }
}

// The access list of `in` goes to `out`, whose permission bits were just set from `mode`, the
// bits of `in`. With an access list, the group bits of `mode` are the list's mask, not the
// owning group's rights: set alone, they would give the group what only named users and groups
// had, while those lose their access. So the list itself is carried; where the destination
// keeps none, the group gets no more than the owning group had. A destination that took a list
// from its folder's defaults gets the plain bits of `in` instead. Returns 0 or the error number.
int carryAccessList(int in, int out, mode_t mode)
{
    acl_t list = ::acl_get_fd(in);
    if (!list)
        return 0; // no lists here at all: the bits are the whole story
    const bool extended = ::acl_equiv_mode(list, nullptr) != 0;
    int error = 0;
    if (extended) {
        if (::acl_set_fd(out, list) != 0) {
            mode_t owningGroup = 0;
            acl_entry_t entry;
            for (int which = ACL_FIRST_ENTRY; ::acl_get_entry(list, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
                acl_tag_t tag;
                acl_permset_t permissions;
                if (::acl_get_tag_type(entry, &tag) != 0 || tag != ACL_GROUP_OBJ
                    || ::acl_get_permset(entry, &permissions) != 0)
                    continue;
                owningGroup = (::acl_get_perm(permissions, ACL_READ) == 1 ? S_IRGRP : 0)
                    | (::acl_get_perm(permissions, ACL_WRITE) == 1 ? S_IWGRP : 0)
                    | (::acl_get_perm(permissions, ACL_EXECUTE) == 1 ? S_IXGRP : 0);
            }
            if (::fchmod(out, (mode & 07707) | (mode & owningGroup)) != 0)
                error = errno;
        }
    } else if (acl_t inherited = ::acl_get_fd(out)) {
        if (::acl_equiv_mode(inherited, nullptr) != 0) {
            acl_t plain = ::acl_from_mode(mode);
            if (plain && ::acl_set_fd(out, plain) != 0)
                error = errno;
            if (plain)
                ::acl_free(plain);
        }
        ::acl_free(inherited);
    }
    ::acl_free(list);
    return error;
}

// The mount an item lies on: rename(2) works only within one, and a bind mount shares its
// filesystem's device number with the original mount. Nothing when the kernel does not say.
std::optional<quint64> mountOf(const QString& path)
{
    struct statx sx;
    if (::statx(AT_FDCWD, encoded(path).constData(), 0, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
        return std::nullopt;
    return quint64(sx.stx_mnt_id);
}

// Gives the complete file `tempName` of the folder `fromFd` the name `finalName` in the folder
// `toFd` (on the same filesystem), never over an existing item. Returns 0 or the error number;
// `tempName` is gone on success.
int nameWithoutReplacing(int fromFd, const char* tempName, int toFd, const char* finalName)
{
    if (::linkat(fromFd, tempName, toFd, finalName, 0) == 0) {
        ::unlinkat(fromFd, tempName, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK)
        return errno;
    // A filesystem without hard links.
    if (::renameat2(fromFd, tempName, toFd, finalName, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // Nor an exclusive rename: the best left is to look first.
    struct stat st;
    if (::fstatat(toFd, finalName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(fromFd, tempName, toFd, finalName) == 0 ? 0 : errno;
}

// Gives the file open as `fd` the owner and group `st` describes, where they are not its own
// yet. A change of owner needs privileges; a change of group needs them too, unless this user
// owns the file and belongs to the group. Returns 0, or EPERM when either cannot be kept.
int takeOwnerAndGroup(int fd, const struct stat& st)
{
    struct stat now;
    if (::fstat(fd, &now) != 0)
        return errno;
    if (now.st_uid == st.st_uid && now.st_gid == st.st_gid)
        return 0;
    if (::fchown(fd, st.st_uid, st.st_gid) != 0)
        ::fchown(fd, uid_t(-1), st.st_gid);
    if (::fstat(fd, &now) != 0)
        return errno;
    return now.st_uid == st.st_uid && now.st_gid == st.st_gid ? 0 : EPERM;
}

[[noreturn]] void throwOwnerError(int error)
{
    if (error == EPERM)
        throw OwnerNotKept();
    throw FileError::fromErrno(error);
}

FileIdentity identityFrom(const struct stat& st)
{
    return FileIdentity{st.st_dev,
                        st.st_ino,
                        quint64(st.st_size),
                        qint64(st.st_mtim.tv_sec),
                        qint64(st.st_mtim.tv_nsec),
                        qint64(st.st_ctim.tv_sec),
                        qint64(st.st_ctim.tv_nsec),
                        QByteArray()};
}

// Filesystems that keep times to a second or two, or keep what a server or a user-space driver
// reports: two saves of the same size within that time look the same by their times. Such a
// filesystem is known by what it recorded for the file (no fraction of a second in either time:
// ext4 with small inodes, ext3, and any other that keeps whole seconds), or by its type where
// the times it reports are not its own.
bool hasCoarseTimes(int fd, const struct stat& st)
{
    if (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0)
        return true;
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0)
        return true;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44UL:     // FAT
    case 0x2011BAB0UL: // exFAT
    case 0x65735546UL: // FUSE (exFAT, NTFS and others through user-space drivers)
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x517BUL:     // SMB
        return true;
    default:
        return false;
    }
}

// The SHA-256 of the whole file, read from its start; empty when it cannot be read.
QByteArray contentDigestOf(int fd)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::vector<char> buffer(size_t(1) << 20);
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), at);
        if (got == 0)
            return hash.result();
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return QByteArray();
        }
        hash.addData(QByteArrayView(buffer.data(), qsizetype(got)));
        at += got;
    }
}

} // namespace

// FileError

FileError::FileError(QString description)
    : m_description(std::move(description)), m_what(m_description.toStdString())
{
}

FileError FileError::fromErrno(int error)
{
    char buffer[256] = {};
    const char* text = errorText(::strerror_r(error, buffer, sizeof buffer), buffer);
    if (!text || !*text)
        return FileError(QStringLiteral("Unknown error %1").arg(error));
    return FileError(QString::fromLocal8Bit(text));
}

// Items

std::optional<Attributes> attributesOfItem(const QString& path)
{
    const QByteArray name = encoded(path);
    Attributes attributes;
    struct statx sx;
    // A link stands for its file; only a dangling one is described by itself.
    const auto query = [&](int flags) {
        return ::statx(AT_FDCWD, name.constData(), flags, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx);
    };
    int result = query(0);
    if (result != 0 && (errno == ENOENT || errno == ELOOP))
        result = query(AT_SYMLINK_NOFOLLOW);
    if (result == 0) {
        if (sx.stx_mask & STATX_TYPE)
            attributes.regularFile = S_ISREG(sx.stx_mode);
        if (sx.stx_mask & STATX_SIZE)
            attributes.size = sx.stx_size;
        if (sx.stx_mask & STATX_MTIME)
            attributes.modificationDate = dateOf(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
        if (sx.stx_mask & STATX_BTIME)
            attributes.creationDate = dateOf(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
        return attributes;
    }
    if (errno != ENOSYS)
        return std::nullopt;
    // A kernel without statx (or a sandbox that forbids it): no birth time then.
    struct stat st;
    if (::stat(name.constData(), &st) != 0 && ::lstat(name.constData(), &st) != 0)
        return std::nullopt;
    attributes.regularFile = S_ISREG(st.st_mode);
    attributes.size = quint64(st.st_size);
    attributes.modificationDate = dateOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return attributes;
}

QString resolvedPath(const QString& path)
{
    char* resolved = ::realpath(encoded(path).constData(), nullptr);
    if (!resolved)
        return path;
    const QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

bool isRegularFile(const QString& path)
{
    struct stat st;
    return ::stat(encoded(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

bool fileExists(const QString& path)
{
    // lstat: a dangling link still occupies its name, and callers look for a free name.
    struct stat st;
    return ::lstat(encoded(path).constData(), &st) == 0;
}

bool isWritable(const QString& path)
{
    return ::access(encoded(path).constData(), W_OK) == 0;
}

std::optional<QStringList> contentsOfDirectory(const QString& path)
{
    DIR* dir = ::opendir(encoded(path).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            const int error = errno;
            ::closedir(dir);
            if (error)
                return std::nullopt;
            return names;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names.append(QFile::decodeName(entry->d_name));
    }
}

void copyItem(const QString& from, const QString& to, bool keepOwner)
{
    // Opened without blocking: a pipe carrying the name would otherwise wait for a writer
    // forever. Only a regular file is copied.
    Descriptor in(::open(encoded(from).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!in.valid())
        throw FileError::fromErrno(errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        throw FileError::fromErrno(errno);
    if (!S_ISREG(st.st_mode))
        throw FileError::fromErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);

    const QFileInfo target(to);
    const QString folder = target.absolutePath();
    const QByteArray finalName = encoded(target.fileName());
    Descriptor directory(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid())
        throw FileError::fromErrno(errno);
    // Never write through, or over, an existing file or link at the destination. Checked again
    // when the copy takes its name.
    struct stat existing;
    if (::fstatat(directory.get(), finalName.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
        throw FileError::fromErrno(EEXIST);

    // The copy is made in a hidden working folder beside its destination and takes its own name
    // only when it is whole and on disk: a crash meanwhile leaves a working folder that a later
    // run removes, never a truncated copy under a name that says it is complete. A destination
    // that is itself a working folder of this process takes the copy under a hidden name.
    QString work;
    QByteArray tempName = finalName;
    int heldFd = WorkItems::openHeld(folder);
    if (heldFd >= 0) {
        tempName = QByteArrayLiteral(".palimor-copy-") + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
    } else {
        const auto made = WorkItems::makeFolder(folder, true);
        if (const int* error = std::get_if<int>(&made))
            throw FileError::fromErrno(*error);
        work = std::get<QString>(made);
        heldFd = WorkItems::openHeld(work);
    }
    const auto removeWork = qScopeGuard([&] {
        if (!work.isEmpty())
            removeItemQuietly(work);
    });
    Descriptor workFd(heldFd);
    if (!workFd.valid())
        throw FileError::fromErrno(ENOENT);
    Descriptor out(::openat(workFd.get(), tempName.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        throw FileError::fromErrno(errno);
    // Earlier versions took any unlocked hidden file of ours for a killed run's.
    ::flock(out.get(), LOCK_EX | LOCK_NB);

    const QString tempPath = (work.isEmpty() ? folder : work) + QLatin1Char('/') + QFile::decodeName(tempName);
    int error = copyContents(in.get(), out.get(), tempPath);
    // A backup reads as the document does, for the same people: its owner and group come
    // first (a change of owner clears set-id bits), then the bits and the access list, whose
    // owner and group entries would otherwise be given to whoever made the copy.
    if (!error && keepOwner)
        error = takeOwnerAndGroup(out.get(), st);
    if (!error && ::fchmod(out.get(), st.st_mode & 07777) != 0)
        error = errno;
    if (!error)
        error = carryAccessList(in.get(), out.get(), st.st_mode);
    if (!error)
        copyUserAttributes(in.get(), out.get());
    if (!error && ::fsync(out.get()) != 0)
        error = errno;
    if (!error)
        error = nameWithoutReplacing(workFd.get(), tempName.constData(), directory.get(), finalName.constData());
    if (error) {
        if (work.isEmpty())
            ::unlinkat(workFd.get(), tempName.constData(), 0);
        throw FileError::fromErrno(error);
    }
    // The new name must survive a crash too. The copy exists whole by now, so a failure here is
    // not reported.
    ::fsync(directory.get());
    out.close();
}

void removeItem(const QString& path)
{
    int error = WorkItems::removeHeld(path);
    if (error == ESRCH)
        error = removeTree(AT_FDCWD, encoded(path).constData());
    if (error)
        throw FileError::fromErrno(error);
}

void removeItemQuietly(const QString& path)
{
    if (WorkItems::removeHeld(path) == ESRCH)
        removeTree(AT_FDCWD, encoded(path).constData());
}

void createDirectory(const QString& path, bool withIntermediateDirectories, mode_t mode)
{
    const QString cleaned = QDir::cleanPath(path);
    const QByteArray name = encoded(cleaned);
    if (::mkdir(name.constData(), mode) == 0)
        return;
    int error = errno;
    if (withIntermediateDirectories) {
        struct stat st;
        if (error == EEXIST && ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            return;
        if (error == ENOENT) {
            const QString parent = QFileInfo(cleaned).path();
            if (parent != cleaned) {
                createDirectory(parent, true, mode);
                if (::mkdir(name.constData(), mode) == 0)
                    return;
                error = errno;
                if (error == EEXIST && ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                    return;
            }
        }
    }
    throw FileError::fromErrno(error);
}

QString temporaryDirectory()
{
    return QDir::tempPath();
}

// Replacement

namespace {

// Whether a file in the working folder `workFolder` can be renamed into `folder`: a file made
// in it is moved into a second working folder made in `folder` (recorded like any other, so that
// a run killed meanwhile leaves nothing a later run does not remove), which then goes. Only a
// cross-device refusal counts against it.
bool renamesInto(const QString& workFolder, const QString& folder)
{
    static const char probe[] = "probe";
    Descriptor from(WorkItems::openHeld(workFolder));
    if (!from.valid())
        return true;
    const int sourceFd = ::openat(from.get(), probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (sourceFd < 0)
        return true;
    ::close(sourceFd);
    const auto beside = WorkItems::makeFolder(folder, true);
    const QString* besidePath = std::get_if<QString>(&beside);
    Descriptor to(besidePath ? WorkItems::openHeld(*besidePath) : -1);
    int error = 0;
    if (to.valid() && ::renameat(from.get(), probe, to.get(), probe) != 0)
        error = errno;
    ReplacementHooks::reach(ReplacementHooks::Point::renameProbed, 0, besidePath ? *besidePath : QString());
    ::unlinkat(from.get(), probe, 0);
    if (besidePath)
        removeItemQuietly(*besidePath);
    return error != EXDEV;
}

} // namespace

QString itemReplacementDirectory(const QString& appropriateFor)
{
    const QString folder = QFileInfo(resolvedPath(appropriateFor)).absolutePath();
    struct stat st;
    if (::stat(encoded(folder).constData(), &st) != 0)
        throw FileError::fromErrno(errno);

    const QString temp = QDir::tempPath();
    WorkItems::removeAbandoned();

    // rename(2) only works within one mount, and within one filesystem of it: a btrfs
    // subvolume shares its parent's mount but has a device number of its own. So the temporary
    // folder serves only when both match the document's folder, and only once a rename from it
    // into that folder has been seen to work, before anything else is made.
    const std::optional<quint64> documentMount = mountOf(folder);
    struct stat tempStat;
    if (documentMount && mountOf(temp) == documentMount && ::stat(encoded(temp).constData(), &tempStat) == 0
        && tempStat.st_dev == st.st_dev) {
        const auto made = WorkItems::makeFolder(temp, false);
        if (const QString* path = std::get_if<QString>(&made)) {
            if (renamesInto(*path, folder))
                return *path;
            removeItemQuietly(*path);
        }
    }
    const auto made = WorkItems::makeFolder(folder, true);
    if (const QString* path = std::get_if<QString>(&made))
        return *path;
    throw FileError::fromErrno(std::get<int>(made));
}

std::optional<FileIdentity> identityOf(const QString& path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A file this process may not read still has an identity by its attributes.
        struct stat st;
        if (::stat(encoded(path).constData(), &st) != 0)
            return std::nullopt;
        return identityFrom(st);
    }
    std::optional<FileIdentity> identity = identityOf(fd);
    ::close(fd);
    return identity;
}

std::optional<FileIdentity> identityOf(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    FileIdentity identity = identityFrom(st);
    if (S_ISREG(st.st_mode) && hasCoarseTimes(fd, st))
        identity.contentDigest = contentDigestOf(fd);
    return identity;
}

OriginalChanged::OriginalChanged()
    : FileError(QStringLiteral("The file was changed by another program"))
{
}

OwnerNotKept::OwnerNotKept()
    : FileError(QStringLiteral("The file's owner or group cannot be kept"))
{
}

void keepOwner(const QString& original, const QString& replacement)
{
    struct stat originalStat;
    if (::stat(encoded(original).constData(), &originalStat) != 0)
        throw FileError::fromErrno(errno);
    Descriptor file(::open(encoded(replacement).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.valid())
        throw FileError::fromErrno(errno);
    if (const int error = takeOwnerAndGroup(file.get(), originalStat))
        throwOwnerError(error);
}

void replaceItem(const QString& original, const QString& replacement, const ReplaceOptions& options)
{
    const QByteArray originalName = encoded(original);
    const QByteArray replacementName = encoded(replacement);

    Descriptor old(::open(originalName.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!old.valid())
        throw FileError::fromErrno(errno);
    struct stat originalStat;
    if (::fstat(old.get(), &originalStat) != 0)
        throw FileError::fromErrno(errno);

    Descriptor file(::open(replacementName.constData(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        throw FileError::fromErrno(errno);
    // The new file takes the place of the document in every respect the user can see: owner
    // and group (a change of owner needs privileges; the group alone may still be allowed),
    // permission bits after them (a change of owner clears set-id bits), and the document's
    // own attributes (tags, comments, where it came from).
    // Where they cannot be kept, nothing is swapped: the document would change hands, and its
    // access list would give the owner's rights to whoever replaced it.
    if (const int error = takeOwnerAndGroup(file.get(), originalStat))
        throwOwnerError(error);
    if (::fchmod(file.get(), originalStat.st_mode & 07777) != 0)
        throw FileError::fromErrno(errno);
    if (const int error = carryAccessList(old.get(), file.get(), originalStat.st_mode))
        throw FileError::fromErrno(error);
    copyUserAttributes(old.get(), file.get(), options.replacementAttributes);
    // The new content must be on disk before its name is: after a crash the document's path
    // then holds either the old file or the whole new one.
    if (::fsync(file.get()) != 0)
        throw FileError::fromErrno(errno);
    if (const int error = file.close())
        throw FileError::fromErrno(error);

    // As late as possible before the rename: a newer version saved by another program
    // meanwhile is left in place.
    if (options.expectedOriginal && identityOf(original) != options.expectedOriginal)
        throw OriginalChanged();

    if (::rename(replacementName.constData(), originalName.constData()) != 0)
        throw FileError::fromErrno(errno);

    // Makes the rename itself durable. The swap has already happened, so a failure here is not
    // reported: the caller would otherwise treat the new document as never installed.
    Descriptor directory(::open(encoded(QFileInfo(original).absolutePath()).constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        ::fsync(directory.get());
}

namespace {

// Waits for locks end at their deadline or when abandoned, whichever comes first.
struct LockWaits {
    std::mutex mutex;
    std::condition_variable changed;
    bool abandoned = false;
    std::chrono::milliseconds limit{30000};
};

LockWaits& lockWaits()
{
    static LockWaits waits;
    return waits;
}

} // namespace

std::chrono::milliseconds lockWaitLimit()
{
    LockWaits& waits = lockWaits();
    const std::lock_guard<std::mutex> lock(waits.mutex);
    return waits.limit;
}

void setLockWaitLimit(std::chrono::milliseconds limit)
{
    LockWaits& waits = lockWaits();
    const std::lock_guard<std::mutex> lock(waits.mutex);
    waits.limit = limit;
}

void abandonLockWaits(bool abandon)
{
    LockWaits& waits = lockWaits();
    {
        const std::lock_guard<std::mutex> lock(waits.mutex);
        waits.abandoned = abandon;
    }
    waits.changed.notify_all();
}

FileLock::FileLock(const QString& path)
    : FileLock(path, lockWaitLimit())
{
}

FileLock::FileLock(const QString& path, std::chrono::milliseconds limit)
{
    const QByteArray name = encoded(path);
    LockWaits& waits = lockWaits();
    const auto deadline = std::chrono::steady_clock::now() + std::min(limit, lockWaitLimit());
    for (;;) {
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return;
        // flock(2) cannot wait with a limit: it is asked again and again without blocking, the
        // pauses in between cut short when waits are abandoned.
        int locked;
        for (;;) {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
            if (locked == 0 || (errno != EWOULDBLOCK && errno != EINTR))
                break;
            std::unique_lock<std::mutex> lock(waits.mutex);
            const auto now = std::chrono::steady_clock::now();
            if (waits.abandoned || now >= deadline) {
                lock.unlock();
                ::close(fd);
                m_inUse = true;
                return;
            }
            waits.changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                        std::chrono::milliseconds(50)));
        }
        // The holder may have put a new file in the place of the one locked here: then the
        // lock to take is the new file's.
        struct stat byName, byFd;
        if (locked == 0 && (::stat(name.constData(), &byName) != 0 || ::fstat(fd, &byFd) != 0 || !sameItem(byName, byFd))) {
            ::close(fd);
            continue;
        }
        // Where the filesystem offers no locks, the document is still worked on, unserialised.
        m_fd = fd;
        m_identity = identityOf(fd);
        return;
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Volumes

std::optional<quint64> volumeAvailableCapacity(const QString& folder)
{
    struct statvfs vfs;
    if (::statvfs(encoded(folder).constData(), &vfs) != 0)
        return std::nullopt;
    const quint64 unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    return quint64(vfs.f_bavail) * unit;
}

// Extended attributes

std::optional<qsizetype> extendedAttributeSize(const QString& path, const QString& name)
{
    const ssize_t size = ::getxattr(encoded(path).constData(), name.toUtf8().constData(), nullptr, 0);
    if (size < 0)
        return std::nullopt;
    return qsizetype(size);
}

std::optional<QByteArray> extendedAttribute(const QString& path, const QString& name, qsizetype size)
{
    if (size < 0)
        return std::nullopt;
    const QByteArray file = encoded(path);
    const QByteArray attribute = name.toUtf8();
    if (size == 0) {
        // A zero-sized buffer turns getxattr into a size query: only an empty value fits.
        if (::getxattr(file.constData(), attribute.constData(), nullptr, 0) != 0)
            return std::nullopt;
        return QByteArray();
    }
    QByteArray value(size, Qt::Uninitialized);
    const ssize_t got = ::getxattr(file.constData(), attribute.constData(), value.data(), size_t(size));
    if (got < 0)
        return std::nullopt;
    value.truncate(qsizetype(got));
    return value;
}

bool setExtendedAttribute(const QString& path, const QString& name, const QByteArray& value)
{
    return ::setxattr(encoded(path).constData(), name.toUtf8().constData(), value.constData(),
                      size_t(value.size()), 0)
        == 0;
}

// Whole files

QByteArray readFile(const QString& path)
{
    Descriptor file(::open(encoded(path).constData(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        throw FileError::fromErrno(errno);
    struct stat st;
    if (::fstat(file.get(), &st) != 0)
        throw FileError::fromErrno(errno);
    if (S_ISDIR(st.st_mode))
        throw FileError::fromErrno(EISDIR);

    QByteArray data;
    // The size is a hint only (the file may change while being read); cap what is reserved.
    const qint64 hint = qMin<qint64>(st.st_size, qint64(1) << 30);
    if (hint > 0)
        data.reserve(qsizetype(hint));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got == 0)
            return data;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileError::fromErrno(errno);
        }
        data.append(buffer, qsizetype(got));
    }
}

void writeFile(const QString& path, const QByteArray& data)
{
    Descriptor file(::open(encoded(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.valid())
        throw FileError::fromErrno(errno);
    if (const int error = writeAll(file.get(), data.constData(), size_t(data.size())))
        throw FileError::fromErrno(error);
    if (const int error = file.close())
        throw FileError::fromErrno(error);
}

} // namespace palimor::FileServices
