/*
 * Keeps the model's list of GoodNotes documents and its background PDF. Paths from the open panels
 * go to addDocuments or loadBackgroundPDF, which check the extension and content before handing
 * new state to the setters. Each added document is analysed through inBackground, and the
 * continuation looks the document up again by id before it records entries, attachments and a
 * state of ready, choice required or error. Removing and clearing stop a document's PDF watch
 * before dropping it, and both do nothing while processing is under way. chooseAttachment
 * completes the choice that requestAttachmentChoice opens.
 */
#include "AppModel.h"
#include "AppModelTasks.h"
#include "Localization.h"
#include "platform/PdfThumbnail.h"

#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/PDFGeometry.h"
#include "palimor/ReplacementService.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

namespace palimor {

namespace {

const QString documentExtension = QStringLiteral("goodnotes");
const QString pdfExtension = QStringLiteral("pdf");

// Two paths name the same document when they are equal once "." and ".." are resolved.
QString standardized(const QString& url)
{
    // cleanPath only works on the text of the path, so "/a/b/../c.goodnotes" matches
    // "/a/c.goodnotes", but a symbolic link to that file counts as a different document.
    return QDir::cleanPath(url);
}

QString pathExtension(const QString& url)
{
    // Lowercased so that "Notes.GOODNOTES" passes, and the suffix is taken after the last dot, so
    // "x.tar.goodnotes" gives "goodnotes".
    return QFileInfo(url).suffix().toLower();
}

// What the analysis of one archive sends back: the analysis, or the error.
struct AnalysisOutcome {
    std::optional<GoodNotesArchive::Analysis> analysis;
    std::optional<GoodNotesError> error;
};

// Exactly one field ends up set: the analysis when analyze returns, or, for an exception of any
// type, the error converted by asGoodNotesError.
AnalysisOutcome analysisOf(const QString& url)
{
    AnalysisOutcome outcome;
    try {
        outcome.analysis = GoodNotesArchive::analyze(url);
    } catch (...) {
        outcome.error = asGoodNotesError(std::current_exception());
    }
    return outcome;
}

} // namespace

void AppModel::chooseDocuments()
{
    OpenPanelOptions options;
    options.allowsMultipleSelection = true;
    options.allowedExtensions = {documentExtension};
    options.message = localized(QStringLiteral("panel.docs.message"), m_langue);
    options.prompt = localized(QStringLiteral("panel.docs.prompt"), m_langue);
    const QStringList chosen = m_filePanels->runOpenPanel(options);
    if (!chosen.isEmpty())
        addDocuments(chosen);
}

void AppModel::addDocuments(const QStringList& urls)
{
    // Holds the documents of the list and, as the batch goes, those of the batch: the first of
    // two equal paths wins.
    QSet<QString> known;
    for (const GoodNotesDocument& document : std::as_const(m_documents))
        known.insert(standardized(document.url));

    QList<GoodNotesDocument> added;
    for (const QString& url : urls) {
        // Paths of any other kind, such as a dropped PDF, are skipped silently.
        if (pathExtension(url) != documentExtension)
            continue;
        const QString key = standardized(url);
        if (known.contains(key))
            continue;
        known.insert(key);
        added.append(GoodNotesDocument(url));
    }
    if (added.isEmpty())
        return;

    // The whole new list goes through setDocuments in one call instead of being appended in place.
    QList<GoodNotesDocument> documents = m_documents;
    documents.append(added);
    setDocuments(documents);
    // Each analysis starts on its own turn of the event loop and none waits for another, so the
    // archives of a batch are read side by side on the thread pool.
    for (const GoodNotesDocument& document : std::as_const(added))
        QMetaObject::invokeMethod(this, [this, id = document.id] { analyzeDocument(id); }, Qt::QueuedConnection);
}

QFuture<void> AppModel::analyzeDocument(const QUuid& id)
{
    // The document may have been removed between the queued call and now, and the ready future
    // then means there is nothing to wait for.
    const qsizetype index = indexOfDocument(id);
    if (index < 0)
        return QtFuture::makeReadyFuture();
    const QString url = m_documents.at(index).url;
    // The analysing state is set first, so that a failed writability check replaces it with the
    // error.
    setState(ProcessingState::analyse(), id);

    // A document that could not be written back is not worth opening.
    try {
        ReplacementService::checkWritable(url);
    } catch (const GoodNotesError& error) {
        setState(ProcessingState::erreur(error), id);
        return QtFuture::makeReadyFuture();
    }

    // Only the path is captured for the background work, which touches no model state.
    return inBackground([url] { return analysisOf(url); },
                        [this, id](const AnalysisOutcome& outcome) {
                            // The user may have removed the document (or cleared the list) meanwhile.
                            const qsizetype found = indexOfDocument(id);
                            if (found < 0)
                                return;
                            if (outcome.error) {
                                setState(ProcessingState::erreur(*outcome.error), id);
                                return;
                            }
                            // The index is looked up again after the wait because removals
                            // meanwhile can shift every position in the list.
                            GoodNotesDocument& document = m_documents[found];
                            document.entryPaths = outcome.analysis->entryPaths;
                            document.attachments = outcome.analysis->attachments;
                            try {
                                const GoodNotesArchive::TargetSelection target =
                                    GoodNotesArchive::selectTarget(*outcome.analysis);
                                if (target.kind() == GoodNotesArchive::TargetSelection::Kind::unique) {
                                    document.selectedAttachmentPath = target.attachment().path;
                                    document.state = ProcessingState::pret();
                                } else {
                                    // An earlier choice stays, but must be confirmed again.
                                    document.state = ProcessingState::choixRequis();
                                }
                            } catch (...) {
                                document.state = ProcessingState::erreur(asGoodNotesError(std::current_exception()));
                            }
                            // Edits made directly in m_documents bypass setDocuments, so the
                            // change is announced here.
                            emit documentsChanged();
                        });
}

void AppModel::chooseBackgroundPDF()
{
    OpenPanelOptions options;
    options.allowsMultipleSelection = false;
    options.allowedExtensions = {pdfExtension};
    options.message = localized(QStringLiteral("panel.pdf.message"), m_langue);
    options.prompt = localized(QStringLiteral("panel.pdf.prompt"), m_langue);
    const QStringList chosen = m_filePanels->runOpenPanel(options);
    if (!chosen.isEmpty())
        loadBackgroundPDF(chosen.constFirst());
}

void AppModel::loadBackgroundPDF(const QString& url)
{
    if (pathExtension(url) != pdfExtension)
        return;

    // Clearing the background here means that a bad new PDF also drops the one loaded before it.
    const auto fail = [this](const GoodNotesError& error) {
        setBackground(std::nullopt);
        AlertMessage message;
        message.genre = GenreDialogue::erreur;
        message.titre = localized(QStringLiteral("alert.pdfbad.title"), m_langue);
        message.message = errorMessage(error);
        setAlerte(message);
    };

    QByteArray data;
    try {
        data = FileServices::readFile(url);
    } catch (...) {
        // The file layer's errors arrive as system errors carrying the system's text.
        const QString description = asGoodNotesError(std::current_exception()).message();
        // French in every interface language: the system's own text follows it.
        fail(GoodNotesError::erreurSysteme(QStringLiteral("Lecture du PDF impossible : ") + description));
        return;
    }

    const std::optional<PDFGeometry> geometry = PDFGeometry::fromData(data);
    // A file that parses but has no pages is rejected the same way as one that does not parse.
    if (!geometry || geometry->pageCount < 1) {
        fail(GoodNotesError::pdfRemplacementIllisible());
        return;
    }

    BackgroundPDF background;
    background.url = url;
    background.data = data;
    background.geometry = *geometry;
    background.thumbnail = firstPageThumbnail(data, QSize(96, 132));
    setBackground(background);
}

void AppModel::removeDocuments(const QSet<QUuid>& ids)
{
    // Removal is ignored while processing runs, so the list cannot shrink under a run.
    if (m_isProcessing)
        return;
    // Ids without a watch are passed over inside stopWatching.
    for (const QUuid& id : ids)
        stopWatching(id);

    QList<GoodNotesDocument> kept;
    kept.reserve(m_documents.size());
    for (const GoodNotesDocument& document : std::as_const(m_documents)) {
        if (!ids.contains(document.id))
            kept.append(document);
    }
    setDocuments(kept);
    // Removed ids also leave the selection, so it never names a document that is gone.
    setSelection(m_selection - ids);
}

void AppModel::stopWatching(const QUuid& documentID)
{
    const auto found = m_surveillancesPDF.constFind(documentID);
    if (found == m_surveillancesPDF.constEnd())
        return;
    found.value()->stop(true);
    // The map is copied, edited and set whole rather than changed in place.
    SurveillancesPDF watches = m_surveillancesPDF;
    watches.remove(documentID);
    setSurveillancesPDF(watches);
}

void AppModel::clearAll()
{
    if (m_isProcessing)
        return;
    // The keys are copied first, because each stopWatching call replaces m_surveillancesPDF while
    // the loop runs.
    const QList<QUuid> watched = m_surveillancesPDF.keys();
    for (const QUuid& id : watched)
        stopWatching(id);
    setDocuments({});
    setSelection({});
    setBackground(std::nullopt);
    setResults({});
}

void AppModel::requestAttachmentChoice(const GoodNotesDocument& document)
{
    AttachmentChoice choice;
    choice.id = document.id;
    choice.nom = document.nom();
    choice.url = document.url;
    choice.attachments = document.attachments;
    setAttachmentChoice(choice);
}

void AppModel::chooseAttachment(const QString& path, const QUuid& documentID)
{
    const qsizetype index = indexOfDocument(documentID);
    if (index < 0)
        return;
    // The path is stored as given, without checking it against the document's attachments, and the
    // document becomes ready at once.
    m_documents[index].selectedAttachmentPath = path;
    m_documents[index].state = ProcessingState::pret();
    emit documentsChanged();
    setAttachmentChoice(std::nullopt);
}

} // namespace palimor
