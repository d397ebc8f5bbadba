#include "AppModel.h"
#include "AppModelTasks.h"
#include "Localization.h"
#include "platform/PdfForms.h"

#include "palimor/FileServices.h"
#include "palimor/ReplacementService.h"

#include <poppler-qt6.h>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace palimor {

namespace {

QByteArray digestOf(const QByteArray& data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Whether two stats describe the same item.
bool sameItem(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The watch's folder and its copy as a setup made them, held so that a setup that goes no
// further takes away exactly these: never a folder that was there before, nor whatever another
// program put at their names since.
class WatchCopy {
public:
    // Makes the folder (a new one), for the current user only, and writes the copy in it,
    // readable and writable by the current user only. Throws FileError; what was made by
    // then is still held.
    void make(const QString& dossier, const QString& fichier, const QByteArray& data)
    {
        const QFileInfo folder(dossier);
        const QByteArray parent = QFile::encodeName(folder.path());
        m_parent.emplace(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!m_parent->valid() && errno == ENOENT) {
            FileServices::createDirectory(folder.path(), true, 0700);
            m_parent.emplace(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        if (!m_parent->valid())
            throw FileServices::FileError::fromErrno(errno);

        m_folderName = QFile::encodeName(folder.fileName());
        if (::mkdirat(m_parent->get(), m_folderName.constData(), 0700) != 0)
            throw FileServices::FileError::fromErrno(errno);
        // Held open until the end, so that the system cannot give its inode number to an item
        // put at its name after it went: only then does the number prove it is this folder.
        m_folder.emplace(::openat(m_parent->get(), m_folderName.constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!m_folder->valid())
            throw FileServices::FileError::fromErrno(errno);
        if (::fstat(m_folder->get(), &m_folderMade) != 0)
            throw FileServices::FileError::fromErrno(errno);
        // Another user's folder put at the new name in between is not the one made.
        if (m_folderMade.st_uid != ::geteuid())
            throw FileServices::FileError::fromErrno(EEXIST);
        m_hasFolder = true;
        // Whatever the umask left.
        if (::fchmod(m_folder->get(), 0700) != 0)
            throw FileServices::FileError::fromErrno(errno);

        m_fileName = QFile::encodeName(QFileInfo(fichier).fileName());
        FileServices::Descriptor file(::openat(m_folder->get(), m_fileName.constData(),
                                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.valid())
            throw FileServices::FileError::fromErrno(errno);
        // Held open until the end, as the folder is.
        m_file.emplace(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
        if (!m_file->valid() || ::fstat(m_file->get(), &m_fileMade) != 0)
            throw FileServices::FileError::fromErrno(errno);
        m_hasFile = true;
        int error = ::fchmod(file.get(), 0600) == 0 ? 0 : errno;
        if (!error)
            error = writeAll(file.get(), data);
        if (const int closed = file.close(); !error)
            error = closed;
        if (error)
            throw FileServices::FileError::fromErrno(error);
    }

    // Removes the copy, then the folder, each only while its name still holds what was made;
    // a folder that holds anything else stays. Failures are ignored.
    void discard()
    {
        struct stat now;
        if (m_hasFile && ::fstatat(m_folder->get(), m_fileName.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
            && sameItem(now, m_fileMade))
            ::unlinkat(m_folder->get(), m_fileName.constData(), 0);
        if (m_hasFolder && ::fstatat(m_parent->get(), m_folderName.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
            && sameItem(now, m_folderMade))
            ::unlinkat(m_parent->get(), m_folderName.constData(), AT_REMOVEDIR);
        m_hasFile = false;
        m_hasFolder = false;
    }

private:
    std::optional<FileServices::Descriptor> m_parent;
    std::optional<FileServices::Descriptor> m_folder;
    std::optional<FileServices::Descriptor> m_file;
    QByteArray m_folderName;
    QByteArray m_fileName;
    struct stat m_folderMade {};
    struct stat m_fileMade {};
    bool m_hasFolder = false;
    bool m_hasFile = false;
};

} // namespace

QFuture<void> AppModel::openAndWatchBackgroundPDF(const GoodNotesDocument& document)
{
    if (m_surveillancesPDF.contains(document.id)) {
        stopWatching(document.id);
        return QtFuture::makeReadyFuture();
    }
    if (!document.selectedAttachmentPath) {
        requestAttachmentChoice(document);
        return QtFuture::makeReadyFuture();
    }
    // The copy would be made from the background that is going away, and its first save
    // would put that background back over the new one.
    if (refuseWhenBusy(document.id, document.url))
        return QtFuture::makeReadyFuture();

    const QString entryPath = *document.selectedAttachmentPath;
    const QString baseName = document.nom();
    return inBackground(
        [url = document.url, entryPath] { return attachmentData(entryPath, url); },
        [this, id = document.id, url = document.url, entryPath, baseName](const std::optional<QByteArray>& data) {
            if (!data) {
                showUnreadableBackground(url);
                return;
            }
            // Meanwhile the document may have left the list, whose removal could not end this
            // watch, or a second request may have set one up: a watch then would write into a
            // document nobody sees, or tick twice.
            if (indexOfDocument(id) < 0 || m_surveillancesPDF.contains(id))
                return;
            // Something started changing the document while it was read.
            if (refuseWhenBusy(id, url))
                return;

            const QString dossier = FileServices::temporaryDirectory() + QStringLiteral("/Palimor-")
                + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            const QString fichier = dossier + QLatin1Char('/') + baseName + QStringLiteral("-fond.pdf");
            WatchCopy copy;
            std::optional<SurveillancePDF::Fingerprint> fingerprint;
            try {
                copy.make(dossier, fichier, *data);
                fingerprint = SurveillancePDF::fingerprint(fichier);
                if (!fingerprint)
                    throw GoodNotesError::erreurSysteme(QStringLiteral("empreinte initiale illisible"));
            } catch (...) {
                const GoodNotesError error = asGoodNotesError(std::current_exception());
                copy.discard();
                showMessage(GenreDialogue::erreur, QStringLiteral("alert.extract.title"), errorMessage(error));
                return;
            }
            // Asked before the watch starts: with no program to edit the copy, the row would
            // promise that saves made elsewhere are written back while nothing has the file.
            if (!m_workspace->openURL(fichier)) {
                copy.discard();
                showMessage(GenreDialogue::erreur, QStringLiteral("alert.open.title"),
                            formatText(localized(QStringLiteral("alert.open.msg"), m_langue),
                                       {QFileInfo(fichier).fileName(), QFileInfo(url).fileName()}));
                return;
            }

            const QSharedPointer<SurveillancePDF> watch(
                new SurveillancePDF(id, url, entryPath, dossier, fichier, fingerprint->date, fingerprint->size),
                &QObject::deleteLater);
            watch->setSourceDigest(digestOf(*data));
            // Reaches the watch through the map on every tick, so a stopped watch is never polled.
            watch->startMinuterie(this, [this, id] { checkWatchedFile(id); }, m_watchInterval);
            SurveillancesPDF watches = m_surveillancesPDF;
            watches.insert(id, watch);
            setSurveillancesPDF(watches);
        });
}

void AppModel::checkWatchedFile(const QUuid& documentID)
{
    const QSharedPointer<SurveillancePDF> watch = m_surveillancesPDF.value(documentID);
    // While something else changes the document the save waits, and is seen on a later tick.
    if (!watch || watch->occupe() || isBusy(documentID))
        return;
    // Only the attributes are read here; the content only once a save has settled.
    const std::optional<SurveillancePDF::Fingerprint> now = SurveillancePDF::fingerprint(watch->fichier());
    if (!now)
        return;
    if (now->date == watch->derniereDate() && now->size == watch->derniereTaille()) {
        if (watch->attenteStabilisation()) {
            watch->setAttenteStabilisation(false);
            reinjectWatchedFile(watch);
        }
        return;
    }
    watch->setDerniereDate(now->date);
    watch->setDerniereTaille(now->size);
    watch->setAttenteStabilisation(true);
}

QFuture<void> AppModel::reinjectWatchedFile(const QSharedPointer<SurveillancePDF>& watch)
{
    if (!watch)
        return QtFuture::makeReadyFuture();
    QByteArray data;
    try {
        data = FileServices::readFile(watch->fichier());
    } catch (...) {
        return QtFuture::makeReadyFuture();
    }
    // A save that is not a PDF with pages waits for the next one.
    int pageCount = 0;
    if (const std::shared_ptr<Poppler::Document> pdf = openPdfDocument(data))
        pageCount = pdf->numPages();
    if (pageCount <= 0)
        return QtFuture::makeReadyFuture();

    if (isBusy(watch->documentID()))
        return QtFuture::makeReadyFuture();
    watch->setOccupe(true);
    m_working.insert(watch->documentID());
    updateBusy();
    setState(ProcessingState::traitement(), watch->documentID());

    const Completion done;
    // The watch is held until the outcome is in, even when it is stopped meanwhile.
    inBackground(
        [id = watch->documentID(), url = watch->documentURL(), entryPath = watch->entryPath(), data, pageCount,
         source = watch->sourceDigest()]() -> std::optional<MeasuredReplacement> {
            // The document's background changed since the copy was made (a run, a restore, the
            // editor, another program): putting the copy in would undo that change. A document
            // that cannot be read is left to the replacement, which says why.
            const std::optional<QByteArray> current = attachmentData(entryPath, url);
            if (source.isEmpty() || (current && digestOf(*current) != source))
                return std::nullopt;
            return replaceAndMeasure(id, url, entryPath, data, pageCount, true);
        },
        [this, done, watch, data, digest = digestOf(data)](const std::optional<MeasuredReplacement>& outcome) {
            const QUuid id = watch->documentID();
            if (!outcome) {
                showMessage(GenreDialogue::avertissement, QStringLiteral("alert.reinject.refused"),
                            formatText(localized(QStringLiteral("alert.watch.stale"), m_langue),
                                       {QFileInfo(watch->documentURL()).fileName()}));
                // Nothing was written; the analysis gives the document its state back.
                analyzeDocument(id).then(this, [this, watch, done, id] {
                    m_working.remove(id);
                    updateBusy();
                    watch->setOccupe(false);
                    done.finish();
                });
                return;
            }
            const ReplacementResult& result = outcome->result;
            if (!result.estSucces()) {
                showReinjectionRefused(result);
                m_working.remove(id);
                updateBusy();
                watch->setOccupe(false);
                done.finish();
                return;
            }

            if (const qsizetype index = indexOfDocument(id); index >= 0) {
                m_documents[index].backupURL = result.outcome.sauvegarde();
                adoptNewBackground(m_documents[index], watch->entryPath(), data, outcome->geometry,
                                   outcome->documentSize);
                emit documentsChanged();
            }
            watch->setSourceDigest(digest);
            watch->setReinjections(watch->reinjections() + 1);
            analyzeDocument(id).then(this, [this, watch, done, id] {
                m_working.remove(id);
                updateBusy();
                watch->setOccupe(false);
                done.finish();
            });
        });
    return done.future();
}

} // namespace palimor
