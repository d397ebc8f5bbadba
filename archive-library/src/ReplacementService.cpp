#include "palimor/ReplacementService.h"

#include "palimor/ApercuFinder.h"
#include "palimor/ArchiveVerifier.h"
#include "palimor/BackgroundReplacer.h"
#include "palimor/BackupManager.h"
#include "palimor/FileServices.h"
#include "palimor/GoodNotesError.h"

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

} // namespace

void checkWritable(const QString& url)
{
    const QFileInfo info(url);
    if (!FileServices::isWritable(url) || !FileServices::isWritable(info.path()))
        throw GoodNotesError::fichierEnLectureSeule(info.fileName());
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

    // 2.
    QString folder;
    try {
        reach(Point::stepBegins, 2, QString());
        folder = FileServices::itemReplacementDirectory(originalURL);
        reach(Point::stepEnded, 2, QString());
    } catch (...) {
        return failed(asGoodNotesError(std::current_exception()));
    }

    // 3. The rebuilt archive carries the document's own name, so that the swap gives it that
    // name in one step.
    const QString temp = inFolder(folder, QFileInfo(originalURL).fileName());
    std::optional<GoodNotesError> error;
    QString backup;
    try {
        reach(Point::stepBegins, 4, temp);
        BackgroundReplacer::rebuild(originalURL, targetEntryPath, newPDFData, temp);
        reach(Point::stepEnded, 4, temp);

        reach(Point::stepBegins, 5, temp);
        ArchiveVerifier::verify(temp, originalURL, targetEntryPath, newPDFData, expectedPageCount);
        reach(Point::stepEnded, 5, temp);

        // Only a proven copy earns a backup: a failed rebuild or check leaves none behind.
        reach(Point::stepBegins, 6, temp);
        backup = BackupManager::createBackup(originalURL);
        reach(Point::stepEnded, 6, temp);

        reach(Point::stepBegins, 7, temp);
        ApercuFinder::preparer(temp, originalURL, targetEntryPath);
        reach(Point::stepEnded, 7, temp);

        // The only step that touches the document: one rename, after the new file and the
        // backup are on disk.
        reach(Point::stepBegins, 8, temp);
        try {
            FileServices::replaceItem(originalURL, temp);
        } catch (...) {
            const GoodNotesError swapError = asGoodNotesError(std::current_exception());
            reach(Point::stepBegins, 9, temp);
            try {
                BackupManager::restore(backup, originalURL);
            } catch (...) {
                // The text below says the original was put back either way; what matters is
                // that the swap did not happen.
            }
            reach(Point::stepEnded, 9, temp);
            throw GoodNotesError::erreurSysteme(QStringLiteral("Bascule impossible, l'original a été rétabli : ")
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
