// Storing the preview reference: the extended attribute on the document, the overflow cache in
// the user's own private folders for values the attribute cannot hold, and the proof by digest
// that what is read back is what was written.

#include "PreviewReferenceStorage.h"

#include "palimor/ApercuFinder.h"
#include "palimor/Digest.h"
#include "palimor/FileServices.h"
#include "PreviewAttribute.h"
#include "PreviewCommon.h"
#include "platform/WorkItems.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace palimor::ApercuFinder {

QString nomAttribut()
{
    return previewAttributeName();
}

namespace {

// Most Linux filesystems keep an attribute value within one block (ext4: about 4 KB), far less
// than a reference's rendering needs. Such a value goes to the user's cache under the name of
// its digest, and the attribute holds only that name; the attribute still travels with the
// file through the swap, and the digest proves the cached bytes on every read.
const QByteArray kOverflowPrefix = QByteArrayLiteral("palimor-apercu-sha256:");

// The cache's folder of values (made when `create`), as a descriptor that everything inside is
// reached through; -1 when it cannot be used. A link in its place, or in the place of the
// "palimor" folder above it, is never followed: the cache is then simply not used, and the
// folder it points to is neither changed nor read.
int openOverflowFolder(bool create)
{
    static const QList<QByteArray> names{QByteArrayLiteral("palimor"), QByteArrayLiteral("apercu")};
    return FileServices::openPrivateFolder(names, create);
}

// Closes the folder's descriptor on every path out of a scope.
struct Folder {
    explicit Folder(int fd) : fd(fd) {}
    ~Folder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    bool valid() const { return fd >= 0; }
    const int fd;
};

// Whether the text is a digest as values are named by: 64 lowercase hexadecimal digits.
bool isDigest(QByteArrayView text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::optional<QString> overflowDigest(const QByteArray& value)
{
    if (!value.startsWith(kOverflowPrefix) || !isDigest(QByteArrayView(value).sliced(kOverflowPrefix.size())))
        return std::nullopt;
    return QString::fromLatin1(value.mid(kOverflowPrefix.size()));
}

// A cached value's modification time is the last time a reference used it: written, named again
// by a new reference, or read for a picture. Marking it once a day is enough to keep it far from
// the age at which unused values are removed, and spares a write on every thumbnail.
constexpr qint64 kUseMarkedEvery = 24 * 60 * 60;
constexpr qint64 kUnusedFor = 180 * kUseMarkedEvery;

bool markedRecently(const struct stat& st)
{
    return st.st_mtime > QDateTime::currentSecsSinceEpoch() - kUseMarkedEvery;
}

// The whole content of the regular file `name` in `folder`, of a value's size; its status in
// `st`. Nothing for anything else (a link, a pipe, a folder).
std::optional<QByteArray> readValueFile(int folder, const QByteArray& name, struct stat* st, int* fdOut = nullptr)
{
    const int fd = ::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    std::optional<QByteArray> bytes;
    if (::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_size >= 1 && st->st_size <= maxAttributeSize
        && file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        QByteArray read = file.readAll();
        if (qint64(read.size()) == qint64(st->st_size))
            bytes = std::move(read);
    }
    file.close();
    if (fdOut && bytes)
        *fdOut = fd;
    else
        ::close(fd);
    return bytes;
}

// The cached value named by a digest, not yet proved to have it; its use is marked.
std::optional<QByteArray> readOverflowUnproved(int folder, const QString& digest)
{
    struct stat st {};
    int fd = -1;
    std::optional<QByteArray> bytes = readValueFile(folder, digest.toLatin1(), &st, &fd);
    if (!bytes)
        return std::nullopt;
    if (!markedRecently(st)) {
        const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        ::futimens(fd, times);
    }
    ::close(fd);
    return bytes;
}

// Marks the use of the value `name` by a reference about to name it: false when there is no
// such value any more (an upkeep may just have set it aside), and it must then be written anew.
bool markUsed(int folder, const QByteArray& name)
{
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (markedRecently(st))
        return true;
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    return ::utimensat(folder, name.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<QByteArray> readOverflow(int folder, const QString& digest)
{
    std::optional<QByteArray> bytes = readOverflowUnproved(folder, digest);
    if (!bytes || Digest::sha256(*bytes) != digest)
        return std::nullopt;
    return bytes;
}

// The hidden names a value goes under while it is written, and while the upkeep sets it aside.
const QByteArray kWritingPrefix = QByteArrayLiteral(".new-");
const QByteArray kAsidePrefix = QByteArrayLiteral(".unused-");

QByteArray writingName()
{
    return kWritingPrefix + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
}

// Whether the text is a name `writingName` gives: the number in the form it writes, lowercase
// and without leading zeros.
bool isWritingName(QByteArrayView text)
{
    if (!text.startsWith(kWritingPrefix))
        return false;
    const QByteArrayView number = text.sliced(kWritingPrefix.size());
    bool ok = false;
    const qulonglong value = number.toULongLong(&ok, 36);
    return ok && QByteArray::number(value, 36) == number;
}

// Writes the value under `name` in `folder`: under a hidden name first, then renamed, so that
// the name never holds part of a value.
bool writeValueFile(int folder, const QByteArray& name, const QByteArray& bytes)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QByteArray temporary = writingName();
        const int fd = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        QFile file;
        const bool written = file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)
            && file.write(bytes) == bytes.size() && file.flush();
        file.close();
        const bool closed = ::close(fd) == 0;
        if (written && closed && ::renameat(folder, temporary.constData(), folder, name.constData()) == 0)
            return true;
        ::unlinkat(folder, temporary.constData(), 0);
        return false;
    }
    return false;
}

// The cached value `name` in `folder` when it is one this system wrote: a regular file of this
// user, of a value's size, whose content has that digest. Its status comes with it.
std::optional<struct stat> provedValue(int folder, const QByteArray& name)
{
    struct stat st {};
    const std::optional<QByteArray> bytes = readValueFile(folder, name, &st);
    if (!bytes || st.st_uid != ::geteuid() || Digest::sha256(*bytes) != QString::fromLatin1(name))
        return std::nullopt;
    return st;
}

// A file left under a hidden name by a process killed while it wrote a value, or while it had
// set one aside, is removed once nothing has touched it for a day: by then no process is still
// at work on it. Only a regular file of this user is removed, never what a link points to.
constexpr qint64 kLeftFor = 24 * 60 * 60;

void removeLeftover(int folder, const QByteArray& name, qint64 leftSince)
{
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
        || st.st_uid != ::geteuid())
        return;
    // Setting a value aside renames it, which changes its status time and not its modification
    // time (the value's last use, long past): the later of the two is when it was last touched.
    if (std::max(st.st_mtime, st.st_ctime) >= leftSince)
        return;
    ::unlinkat(folder, name.constData(), 0);
}

void removeUnusedValuesIn(int folder, const QDateTime& now)
{
    const qint64 unusedSince = now.toSecsSinceEpoch() - kUnusedFor;
    const qint64 leftSince = now.toSecsSinceEpoch() - kLeftFor;
    QList<QByteArray> names;
    QList<QByteArray> leftovers;
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArrayView name(entry->d_name);
            if (isDigest(name))
                names.append(name.toByteArray());
            else if (isWritingName(name) || (name.startsWith(kAsidePrefix) && isDigest(name.sliced(kAsidePrefix.size()))))
                leftovers.append(name.toByteArray());
        }
        ::closedir(dir);
    } else if (listFd >= 0) {
        ::close(listFd);
    }
    for (const QByteArray& name : std::as_const(leftovers))
        removeLeftover(folder, name, leftSince);
    for (const QByteArray& name : std::as_const(names)) {
        const std::optional<struct stat> value = provedValue(folder, name);
        if (!value || value->st_mtime >= unusedSince)
            continue;
        // Set aside first, then removed only if it is still the same file, unused since it was
        // proved: a reference that names it meanwhile has marked it (and is kept), or found it
        // gone and written it anew.
        const QByteArray aside = kAsidePrefix + name;
        if (::renameat2(folder, name.constData(), folder, aside.constData(), RENAME_NOREPLACE) != 0)
            continue;
        struct stat st {};
        if (::fstatat(folder, aside.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == value->st_dev
            && st.st_ino == value->st_ino && st.st_mtim.tv_sec == value->st_mtim.tv_sec
            && st.st_mtim.tv_nsec == value->st_mtim.tv_nsec) {
            ::unlinkat(folder, aside.constData(), 0);
            continue;
        }
        // Used after all: back under its name, unless the value was written anew there.
        ::renameat2(folder, aside.constData(), folder, name.constData(), RENAME_NOREPLACE);
    }
}

bool writeOverflow(const QString& url, const QByteArray& bytes)
{
    const QString digest = Digest::sha256(bytes);
    const QByteArray name = digest.toLatin1();
    const Folder folder(openOverflowFolder(true));
    if (!folder.valid())
        return false;
    // A value already there is marked used before the attribute names it: the upkeep then
    // leaves it alone, or has already moved it away, and it is written again.
    const bool cached = readOverflow(folder.fd, digest).has_value() && markUsed(folder.fd, name);
    if (!cached && !writeValueFile(folder.fd, name, bytes))
        return false;
    if (FileServices::setExtendedAttribute(url, nomAttribut(), kOverflowPrefix + name)) {
        // The cache grows only here, so here is where what no longer serves is removed.
        if (!cached)
            removeUnusedValuesIn(folder.fd, QDateTime::currentDateTimeUtc());
        return true;
    }
    // The value is left where it is: by now another document may name it too, and one that
    // nothing names is removed with the unused ones.
    return false;
}

} // namespace

void removeUnusedValues(const QDateTime& now)
{
    const Folder folder(openOverflowFolder(false));
    if (folder.valid())
        removeUnusedValuesIn(folder.fd, now);
}

std::optional<StoredValue> readStoredValue(const QString& url)
{
    if (url.isEmpty())
        return std::nullopt;
    const std::optional<qsizetype> size = FileServices::extendedAttributeSize(url, nomAttribut());
    if (!size || *size < 1 || *size > maxAttributeSize)
        return std::nullopt;
    std::optional<QByteArray> value = FileServices::extendedAttribute(url, nomAttribut(), *size);
    if (!value || value->size() != *size)
        return std::nullopt;
    if (std::optional<QString> digest = overflowDigest(*value)) {
        const Folder folder(openOverflowFolder(false));
        std::optional<QByteArray> cached = folder.valid() ? readOverflowUnproved(folder.fd, *digest) : std::nullopt;
        if (!cached)
            return std::nullopt;
        return StoredValue{std::move(*cached), std::move(digest)};
    }
    return StoredValue{std::move(*value), std::nullopt};
}

std::optional<QByteArray> readAttribute(const QString& url)
{
    std::optional<StoredValue> value = readStoredValue(url);
    if (!value || !value->proved())
        return std::nullopt;
    return std::move(value->bytes);
}

bool writeAttribute(const QString& url, const QByteArray& bytes)
{
    if (url.isEmpty())
        return false;
    if (FileServices::setExtendedAttribute(url, nomAttribut(), bytes))
        return true;
    if (bytes.isEmpty() || bytes.size() > maxAttributeSize)
        return false;
    // Too large for this filesystem's attributes (or none at all, and then this fails too).
    return orNothing<bool>([&] { return writeOverflow(url, bytes); });
}

std::optional<Reference> readReference(const QString& url)
{
    const std::optional<QByteArray> bytes = readAttribute(url);
    if (!bytes)
        return std::nullopt;
    return decodeReference(*bytes);
}

std::optional<Reference> validReference(const QString& url)
{
    std::optional<Reference> reference = readReference(url);
    if (!reference)
        return std::nullopt;
    const std::optional<QByteArray> preview = thumbnail(url);
    if (!preview || Digest::sha256(*preview) != reference->vignette)
        return std::nullopt;
    return reference;
}

} // namespace palimor::ApercuFinder
