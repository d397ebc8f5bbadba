#include "AppModel.h"
#include "AppModelTasks.h"
#include "Localization.h"

#include "palimor/BackupManager.h"
#include "palimor/FileServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palimor {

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

// Writes into the existing file itself, as a plain save does: every name it has sees the new
// bytes. Throws FileError.
void writeInPlace(const QByteArray& target, const QByteArray& data)
{
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        throw FileServices::FileError::fromErrno(errno);
    int error = writeAll(fd, data);
    if (!error && ::ftruncate(fd, off_t(data.size())) != 0)
        error = errno;
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error)
        throw FileServices::FileError::fromErrno(error);
}

// Writes the file whole or not at all where it can: the bytes go to a new file beside the
// destination, reach the disk, and only then take the destination's name in one rename. A
// failure then leaves whatever was there before untouched and no partial file behind.
// A symbolic link at the destination is written through, so that it stays a link, even when
// what it names does not exist yet. An existing file with other names (hard links), or in a
// folder where no new file can be made, is written in place instead: a rename would split it
// from its other names, or cannot happen at all. Throws FileError.
void writeExtractedFile(const QString& destination, const QByteArray& data)
{
    const QString target = followLinks(destination);
    const QByteArray targetName = QFile::encodeName(target);
    const QFileInfo info(target);

    struct stat existing;
    const bool replacing = ::stat(targetName.constData(), &existing) == 0 && S_ISREG(existing.st_mode);
    if (replacing && existing.st_nlink > 1) {
        writeInPlace(targetName, data);
        return;
    }

    // Created with the mode of the file it replaces from the start, so that its bytes are never
    // open to more people than that file's were; a new file is made as any of the user's.
    const mode_t mode = replacing ? mode_t(existing.st_mode & 07777) : mode_t(0666);
    const QByteArray temp = QFile::encodeName(info.dir().filePath(
        QStringLiteral(".") + info.fileName() + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128)));
    const int fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        const int error = errno;
        if (replacing && (error == EACCES || error == EPERM)) {
            writeInPlace(targetName, data);
            return;
        }
        throw FileServices::FileError::fromErrno(error);
    }
    int error = 0;
    // The umask can only have narrowed it; widened back to the replaced file's mode.
    struct stat created;
    if (replacing && ::fstat(fd, &created) == 0 && (created.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0)
        error = errno;
    if (!error)
        error = writeAll(fd, data);
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temp.constData(), targetName.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.constData());
        throw FileServices::FileError::fromErrno(error);
    }
    const int folder = ::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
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
                            revealInFileManager({destination});
                        });
}

} // namespace palimor
