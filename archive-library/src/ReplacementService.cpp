#include "palimor/ReplacementService.h"

#include "palimor/ApercuFinder.h"
#include "palimor/ArchiveVerifier.h"
#include "palimor/BackgroundReplacer.h"
#include "palimor/BackupManager.h"
#include "palimor/FileServices.h"
#include "palimor/GoodNotesError.h"

#include "OwnerNotKept.h"
#include "ReplacementHooks.h"

#include <QFileInfo>

#include <exception>
#include <optional>

namespace palimor::ReplacementService {

namespace {

using ReplacementHooks::Point;


QString inFolder(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

GoodNotesError changedMeanwhile(const QString& url)
{
    return GoodNotesError::erreurSysteme(
        QStringLiteral("« ") + QFileInfo(url).fileName()
        + QStringLiteral(" » a été modifié par une autre application pendant l'opération ; "
                         "cette version plus récente a été conservée — opération annulée."));
}

GoodNotesError goneMeanwhile(const QString& url)
{
    return GoodNotesError::erreurSysteme(QStringLiteral("« ") + QFileInfo(url).fileName()
                                         + QStringLiteral(" » a été déplacé ou supprimé pendant l'opération ; "
                                                          "rien n'a été rétabli — opération annulée."));
}

} // namespace

void checkWritable(const QString& url)
{
    // Through a link, the file that gets replaced is the one it points to, in its own folder.
    const QString document = FileServices::resolvedPath(url);
    if (!FileServices::isWritable(document) || !FileServices::isWritable(QFileInfo(document).path()))
        throw GoodNotesError::fichierEnLectureSeule(QFileInfo(url).fileName());
}

ReplacementResult replace(const QUuid& documentID, const QString& originalURL, const QString& targetEntryPath,
                          const QByteArray& newPDFData, int expectedPageCount)
{
    const auto failed = [&](const GoodNotesError& error) {
        return ReplacementResult(documentID, originalURL, ReplacementResult::Outcome::echec(error));
    };
    const auto reach = [](Point point, int step, const QString& temp) {
        ReplacementHooks::reach(point, step, temp);
    };

    // 1. Nothing exists yet that would need cleaning up.
    try {
        reach(Point::stepBegins, 1, QString());
        checkWritable(originalURL);
        reach(Point::stepEnded, 1, QString());
    } catch (...) {
        return failed(asGoodNotesError(std::current_exception()));
    }

    // A document reached through a symbolic link is the file the link points to: that file is
    // read, backed up and replaced, and the link stays a link.
    const QString document = FileServices::resolvedPath(originalURL);
    // One replacement of a document at a time, across processes; the version read under the
    // lock is the one the swap expects to replace.
    const FileServices::FileLock lock(document);
    if (lock.inUse())
        return failed(GoodNotesError::erreurSysteme(
            QStringLiteral("« ") + QFileInfo(originalURL).fileName()
            + QStringLiteral(" » est utilisé par une autre application ; réessayez quand elle l'aura libéré — "
                             "opération annulée.")));

    // 2.
    QString folder;
    try {
        reach(Point::stepBegins, 2, QString());
        folder = FileServices::itemReplacementDirectory(document);
        reach(Point::stepEnded, 2, QString());
    } catch (...) {
        return failed(asGoodNotesError(std::current_exception()));
    }

    // 3. The rebuilt archive carries the document's own name, so that the swap gives it that
    // name in one step.
    const QString temp = inFolder(folder, QFileInfo(document).fileName());
    std::optional<GoodNotesError> error;
    QString backup;
    try {
        reach(Point::stepBegins, 4, temp);
        BackgroundReplacer::SourceDigests read;
        BackgroundReplacer::rebuild(document, targetEntryPath, newPDFData, temp, read);
        // What was rebuilt must be the version locked, by the same proof the swap asks for:
        // another one would be proved, and backed up, only to be refused at the swap.
        if (lock.identity() && read.file && *read.file != *lock.identity())
            throw changedMeanwhile(originalURL);
        // The new file must be able to take the document's owner and group before anything is
        // made beside the document: otherwise the document would change hands, and its access
        // list would give the owner's rights to whoever replaced it.
        try {
            FileServices::keepOwner(document, temp);
        } catch (const FileServices::OwnerNotKept&) {
            throw ownerNotKept(originalURL);
        }
        reach(Point::stepEnded, 4, temp);

        reach(Point::stepBegins, 5, temp);
        try {
            ArchiveVerifier::verify(temp, document, targetEntryPath, newPDFData, expectedPageCount, read);
        } catch (const GoodNotesError&) {
            // A document saved by another program since it was locked fails the proof because
            // it changed, not because anything is wrong with it: that is what the user is told.
            if (lock.identity()) {
                const std::optional<FileServices::FileIdentity> now = FileServices::identityOf(document);
                if (now != lock.identity())
                    throw now ? changedMeanwhile(originalURL) : goneMeanwhile(originalURL);
            }
            throw;
        }
        reach(Point::stepEnded, 5, temp);

        // Only a proven copy earns a backup: a failed rebuild or check leaves none behind.
        reach(Point::stepBegins, 6, temp);
        try {
            backup = BackupManager::createBackup(document);
        } catch (const GoodNotesError& backupError) {
            // A copy that came out short of a document another program saved over meanwhile
            // says nothing about the disk: that newer version is what stays.
            if (backupError.kind() == GoodNotesError::Kind::sauvegardeIncomplete
                && FileServices::identityOf(document) != lock.identity())
                throw FileServices::identityOf(document) ? changedMeanwhile(originalURL) : goneMeanwhile(originalURL);
            throw;
        }
        reach(Point::stepEnded, 6, temp);

        reach(Point::stepBegins, 7, temp);
        ApercuFinder::preparer(temp, document, targetEntryPath);
        reach(Point::stepEnded, 7, temp);

        // The only step that touches the document: one rename, after the new file and the
        // backup are on disk.
        reach(Point::stepBegins, 8, temp);
        try {
            // The preview reference is the one just prepared for the new content; the
            // document's other attributes go with it.
            FileServices::replaceItem(document, temp, {lock.identity(), {ApercuFinder::nomAttribut()}});
        } catch (const FileServices::OriginalChanged&) {
            // Another program saved the document since it was read: that version stays, and
            // nothing is put back over it.
            throw changedMeanwhile(originalURL);
        } catch (const FileServices::OwnerNotKept&) {
            // Given to another owner since it was read: nothing was swapped, nothing goes back.
            throw ownerNotKept(originalURL);
        } catch (...) {
            const GoodNotesError swapError = asGoodNotesError(std::current_exception());
            // The swap leaves the document as it was when it fails; the backup goes back only
            // over the very file that was locked and read, never over what took its place.
            const std::optional<FileServices::FileIdentity> now = FileServices::identityOf(document);
            if (!now)
                throw goneMeanwhile(originalURL);
            if (now != lock.identity())
                throw changedMeanwhile(originalURL);
            reach(Point::stepBegins, 9, temp);
            bool restored = false;
            try {
                BackupManager::restoreOver(backup, document, *now);
                restored = true;
            } catch (...) {
            }
            reach(Point::stepEnded, 9, temp);
            throw GoodNotesError::erreurSysteme(
                (restored ? QStringLiteral("Bascule impossible, l'original a été rétabli : ")
                          : QStringLiteral("Bascule impossible, l'original est resté en place : "))
                + swapError.errorDescription());
        }
        reach(Point::stepEnded, 8, temp);
    } catch (...) {
        error = asGoodNotesError(std::current_exception());
    }

    // 10.
    reach(Point::stepBegins, 10, temp);
    FileServices::removeItemQuietly(folder);
    reach(Point::stepEnded, 10, temp);
    if (error)
        return failed(*error);
    return ReplacementResult(documentID, originalURL, ReplacementResult::Outcome::succes(backup));
}

} // namespace palimor::ReplacementService
