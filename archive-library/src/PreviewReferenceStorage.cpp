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
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString cacheRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
}

QString overflowFolder()
{
    return cacheRoot() + QStringLiteral("/palimor/apercu");
}

// The cached values are renderings of the first page of the user's backgrounds (filled-in forms,
// contracts): like the freedesktop thumbnail cache, they are the user's alone. Both folders of
// ours are 0700, and tightened when an earlier version left them open; the files are 0600.
bool makeOverflowFolder()
{
    const QString root = cacheRoot();
    return !root.isEmpty() && FileServices::makePrivateFolder(root, false) && FileServices::makePrivateFolder(root + QStringLiteral("/palimor"), true)
        && FileServices::makePrivateFolder(overflowFolder(), true);
}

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

// The cached value named by a digest, not yet proved to have it; its use is marked.
std::optional<QByteArray> readOverflowUnproved(const QString& digest)
{
    QFile file(overflowFolder() + QLatin1Char('/') + digest);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 1 || file.size() > maxAttributeSize)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (qint64(bytes.size()) != file.size())
        return std::nullopt;
    struct stat st {};
    if (::fstat(file.handle(), &st) == 0 && !markedRecently(st)) {
        const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        ::futimens(file.handle(), times);
    }
    return bytes;
}

// Marks the use of the value at `path` by a reference about to name it: false when there is no
// such value any more (an upkeep may just have set it aside), and it must then be written anew.
bool markUsed(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (markedRecently(st))
        return true;
    const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    return ::utimensat(AT_FDCWD, name.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::optional<QByteArray> readOverflow(const QString& digest)
{
    std::optional<QByteArray> bytes = readOverflowUnproved(digest);
    if (!bytes || Digest::sha256(*bytes) != digest)
        return std::nullopt;
    return bytes;
}

bool writeOverflow(const QString& url, const QByteArray& bytes)
{
    const QString digest = Digest::sha256(bytes);
    if (!makeOverflowFolder())
        return false;
    const QString path = overflowFolder() + QLatin1Char('/') + digest;
    // A value already there is marked used before the attribute names it: the upkeep then
    // leaves it alone, or has already moved it away, and it is written again.
    const bool cached = readOverflow(digest).has_value() && markUsed(path);
    if (!cached) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(bytes) != bytes.size() || !file.commit())
            return false;
    }
    if (FileServices::setExtendedAttribute(url, nomAttribut(), kOverflowPrefix + digest.toLatin1())) {
        // The cache grows only here, so here is where what no longer serves is removed.
        if (!cached)
            removeUnusedValues(QDateTime::currentDateTimeUtc());
        return true;
    }
    if (!cached)
        QFile::remove(path);
    return false;
}

// The cached value at `path`, named `digest`, when it is one this system wrote: a regular file of
// this user, of a value's size, whose content has that digest. Its status comes with it.
std::optional<struct stat> provedValue(const QByteArray& path, const QString& digest)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    struct stat st {};
    const bool proved = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()
        && st.st_size >= 1 && st.st_size <= maxAttributeSize
        && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
        && Digest::sha256(file.readAll()) == digest;
    if (!file.isOpen())
        ::close(fd);
    return proved ? std::optional(st) : std::nullopt;
}

} // namespace

void removeUnusedValues(const QDateTime& now)
{
    const QString folder = overflowFolder();
    const qint64 unusedSince = now.toSecsSinceEpoch() - kUnusedFor;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!isDigest(QFile::encodeName(name)))
            continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        const std::optional<struct stat> value = provedValue(path, name);
        if (!value || value->st_mtime >= unusedSince)
            continue;
        // Set aside first, then removed only if it is still the same file, unused since it was
        // proved: a reference that names it meanwhile has marked it (and is kept), or found it
        // gone and written it anew.
        const QByteArray aside = QFile::encodeName(folder + QStringLiteral("/.unused-") + name);
        if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE) != 0)
            continue;
        struct stat st {};
        if (::lstat(aside.constData(), &st) == 0 && st.st_dev == value->st_dev && st.st_ino == value->st_ino
            && st.st_mtim.tv_sec == value->st_mtim.tv_sec && st.st_mtim.tv_nsec == value->st_mtim.tv_nsec) {
            ::unlink(aside.constData());
            continue;
        }
        // Used after all: back under its name, unless the value was written anew there.
        ::renameat2(AT_FDCWD, aside.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE);
    }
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
        std::optional<QByteArray> cached = readOverflowUnproved(*digest);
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
