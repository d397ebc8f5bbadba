#include "AppModel.h"
#include "AppModelTasks.h"
#include "Localization.h"

#include "palimor/BackupManager.h"
#include "palimor/FileServices.h"

#include <QFileInfo>

namespace palimor {

void AppModel::requestRestore(const GoodNotesDocument& document)
{
    if (refuseWhenBusy(document.id, document.url))
        return;
    // A folder that cannot be listed looks like one without backups.
    const QList<BackupInfo> backups = BackupManager::existingBackups(document.url);
    if (backups.isEmpty()) {
        showMessage(GenreDialogue::information, QStringLiteral("alert.nobackup.title"),
                    formatText(localized(QStringLiteral("alert.nobackup.msg"), m_langue), {document.nom()}));
        return;
    }
    RestoreRequest request;
    request.id = document.id;
    request.documentURL = document.url;
    request.sauvegardes = backups;
    setRestoreRequest(request);
}

void AppModel::restore(const QString& backupURL, const RestoreRequest& request)
{
    // A replacement under way would swap its own file in after the restore, or write the
    // background it read before over the restored document. The sheet stays open.
    if (refuseWhenBusy(request.id, request.documentURL))
        return;
    try {
        BackupManager::restore(backupURL, request.documentURL);
    } catch (...) {
        // The sheet stays open, so that another backup can be tried.
        showMessage(GenreDialogue::erreur, QStringLiteral("alert.restorefail.title"),
                    errorMessage(asGoodNotesError(std::current_exception())));
        return;
    }

    setRestoreRequest(std::nullopt);
    showMessage(GenreDialogue::succes, QStringLiteral("alert.restored.title"),
                formatText(localized(QStringLiteral("alert.restored.msg"), m_langue),
                           {QFileInfo(request.documentURL).fileName(), QFileInfo(backupURL).fileName()}));
    // The record still describes the background that was just overwritten. The size is read
    // here, and the analysis, started at once, puts the document in `analyse` before this
    // returns, so that neither its row nor a warning ever shows the old background.
    if (const qsizetype index = indexOfDocument(request.id); index >= 0) {
        if (const std::optional<FileServices::Attributes> attributes = FileServices::attributesOfItem(request.documentURL))
            m_documents[index].byteSize = attributes->size; // announced with the analysis's first state
    }
    analyzeDocument(request.id);
}

} // namespace palimor
