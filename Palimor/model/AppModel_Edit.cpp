#include "AppModel.h"
#include "AppModelTasks.h"
#include "Localization.h"
#include "platform/PdfForms.h"

#include "palimor/ReplacementService.h"

#include <poppler-form.h>
#include <poppler-qt6.h>

#include <QFileInfo>

namespace palimor {

int countWidgetAnnotations(const Poppler::Document& document)
{
    // Poppler gives one form-field object per widget annotation, so a field shown in several
    // places counts once per place.
    int count = 0;
    for (int index = 0; index < document.numPages(); ++index) {
        const std::unique_ptr<Poppler::Page> page = document.page(index);
        if (page)
            count += int(page->formFields().size());
    }
    return count;
}

QFuture<void> AppModel::editBackgroundPDF(const GoodNotesDocument& document)
{
    if (!document.selectedAttachmentPath) {
        requestAttachmentChoice(document);
        return QtFuture::makeReadyFuture();
    }
    // While the document is being replaced the editor would show the background that is going
    // away, and write it back over the new one.
    if (refuseWhenBusy(document.id, document.url))
        return QtFuture::makeReadyFuture();
    // The watched copy would otherwise overwrite the corrected fields at its next save.
    stopWatching(document.id);

    // Held from the read on; the open editor then holds it until it closes.
    m_working.insert(document.id);
    updateBusy();
    const QString entryPath = *document.selectedAttachmentPath;
    return inBackground([url = document.url, entryPath] { return attachmentData(entryPath, url); },
                        [this, id = document.id, url = document.url, entryPath](const std::optional<QByteArray>& data) {
                            m_working.remove(id);
                            std::shared_ptr<Poppler::Document> pdf = data ? openPdfDocument(*data) : nullptr;
                            if (!pdf) {
                                updateBusy();
                                showUnreadableBackground(url);
                                return;
                            }
                            PDFEditRequest request;
                            request.id = id;
                            request.documentURL = url;
                            request.entryPath = entryPath;
                            request.fieldCount = countWidgetAnnotations(*pdf);
                            request.pdfDocument = std::move(pdf);
                            setPdfEditRequest(request);
                        });
}

QFuture<void> AppModel::reinjectEditedPDF(const PDFEditRequest& request)
{
    // Another replacement or reinjection under way keeps the editor open with its edits; it
    // ends, and the edits can then go in. A run that has not reached the document yet waits
    // for the editor instead: refusing here as well would leave each waiting for the other.
    if (m_working.contains(request.id)) {
        refuseWhenBusy(request.id, request.documentURL);
        return QtFuture::makeReadyFuture();
    }
    const std::optional<QByteArray> data =
        request.pdfDocument ? pdfDataRepresentation(*request.pdfDocument) : std::nullopt;
    if (!data) {
        // The editor stays open with its edits.
        showMessage(GenreDialogue::erreur, QStringLiteral("alert.reinject.title"),
                    localized(QStringLiteral("alert.reinject.serialize"), m_langue));
        return QtFuture::makeReadyFuture();
    }

    // The editor hands its hold of the document over to the reinjection.
    m_working.insert(request.id);
    setPdfEditRequest(std::nullopt);
    setState(ProcessingState::traitement(), request.id);
    const int pageCount = request.pdfDocument->numPages();

    const Completion done;
    inBackground(
        [id = request.id, url = request.documentURL, entryPath = request.entryPath, data = *data, pageCount] {
            return replaceAndMeasure(id, url, entryPath, data, pageCount, true);
        },
        [this, done, id = request.id, url = request.documentURL, entryPath = request.entryPath,
         data = *data](const MeasuredReplacement& measured) {
            const ReplacementResult& result = measured.result;
            if (!result.estSucces()) {
                showReinjectionRefused(result);
                m_working.remove(id);
                updateBusy();
                done.finish();
                return;
            }

            const QString backup = result.outcome.sauvegarde();
            if (const qsizetype index = indexOfDocument(id); index >= 0) {
                m_documents[index].backupURL = backup;
                adoptNewBackground(m_documents[index], entryPath, data, measured.geometry, measured.documentSize);
                emit documentsChanged();
            }
            showMessage(GenreDialogue::succes, QStringLiteral("alert.fixed.title"),
                        formatText(localized(QStringLiteral("alert.fixed.msg"), m_langue),
                                   {QFileInfo(url).fileName(), QFileInfo(backup).fileName()}));
            analyzeDocument(id).then(this, [this, done, id] {
                m_working.remove(id);
                updateBusy();
                done.finish();
            });
        });
    return done.future();
}

void AppModel::showReinjectionRefused(const ReplacementResult& result)
{
    const GoodNotesError error = result.outcome.error().value_or(GoodNotesError::erreurSysteme(QString()));
    setState(ProcessingState::echoue(error), result.id);
    showMessage(GenreDialogue::avertissement, QStringLiteral("alert.reinject.refused"), errorMessage(error));
}

} // namespace palimor
