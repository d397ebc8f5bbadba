#include "AppModel.h"
#include "AppModelTasks.h"
#include "Localization.h"

#include "palimor/FileServices.h"

#include <QFileInfo>

namespace palimor {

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

    return inBackground([url = document.url, path = *document.selectedAttachmentPath] { return attachmentData(path, url); },
                        [this, url = document.url, destination = *chosen](const std::optional<QByteArray>& data) {
                            if (!data) {
                                showUnreadableBackground(url);
                                return;
                            }
                            try {
                                FileServices::writeFile(destination, *data);
                            } catch (const FileServices::FileError& error) {
                                showMessage(GenreDialogue::erreur, QStringLiteral("alert.extract.title"),
                                            error.description());
                                return;
                            }
                            m_workspace->activateFileViewerSelecting({destination});
                        });
}

} // namespace palimor
