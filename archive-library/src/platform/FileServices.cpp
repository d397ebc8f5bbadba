#include "palimor/FileServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

// Copies from the current offset of `in` to its end. Returns 0 or the error number.
int copyContents(int in, int out)
{
    // The kernel copies without a round trip through user space where it can (and clones
    // where the filesystem shares blocks).
    for (;;) {
        const ssize_t copied = ::copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
        if (copied > 0)
            continue;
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
    std::vector<char> buffer(size_t(1) << 20);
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
    }
}

// The "user." attributes travel with a copy: a backup put back must bring the document's
// attributes with it. Best effort: a destination filesystem without them simply yields a copy
// without them.
void copyUserAttributes(int in, int out)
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
        if (std::strncmp(name, "user.", 5) != 0)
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

// Removes the item `name` in the folder `parent` without following links. Returns 0 or the
// error number of the first failure.
int removeTree(int parent, const char* name)
{
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(parent, name, 0) == 0 ? 0 : errno;

    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        error = removeTree(::dirfd(dir), entry->d_name);
        if (error)
            break;
    }
    ::closedir(dir);
    if (error)
        return error;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
}

std::optional<dev_t> deviceOf(const QString& path)
{
    struct stat st;
    if (::stat(encoded(path).constData(), &st) != 0)
        return std::nullopt;
    return st.st_dev;
}

// A new private folder from a mkdtemp template ending in "XXXXXX"; the error number on failure.
std::variant<QString, int> makeTemporaryFolder(const QString& templatePath)
{
    QByteArray path = encoded(templatePath);
    if (!::mkdtemp(path.data()))
        return errno;
    // mkdtemp asks for 0700 but the umask could still take bits away; the folder must be
    // usable by its owner and by nobody else.
    ::chmod(path.constData(), 0700);
    return QFile::decodeName(path);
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
    if (::statx(AT_FDCWD, name.constData(), AT_SYMLINK_NOFOLLOW,
                STATX_SIZE | STATX_MTIME | STATX_BTIME, &sx) == 0) {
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
    if (::lstat(name.constData(), &st) != 0)
        return std::nullopt;
    attributes.size = quint64(st.st_size);
    attributes.modificationDate = dateOf(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    return attributes;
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

void copyItem(const QString& from, const QString& to)
{
    Descriptor in(::open(encoded(from).constData(), O_RDONLY | O_CLOEXEC));
    if (!in.valid())
        throw FileError::fromErrno(errno);
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        throw FileError::fromErrno(errno);

    const QByteArray target = encoded(to);
    // O_EXCL: never write through an existing file or link at the destination.
    Descriptor out(::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid())
        throw FileError::fromErrno(errno);

    // From here on the destination is ours: any failure removes it.
    int error = copyContents(in.get(), out.get());
    if (!error && ::fchmod(out.get(), st.st_mode & 07777) != 0)
        error = errno;
    if (!error)
        copyUserAttributes(in.get(), out.get());
    if (!error && ::fsync(out.get()) != 0)
        error = errno;
    const int closeError = out.close();
    if (!error)
        error = closeError;
    if (error) {
        ::unlink(target.constData());
        throw FileError::fromErrno(error);
    }
}

void removeItem(const QString& path)
{
    if (const int error = removeTree(AT_FDCWD, encoded(path).constData()))
        throw FileError::fromErrno(error);
}

void removeItemQuietly(const QString& path)
{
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

QString itemReplacementDirectory(const QString& appropriateFor)
{
    // rename(2) only works within one filesystem, so the folder must share the document's.
    const QString folder = QFileInfo(appropriateFor).absolutePath();
    const std::optional<dev_t> documentDevice = deviceOf(folder);
    if (!documentDevice)
        throw FileError::fromErrno(errno);

    const QString temp = QDir::tempPath();
    if (deviceOf(temp) == documentDevice) {
        const auto made = makeTemporaryFolder(temp + QStringLiteral("/palimor-XXXXXX"));
        if (const QString* path = std::get_if<QString>(&made))
            return *path;
    }
    const auto made = makeTemporaryFolder(folder + QStringLiteral("/.palimor-XXXXXX"));
    if (const QString* path = std::get_if<QString>(&made))
        return *path;
    throw FileError::fromErrno(std::get<int>(made));
}

void replaceItem(const QString& original, const QString& replacement)
{
    const QByteArray originalName = encoded(original);
    const QByteArray replacementName = encoded(replacement);

    struct stat originalStat;
    if (::stat(originalName.constData(), &originalStat) != 0)
        throw FileError::fromErrno(errno);

    Descriptor file(::open(replacementName.constData(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        throw FileError::fromErrno(errno);
    if (::fchmod(file.get(), originalStat.st_mode & 07777) != 0)
        throw FileError::fromErrno(errno);
    // The new content must be on disk before its name is: after a crash the document's path
    // then holds either the old file or the whole new one.
    if (::fsync(file.get()) != 0)
        throw FileError::fromErrno(errno);
    if (const int error = file.close())
        throw FileError::fromErrno(error);

    if (::rename(replacementName.constData(), originalName.constData()) != 0)
        throw FileError::fromErrno(errno);

    // Makes the rename itself durable. The swap has already happened, so a failure here is not
    // reported: the caller would otherwise treat the new document as never installed.
    Descriptor directory(::open(encoded(QFileInfo(original).absolutePath()).constData(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid())
        ::fsync(directory.get());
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
