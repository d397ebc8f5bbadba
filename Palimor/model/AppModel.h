#pragma once

#include "AlertMessage.h"
#include "AttachmentChoice.h"
#include "Avertissement.h"
#include "BackgroundPDF.h"
#include "Langue.h"
#include "MisesAJour.h"
#include "PDFEditRequest.h"
#include "RestoreRequest.h"
#include "SurveillancePDF.h"
#include "platform/FilePanels.h"
#include "platform/QtTranslations.h"
#include "platform/Updater.h"
#include "platform/Workspace.h"

#include "palimor/GoodNotesDocument.h"
#include "palimor/GoodNotesError.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace palimor {

// The watches of background PDFs open in another application, by document id. A watch is
// held with QObject::deleteLater as its deleter, since it may be dropped from its own tick.
using SurveillancesPDF = QHash<QUuid, QSharedPointer<SurveillancePDF>>;

// The application's single model: the work list, the chosen PDF, the run's counters and
// results, the selection, the requests that open sheets and dialogs, the watches and the
// interface language. Used on the main thread only.
//
// Every field is an observable property. Assigning a flag, a number or the language the value
// it already holds notifies nobody; assigning a list, a map, a set or an optional record
// always notifies.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<palimor::GoodNotesDocument> documents READ documents WRITE setDocuments NOTIFY documentsChanged)
    Q_PROPERTY(std::optional<palimor::BackgroundPDF> background READ background WRITE setBackground
                   NOTIFY backgroundChanged)
    Q_PROPERTY(bool isProcessing READ isProcessing WRITE setIsProcessing NOTIFY isProcessingChanged)
    Q_PROPERTY(int processedCount READ processedCount WRITE setProcessedCount NOTIFY processedCountChanged)
    Q_PROPERTY(int totalToProcess READ totalToProcess WRITE setTotalToProcess NOTIFY totalToProcessChanged)
    Q_PROPERTY(QList<palimor::ReplacementResult> results READ results WRITE setResults NOTIFY resultsChanged)
    Q_PROPERTY(QSet<QUuid> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(bool showingResults READ showingResults WRITE setShowingResults NOTIFY showingResultsChanged)
    Q_PROPERTY(bool afficheAide READ afficheAide WRITE setAfficheAide NOTIFY afficheAideChanged)
    Q_PROPERTY(std::optional<palimor::AttachmentChoice> attachmentChoice READ attachmentChoice
                   WRITE setAttachmentChoice NOTIFY attachmentChoiceChanged)
    Q_PROPERTY(std::optional<palimor::RestoreRequest> restoreRequest READ restoreRequest WRITE setRestoreRequest
                   NOTIFY restoreRequestChanged)
    Q_PROPERTY(std::optional<palimor::PDFEditRequest> pdfEditRequest READ pdfEditRequest WRITE setPdfEditRequest
                   NOTIFY pdfEditRequestChanged)
    Q_PROPERTY(std::optional<palimor::AlertMessage> alerte READ alerte WRITE setAlerte NOTIFY alerteChanged)
    Q_PROPERTY(bool afficheReglages READ afficheReglages WRITE setAfficheReglages NOTIFY afficheReglagesChanged)
    Q_PROPERTY(bool afficheAPropos READ afficheAPropos WRITE setAfficheAPropos NOTIFY afficheAProposChanged)
    Q_PROPERTY(palimor::MisesAJour* misesAJour READ misesAJour CONSTANT)
    Q_PROPERTY(palimor::SurveillancesPDF surveillancesPDF READ surveillancesPDF WRITE setSurveillancesPDF
                   NOTIFY surveillancesPDFChanged)
    Q_PROPERTY(palimor::Langue langue READ langue WRITE setLangue NOTIFY langueChanged)
    // The documents an operation is changing or is about to change: the documents of a run
    // until their own replacement is over, a reinjection (from the editor or a watch) until
    // the document has been analysed again, and the form-field editor from the moment it is
    // asked for until it closes. Restoring and opening the editor are refused for them, a
    // watch holds its reinjection back, and a run waits for the one before it is over.
    Q_PROPERTY(QSet<QUuid> busyDocuments READ busyDocuments NOTIFY busyDocumentsChanged)

public:
    // The platform pieces the model works through. Those left empty are the desktop's own.
    struct Services {
        std::unique_ptr<FilePanels> filePanels;
        std::unique_ptr<Workspace> workspace;
        // Taken over by the model's update wrapper.
        Updater* updater = nullptr;
        // The free-space check before a run (throws when the documents' volume is too small);
        // the document library's own when empty.
        std::function<void(const QStringList& originals, const QList<quint64>& sizes, quint64 newPDFSize)>
            checkDiskSpace;
        // How often a watched copy is polled.
        std::chrono::milliseconds watchInterval = std::chrono::seconds(1);
    };

    explicit AppModel(QObject* parent = nullptr);
    explicit AppModel(Services services, QObject* parent = nullptr);
    ~AppModel() override;

    const QList<GoodNotesDocument>& documents() const { return m_documents; }
    void setDocuments(const QList<GoodNotesDocument>& value);
    const std::optional<BackgroundPDF>& background() const { return m_background; }
    void setBackground(const std::optional<BackgroundPDF>& value);
    bool isProcessing() const { return m_isProcessing; }
    void setIsProcessing(bool value);
    int processedCount() const { return m_processedCount; }
    void setProcessedCount(int value);
    int totalToProcess() const { return m_totalToProcess; }
    void setTotalToProcess(int value);
    const QList<ReplacementResult>& results() const { return m_results; }
    void setResults(const QList<ReplacementResult>& value);
    const QSet<QUuid>& selection() const { return m_selection; }
    void setSelection(const QSet<QUuid>& value);
    bool showingResults() const { return m_showingResults; }
    void setShowingResults(bool value);
    bool afficheAide() const { return m_afficheAide; }
    void setAfficheAide(bool value);
    const std::optional<AttachmentChoice>& attachmentChoice() const { return m_attachmentChoice; }
    void setAttachmentChoice(const std::optional<AttachmentChoice>& value);
    const std::optional<RestoreRequest>& restoreRequest() const { return m_restoreRequest; }
    void setRestoreRequest(const std::optional<RestoreRequest>& value);
    const std::optional<PDFEditRequest>& pdfEditRequest() const { return m_pdfEditRequest; }
    void setPdfEditRequest(const std::optional<PDFEditRequest>& value);
    const std::optional<AlertMessage>& alerte() const { return m_alerte; }
    void setAlerte(const std::optional<AlertMessage>& value);
    bool afficheReglages() const { return m_afficheReglages; }
    void setAfficheReglages(bool value);
    bool afficheAPropos() const { return m_afficheAPropos; }
    void setAfficheAPropos(bool value);
    MisesAJour* misesAJour() const { return m_misesAJour; }
    const SurveillancesPDF& surveillancesPDF() const { return m_surveillancesPDF; }
    void setSurveillancesPDF(const SurveillancesPDF& value);
    Langue langue() const { return m_langue; }
    // Stored (notifying only a change), then written to the user settings in every case.
    void setLangue(Langue value);

    QSet<QUuid> busyDocuments() const;
    bool isBusy(const QUuid& documentID) const;

    // Gives the first document with that id the state; nothing when there is none.
    void setState(const ProcessingState& state, const QUuid& documentID);

    // A count and its unit word ("page", "champ", "fichier") in the interface language.
    Q_INVOKABLE QString countLabel(int count, const QString& unit) const;
    // The error's text in the interface language.
    QString errorMessage(const GoodNotesError& error) const;
    // A PDF's paper format ("A4 portrait") with its orientation in the interface language.
    QString formatLabel(const PDFGeometry& geometry) const;
    // "pages · format · size" of a PDF, as the document rows and the PDF cards show it.
    QString pagesLine(const PDFGeometry& geometry, const QString& sizeLabel) const;

    // Adding and analysing documents. Archives are read in background tasks; their results are
    // applied here, on the model's thread, to the document found again by id.

    // Asks for documents with an open panel and adds the chosen ones.
    Q_INVOKABLE void chooseDocuments();
    // Adds the .goodnotes files that are not in the list yet and starts their analysis.
    Q_INVOKABLE void addDocuments(const QStringList& urls);
    // Analyses one document; the future finishes once the result has been applied (or
    // dropped, when the document has left the list meanwhile).
    QFuture<void> analyzeDocument(const QUuid& id);
    // Asks for the replacement PDF with an open panel and loads the chosen one.
    Q_INVOKABLE void chooseBackgroundPDF();
    // Reads and checks the replacement PDF, here and now; a failure drops the PDF chosen
    // before and raises a dialog.
    Q_INVOKABLE void loadBackgroundPDF(const QString& url);
    // Removes the documents and ends their watches; nothing during a run.
    void removeDocuments(const QSet<QUuid>& ids);
    // Ends the document's watch, if it has one, and deletes its folder.
    void stopWatching(const QUuid& documentID);
    // Empties the list, the PDF, the selection and the results and ends every watch;
    // nothing during a run.
    Q_INVOKABLE void clearAll();
    // Opens the attachment picker for the document as it is given.
    void requestAttachmentChoice(const GoodNotesDocument& document);
    // Adopts the attachment as the document's background and closes the picker; nothing when
    // the document has left the list.
    void chooseAttachment(const QString& path, const QUuid& documentID);

    // The replacement run. The five reads below are computed afresh on every call.

    // The documents a run would process, in list order.
    QList<GoodNotesDocument> eligibleDocuments() const;
    bool canReplace() const;
    QString replaceButtonTitle() const;
    // 0 to 1.
    double progress() const;
    // The warnings above the footer; each kind of warning keeps its id from one call to the next.
    QList<Avertissement> warnings() const;
    QString pageMismatchText(int backgroundPages, int documentPages, int fileCount) const;
    // Checks the free space, asks for a confirmation when a warning is critical, then starts
    // the run on a later turn of the event loop.
    Q_INVOKABLE void startReplacement();
    // Replaces the background of every eligible document, one after the other; the future
    // finishes when the run has ended. Nothing while another run is going on.
    QFuture<void> runReplacement();
    // Asks before clearing everything.
    Q_INVOKABLE void requestClearAll();

    // Editing the background's form fields and writing them back.

    // Reads the document's background and opens the form-field editor on it; ends the
    // document's watch first. The future finishes once the editor is open or the failure shown.
    QFuture<void> editBackgroundPDF(const GoodNotesDocument& document);
    // Saves the edited PDF of the request and replaces the document's background with it,
    // then analyses the document again. The future finishes after that analysis (at once when
    // the PDF could not be saved).
    QFuture<void> reinjectEditedPDF(const PDFEditRequest& request);

    // Asks where to save the document's background and writes it there byte for byte, then
    // shows it in the file manager. The future finishes once written (or the failure shown).
    QFuture<void> extractBackgroundPDF(const GoodNotesDocument& document);

    // Watched PDFs: the background copied into a private folder, opened in the default PDF
    // application and polled, each save there replacing the document's background.

    // Stops the document's watch when it has one; otherwise copies the background out,
    // opens the copy and starts watching it. The future finishes once the watch is set up
    // (or the failure shown).
    QFuture<void> openAndWatchBackgroundPDF(const GoodNotesDocument& document);
    // One poll of the document's watch: a change is remembered, and reinjected on the first
    // later poll that finds the copy as it was.
    void checkWatchedFile(const QUuid& documentID);
    // Puts the watched copy into the document when it is a PDF with pages; the future
    // finishes once the outcome (and, on success, the new analysis) has been applied.
    QFuture<void> reinjectWatchedFile(const QSharedPointer<SurveillancePDF>& watch);

    // Restoring a backup.

    // Opens the restore sheet on the document's backups, or says there are none.
    void requestRestore(const GoodNotesDocument& document);
    // Copies the backup over the request's document, closes the sheet, reports, and starts a
    // new analysis of the document without waiting for it. A failure leaves the sheet open.
    void restore(const QString& backupURL, const RestoreRequest& request);

    // Shows the files selected in the file manager; when nothing can show them, a dialog says
    // so and names the folders they are in.
    void revealInFileManager(const QStringList& urls);

    FilePanels& filePanels() const { return *m_filePanels; }
    Workspace& workspace() const { return *m_workspace; }

signals:
    void documentsChanged();
    void backgroundChanged();
    void isProcessingChanged();
    void processedCountChanged();
    void totalToProcessChanged();
    void resultsChanged();
    void selectionChanged();
    void showingResultsChanged();
    void afficheAideChanged();
    void attachmentChoiceChanged();
    void restoreRequestChanged();
    void pdfEditRequestChanged();
    void alerteChanged();
    void afficheReglagesChanged();
    void afficheAProposChanged();
    void surveillancesPDFChanged();
    void langueChanged();
    void busyDocumentsChanged();

private:
    QList<GoodNotesDocument> m_documents;
    std::optional<BackgroundPDF> m_background;
    bool m_isProcessing = false;
    int m_processedCount = 0;
    int m_totalToProcess = 0;
    QList<ReplacementResult> m_results;
    QSet<QUuid> m_selection;
    bool m_showingResults = false;
    bool m_afficheAide = false;
    std::optional<AttachmentChoice> m_attachmentChoice;
    std::optional<RestoreRequest> m_restoreRequest;
    std::optional<PDFEditRequest> m_pdfEditRequest;
    std::optional<AlertMessage> m_alerte;
    bool m_afficheReglages = false;
    bool m_afficheAPropos = false;
    MisesAJour* m_misesAJour = nullptr;
    SurveillancesPDF m_surveillancesPDF;
    Langue m_langue = Langue::francais;

    // Documents of the running run whose replacement is not over yet.
    QSet<QUuid> m_runPending;
    // Documents with a replacement, a reinjection or an editor's read under way.
    QSet<QUuid> m_working;
    // busyDocuments() as last announced.
    QSet<QUuid> m_announcedBusy;
    // The run, waiting for its next document to be let go; asked again on every change.
    std::function<void()> m_runWaiting;
    // Announces a change of busyDocuments(), if there is one.
    void updateBusy();
    // Refuses an operation on a busy document with a dialog; true when it did.
    bool refuseWhenBusy(const QUuid& documentID, const QString& documentURL);

    struct Run;
    qsizetype indexOfDocument(const QUuid& id) const;
    // Publishes a one-button dialog titled with the text of `titleKey`.
    void showMessage(GenreDialogue genre, const QString& titleKey, const QString& message);
    // The document's background could not be read (or opened): names the document's file.
    void showUnreadableBackground(const QString& documentURL);
    // A reinjection the service refused: the document shows the failure, a dialog says why.
    void showReinjectionRefused(const ReplacementResult& result);
    void replaceNext(const std::shared_ptr<Run>& run);

    std::unique_ptr<FilePanels> m_filePanels;
    std::unique_ptr<Workspace> m_workspace;
    // Qt's own dialogs speak the interface language too.
    QtTranslations m_qtTranslations;
    std::function<void(const QStringList&, const QList<quint64>&, quint64)> m_checkDiskSpace;
    std::chrono::milliseconds m_watchInterval;

    // Background tasks still running or queued. The model waits for them when it goes, so that
    // no result is ever sent back to a model that is gone; those not started by then are skipped.
    std::shared_ptr<std::atomic_bool> m_closing = std::make_shared<std::atomic_bool>(false);
    QList<QFuture<void>> m_backgroundWork;
    // Runs `work` on the global thread pool, then `apply` with its result here, always on a later
    // turn of this thread's event loop. The future finishes once `apply` has run.
    template <typename Work, typename Apply>
    QFuture<void> inBackground(Work work, Apply apply);
};

// The number of "Widget" annotations (form-field widgets) over all pages of the PDF.
int countWidgetAnnotations(const Poppler::Document& document);

// The short form of an archive entry path in messages: the last non-empty "/" piece (the
// whole path when there is none), whole up to 12 characters, else its first 8 and "…".
QString shortEntryName(const QString& path);

} // namespace palimor
