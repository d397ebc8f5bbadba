// Storing the preview reference: the extended attribute on the document, the overflow cache in
// the user's own private folders for values the attribute cannot hold, and the proof by digest
// that what is read back is what was written.

#include "PreviewReferenceStorage.h"

#include "palimor/ApercuFinder.h"
#include "palimor/Digest.h"
#include "palimor/FileServices.h"
#include "PreviewAttribute.h"
#include "PreviewCommon.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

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

// A folder that exists when this returns true. Missing folders are made 0700, as the XDG base
// directory rules ask of folders created under the user's cache; with `ours`, an existing folder
// that belongs to this user is closed to everyone else as well.
bool privateFolder(const QString& path, bool ours)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            return false;
        if (ours && st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0700)
            ::chmod(name.constData(), 0700);
        return true;
    }
    if (errno != ENOENT)
        return false;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent == path || !privateFolder(parent, false))
        return false;
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    // The umask may have taken more away than asked, the owner's own bits included.
    if (ours)
        ::chmod(name.constData(), 0700);
    return ::stat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The cached values are renderings of the first page of the user's backgrounds (filled-in forms,
// contracts): like the freedesktop thumbnail cache, they are the user's alone. Both folders of
// ours are 0700, and tightened when an earlier version left them open; the files are 0600.
bool makeOverflowFolder()
{
    const QString root = cacheRoot();
    return !root.isEmpty() && privateFolder(root, false) && privateFolder(root + QStringLiteral("/palimor"), true)
        && privateFolder(overflowFolder(), true);
}

std::optional<QString> overflowDigest(const QByteArray& value)
{
    if (!value.startsWith(kOverflowPrefix) || value.size() != kOverflowPrefix.size() + 64)
        return std::nullopt;
    const QByteArray digest = value.mid(kOverflowPrefix.size());
    for (const char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return std::nullopt;
    }
    return QString::fromLatin1(digest);
}

// The cached value named by a digest, not yet proved to have it.
std::optional<QByteArray> readOverflowUnproved(const QString& digest)
{
    QFile file(overflowFolder() + QLatin1Char('/') + digest);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 1 || file.size() > maxAttributeSize)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (qint64(bytes.size()) != file.size())
        return std::nullopt;
    return bytes;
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
    const bool cached = readOverflow(digest).has_value();
    if (!cached) {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(bytes) != bytes.size() || !file.commit())
            return false;
    }
    if (FileServices::setExtendedAttribute(url, nomAttribut(), kOverflowPrefix + digest.toLatin1()))
        return true;
    if (!cached)
        QFile::remove(path);
    return false;
}

} // namespace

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
