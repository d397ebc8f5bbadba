#include "AppModel.h"
#include "AppModelTasks.h"
#include "Localization.h"

#include "palimor/BackupManager.h"
#include "palimor/FileServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palimor {

using FileServices::Descriptor;

namespace {

// Whether two paths lead to the same file (through links of either kind).
bool sameFile(const QString& a, const QString& b)
{
    struct stat first;
    struct stat second;
    return ::stat(QFile::encodeName(a).constData(), &first) == 0
        && ::stat(QFile::encodeName(b).constData(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// Where a symbolic link at `path` finally leads, even to a file that does not exist yet; the
// path itself when it is no link. Throws FileError when the links go round in circles.
QString followLinks(const QString& path)
{
    QString current = path;
    // As many as the system itself follows before it gives up.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        const QString next = info.symLinkTarget();
        if (next.isEmpty())
            return current;
        current = next;
    }
    throw FileServices::FileError::fromErrno(ELOOP);
}

// Writes `length` bytes at `offset`; 0, or the errno of the failure.
int writeAllAt(int fd, const char* bytes, qsizetype length, off_t offset)
{
    qsizetype left = length;
    while (left > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size_t(left), offset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += written;
        left -= written;
        offset += written;
    }
    return 0;
}

// Up to `length` bytes from the start of the file, fewer when it ends sooner; nothing on failure
// with its errno in `error`.
QByteArray readStart(int fd, qint64 length, int* error)
{
    QByteArray bytes;
    constexpr qint64 chunk = 1 << 20;
    while (bytes.size() < length) {
        const qint64 want = std::min(chunk, length - bytes.size());
        const qsizetype at = bytes.size();
        bytes.resize(at + want);
        const ssize_t got = ::pread(fd, bytes.data() + at, size_t(want), off_t(at));
        if (got < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        if (got < 0) {
            *error = errno;
            return QByteArray();
        }
        bytes.resize(at + got);
        if (got == 0)
            break;
    }
    *error = 0;
    return bytes;
}

// Takes the blocks the file will need before any of its bytes changes, so that a full disk or
// a quota refuses here. 0 when done, EOPNOTSUPP where the filesystem reserves nothing, or the
// errno of the refusal, with the file's size as it was.
int reserve(int fd, qint64 size, off_t previousSize)
{
    if (size <= 0)
        return 0;
    // Not posix_fallocate: where the filesystem cannot reserve, that one writes zeros to the
    // file instead, and a failure half-way leaves it longer than it was.
    int result;
    do {
        result = ::fallocate(fd, 0, 0, off_t(size));
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return 0;
    const int error = errno == ENOSYS ? EOPNOTSUPP : errno;
    // Some filesystems keep what they managed to take before running out.
    struct stat now;
    if (::fstat(fd, &now) == 0 && now.st_size > previousSize)
        ::ftruncate(fd, previousSize);
    return error;
}

// Writes into the existing file itself, as a plain save does, so that every name it has sees
// the new bytes; or, on any failure, leaves it as it was under all of them. The new blocks are
// taken first where the filesystem can reserve them, and where it cannot, what goes beyond the
// old end is written before anything of the old bytes: a full disk then stops the write there.
// The bytes about to be written over are kept aside (never more than are being written) and
// put back if anything fails. A shorter file loses its tail only once the new bytes are on
// disk. Throws FileError.
void writeInPlace(int folder, const QByteArray& name, const struct stat& checked, const QByteArray& data)
{
    Descriptor file(::openat(folder, name.constData(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
    if (!file.valid())
        throw FileServices::FileError::fromErrno(errno);
    struct stat before;
    if (::fstat(file.get(), &before) != 0)
        throw FileServices::FileError::fromErrno(errno);
    // Another file put at the name since it was checked is not the one the user confirmed.
    if (before.st_dev != checked.st_dev || before.st_ino != checked.st_ino)
        throw FileServices::FileError::fromErrno(ENOENT);
    int error = 0;
    const QByteArray previous = readStart(file.get(), std::min<qint64>(before.st_size, data.size()), &error);
    if (error)
        throw FileServices::FileError::fromErrno(error);
    error = reserve(file.get(), data.size(), before.st_size);
    if (error && error != EOPNOTSUPP)
        throw FileServices::FileError::fromErrno(error);

    const qsizetype kept = previous.size();
    error = writeAllAt(file.get(), data.constData() + kept, data.size() - kept, off_t(kept));
    if (!error)
        error = writeAllAt(file.get(), data.constData(), kept, 0);
    if (!error && ::fsync(file.get()) != 0)
        error = errno;
    if (!error && before.st_size > data.size() && ::ftruncate(file.get(), off_t(data.size())) != 0)
        error = errno;
    if (error) {
        writeAllAt(file.get(), previous.constData(), previous.size(), 0);
        ::ftruncate(file.get(), before.st_size);
        ::fsync(file.get());
        throw FileServices::FileError::fromErrno(error);
    }
    // Only the shortening can still fail to reach the disk; the new bytes already have.
    error = ::fsync(file.get()) != 0 ? errno : 0;
    if (const int closed = file.close(); !error)
        error = closed;
    if (error)
        throw FileServices::FileError::fromErrno(error);
}

// A hidden name for a new file beside `name` in the folder, within the longest name the folder
// takes however long `name` is: the random part is what makes it unique, so the part taken
// from `name` is shortened (never inside a character) to leave it room.
QByteArray temporaryName(int folder, const QByteArray& name)
{
    const QByteArray random = QUuid::createUuid().toByteArray(QUuid::Id128);
    long limit = ::fpathconf(folder, _PC_NAME_MAX);
    if (limit <= 0)
        limit = NAME_MAX;
    const qsizetype room = qsizetype(limit) - 2 - random.size();
    if (room <= 0)
        return '.' + random.left(std::max<qsizetype>(qsizetype(limit) - 1, 1));
    qsizetype keep = std::min(room, name.size());
    // A cut before a continuation byte would split a UTF-8 character.
    while (keep > 0 && keep < name.size() && (uchar(name.at(keep)) & 0xC0) == 0x80)
        --keep;
    return '.' + name.left(keep) + '.' + random;
}

// Writes the file whole or not at all where it can: the bytes go to a new file beside the
// destination, reach the disk, and only then take the destination's name in one rename. A
// failure then leaves whatever was there before untouched and no partial file behind.
// A symbolic link at the destination is written through, so that it stays a link, even when
// what it names does not exist yet. An existing file with other names (hard links), or in a
// folder where no new file can be made, is written in place instead: a rename would split it
// from its other names, or cannot happen at all. A file that could not be written in place is
// not replaced either. Throws FileError.
void writeExtractedFile(const QString& destination, const QByteArray& data)
{
    const QFileInfo target(followLinks(destination));
    const QByteArray name = QFile::encodeName(target.fileName());
    Descriptor folder(::open(QFile::encodeName(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        throw FileServices::FileError::fromErrno(errno);

    // The links were followed above: a link found at the name now was put there meanwhile, and
    // would lead the write somewhere nobody confirmed.
    struct stat existing;
    const bool present = ::fstatat(folder.get(), name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (present && S_ISLNK(existing.st_mode))
        throw FileServices::FileError::fromErrno(ELOOP);
    const bool replacing = present && S_ISREG(existing.st_mode);
    if (replacing) {
        // Asked the way a plain save asks, by opening the file for writing: its mode, its
        // owner, an immutable flag or a read-only mount refuse here, with the system's reason.
        Descriptor probe(::openat(folder.get(), name.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
        if (!probe.valid())
            throw FileServices::FileError::fromErrno(errno);
        if (existing.st_nlink > 1) {
            writeInPlace(folder.get(), name, existing, data);
            return;
        }
    }

    // Created with the mode of the file it replaces from the start, so that its bytes are never
    // open to more people than that file's were; a new file is made as any of the user's.
    const mode_t mode = replacing ? mode_t(existing.st_mode & 07777) : mode_t(0666);
    const QByteArray temp = temporaryName(folder.get(), name);
    Descriptor file(::openat(folder.get(), temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!file.valid()) {
        const int error = errno;
        if (replacing && (error == EACCES || error == EPERM)) {
            writeInPlace(folder.get(), name, existing, data);
            return;
        }
        throw FileServices::FileError::fromErrno(error);
    }
    // Held until the end, so that the file's number cannot be given to another one meanwhile:
    // a match by number then proves the hidden name still holds the file made here.
    const Descriptor held(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    int error = held.valid() ? 0 : errno;
    struct stat created{};
    if (!error && ::fstat(held.get(), &created) != 0)
        error = errno;
    // The umask can only have narrowed it; widened back to the replaced file's mode.
    if (!error && replacing && (created.st_mode & 07777) != mode && ::fchmod(file.get(), mode) != 0)
        error = errno;
    if (!error)
        error = writeAll(file.get(), data);
    if (!error && ::fsync(file.get()) != 0)
        error = errno;
    if (const int closed = file.close(); !error)
        error = closed;
    if (!error && ::renameat(folder.get(), temp.constData(), folder.get(), name.constData()) != 0)
        error = errno;
    if (error) {
        // Only while the hidden name still holds the file made above.
        struct stat now;
        if (::fstatat(folder.get(), temp.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
            && now.st_dev == created.st_dev && now.st_ino == created.st_ino)
            ::unlinkat(folder.get(), temp.constData(), 0);
        throw FileServices::FileError::fromErrno(error);
    }
    ::fsync(folder.get());
}

} // namespace

void AppModel::showMessage(GenreDialogue genre, const QString& titleKey, const QString& message)
{
    AlertMessage alert;
    alert.genre = genre;
    alert.titre = localized(titleKey, m_langue);
    alert.message = message;
    setAlerte(alert);
}

void AppModel::showUnreadableBackground(const QString& documentURL)
{
    showMessage(GenreDialogue::erreur, QStringLiteral("alert.extract.title"),
                formatText(localized(QStringLiteral("alert.extract.msg"), m_langue), {QFileInfo(documentURL).fileName()}));
}

QFuture<void> AppModel::extractBackgroundPDF(const GoodNotesDocument& document)
{
    if (!document.selectedAttachmentPath) {
        requestAttachmentChoice(document);
        return QtFuture::makeReadyFuture();
    }

    SavePanelOptions options;
    options.allowedExtensions = {QStringLiteral("pdf")};
    options.proposedName = document.nom() + QStringLiteral("-fond.pdf");
    options.message = localized(QStringLiteral("panel.extract.message"), m_langue);
    options.prompt = localized(QStringLiteral("panel.extract.prompt"), m_langue);
    const std::optional<QString> chosen = m_filePanels->runSavePanel(options);
    if (!chosen || chosen->isEmpty())
        return QtFuture::makeReadyFuture();
    // The panel has settled the name, suffix included, before asking whether to replace a
    // file of that name: any other name could replace a file nobody was asked about.
    const QString destination = *chosen;

    return inBackground([url = document.url, path = *document.selectedAttachmentPath] { return attachmentData(path, url); },
                        [this, url = document.url, destination](const std::optional<QByteArray>& data) {
                            if (!data) {
                                showUnreadableBackground(url);
                                return;
                            }
                            // Asked at the moment of writing: PDF bytes must never land on the
                            // document or on one of its backups, under whatever name.
                            bool ownFile = sameFile(destination, url);
                            for (const BackupInfo& backup : BackupManager::existingBackups(url))
                                ownFile = ownFile || sameFile(destination, backup.url);
                            if (ownFile) {
                                showMessage(GenreDialogue::erreur, QStringLiteral("alert.extract.title"),
                                            formatText(localized(QStringLiteral("alert.extract.self"), m_langue),
                                                       {QFileInfo(url).fileName()}));
                                return;
                            }
                            try {
                                writeExtractedFile(destination, *data);
                            } catch (const FileServices::FileError& error) {
                                showMessage(GenreDialogue::erreur, QStringLiteral("alert.extract.title"),
                                            error.description());
                                return;
                            }
                            // Without a file manager the saved file is still the news: where
                            // it is, told as the success it is.
                            QPointer<AppModel> model(this);
                            const QVariantList arguments{QFileInfo(url).fileName(),
                                                        QFileInfo(destination).absoluteFilePath()};
                            m_workspace->activateFileViewerSelecting({destination}, [model, arguments] {
                                if (!model)
                                    return;
                                const QString text = localized(QStringLiteral("alert.extracted.msg"), model->m_langue);
                                model->showMessage(GenreDialogue::succes, QStringLiteral("alert.extracted.title"),
                                                   formatText(text, arguments));
                            });
                        });
}

} // namespace palimor
