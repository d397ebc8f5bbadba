/*
 * Holds the application state that the bridge and the QML read, and notifies every change. Setters
 * of list and optional values always emit, while boolean and count setters emit only on a real
 * change. The busy set joins pending runs, working documents and the document open in the PDF
 * editor; updateBusy announces changes to it and wakes a waiting run. The interface language is
 * read from and saved to user settings and pushed to the updater and Qt's translations. Errors,
 * including French messages from the library, are turned into text in the interface language.
 */
#include "AppModel.h"

#include "Localization.h"
#include "UserSettings.h"

#include "palimor/ByteCount.h"
#include "palimor/DiskSpace.h"
#include "palimor/FileServices.h"

#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QVariantList>

namespace palimor {

namespace {

const QString langueKey = QStringLiteral("langueInterface");

// A missing setting falls back to "fr", and an unrecognized code falls back to French.
Langue storedLangue()
{
    const QString code = userSettings().value(langueKey, QStringLiteral("fr")).toString();
    return langueFromCode(code).value_or(Langue::francais);
}

} // namespace

AppModel::AppModel(QObject* parent)
    : AppModel(Services{}, parent)
{
}

// Services left empty get the system implementations. m_langue is initialized first from settings
// so the updater and translations start in that language.
AppModel::AppModel(Services services, QObject* parent)
    : QObject(parent)
    , m_langue(storedLangue())
    , m_filePanels(std::move(services.filePanels))
    , m_workspace(std::move(services.workspace))
    , m_watchInterval(services.watchInterval)
{
    if (!m_filePanels)
        m_filePanels = std::make_unique<SystemFilePanels>();
    if (!m_workspace)
        m_workspace = std::make_unique<SystemWorkspace>();
    // Falls back to DiskSpace::check when no checker was supplied.
    m_checkDiskSpace = services.checkDiskSpace ? std::move(services.checkDiskSpace) : &DiskSpace::check;
    m_misesAJour = new MisesAJour(services.updater, this);
    m_misesAJour->controleur()->setLangue(m_langue);
    m_qtTranslations.apply(m_langue);
}

AppModel::~AppModel()
{
    // Tasks not started yet are skipped; those running finish first, so that none of them
    // reports to a model that is gone. One waiting for a document that another program holds
    // gives up at once: nothing may change a document after the application has gone.
    *m_closing = true;
    // Lock waits are abandoned only while the destructor waits for the tasks, and are restored
    // afterwards.
    FileServices::abandonLockWaits(true);
    for (QFuture<void>& task : m_backgroundWork)
        task.waitForFinished();
    FileServices::abandonLockWaits(false);
}

void AppModel::setDocuments(const QList<GoodNotesDocument>& value)
{
    // Always emits, even when the new list equals the old one.
    m_documents = value;
    emit documentsChanged();
}

void AppModel::setBackground(const std::optional<BackgroundPDF>& value)
{
    m_background = value;
    emit backgroundChanged();
}

void AppModel::setIsProcessing(bool value)
{
    // Emits only on a real change, as do the other boolean and count setters.
    if (value == m_isProcessing)
        return;
    m_isProcessing = value;
    emit isProcessingChanged();
}

void AppModel::setProcessedCount(int value)
{
    if (value == m_processedCount)
        return;
    m_processedCount = value;
    emit processedCountChanged();
}

void AppModel::setTotalToProcess(int value)
{
    if (value == m_totalToProcess)
        return;
    m_totalToProcess = value;
    emit totalToProcessChanged();
}

void AppModel::setResults(const QList<ReplacementResult>& value)
{
    m_results = value;
    emit resultsChanged();
}

void AppModel::setSelection(const QSet<QUuid>& value)
{
    m_selection = value;
    emit selectionChanged();
}

void AppModel::setShowingResults(bool value)
{
    if (value == m_showingResults)
        return;
    m_showingResults = value;
    emit showingResultsChanged();
}

void AppModel::setAfficheAide(bool value)
{
    if (value == m_afficheAide)
        return;
    m_afficheAide = value;
    emit afficheAideChanged();
}

void AppModel::setAttachmentChoice(const std::optional<AttachmentChoice>& value)
{
    m_attachmentChoice = value;
    emit attachmentChoiceChanged();
}

void AppModel::setRestoreRequest(const std::optional<RestoreRequest>& value)
{
    m_restoreRequest = value;
    emit restoreRequestChanged();
}

void AppModel::setPdfEditRequest(const std::optional<PDFEditRequest>& value)
{
    m_pdfEditRequest = value;
    emit pdfEditRequestChanged();
    // The editor holds its document while it is open.
    updateBusy();
}

void AppModel::setAlerte(const std::optional<AlertMessage>& value)
{
    m_alerte = value;
    emit alerteChanged();
}

void AppModel::setAfficheReglages(bool value)
{
    if (value == m_afficheReglages)
        return;
    m_afficheReglages = value;
    emit afficheReglagesChanged();
}

void AppModel::setAfficheAPropos(bool value)
{
    if (value == m_afficheAPropos)
        return;
    m_afficheAPropos = value;
    emit afficheAProposChanged();
}

void AppModel::setSurveillancesPDF(const SurveillancesPDF& value)
{
    m_surveillancesPDF = value;
    emit surveillancesPDFChanged();
}

void AppModel::setLangue(Langue value)
{
    if (value != m_langue) {
        m_langue = value;
        m_qtTranslations.apply(m_langue);
        m_misesAJour->controleur()->setLangue(m_langue);
        emit langueChanged();
    }
    // Saved even when the language is unchanged, so choosing the current language still stores it.
    userSettings().setValue(langueKey, langueCode(m_langue));
}

QSet<QUuid> AppModel::busyDocuments() const
{
    // For example, pending {A}, working {B} and an edit request for C give {A, B, C}.
    QSet<QUuid> busy = m_runPending;
    busy.unite(m_working);
    if (m_pdfEditRequest)
        busy.insert(m_pdfEditRequest->id);
    return busy;
}

bool AppModel::isBusy(const QUuid& documentID) const
{
    return m_runPending.contains(documentID) || m_working.contains(documentID)
        || (m_pdfEditRequest && m_pdfEditRequest->id == documentID);
}

void AppModel::updateBusy()
{
    const QSet<QUuid> busy = busyDocuments();
    // busyDocumentsChanged fires only when the set differs from the last one announced.
    if (busy != m_announcedBusy) {
        m_announcedBusy = busy;
        emit busyDocumentsChanged();
    }
    // A run's document may have been let go even when the set stays the same (the run itself
    // holds it too).
    if (m_runWaiting) {
        // The callback is copied before the call, so it can replace or clear m_runWaiting without
        // destroying the function that is running.
        const std::function<void()> waiting = m_runWaiting;
        waiting();
    }
}

// Returns true after showing the busy alert, and callers stop there; a free document returns false
// with no dialog.
bool AppModel::refuseWhenBusy(const QUuid& documentID, const QString& documentURL)
{
    if (!isBusy(documentID))
        return false;
    showMessage(GenreDialogue::erreur, QStringLiteral("alert.busy.title"),
                formatText(localized(QStringLiteral("alert.busy.msg"), m_langue), {QFileInfo(documentURL).fileName()}));
    return true;
}

void AppModel::revealInFileManager(const QStringList& urls)
{
    if (urls.isEmpty())
        return;
    // The callback builds and shows an alert, so it first checks that the model still exists.
    QPointer<AppModel> model(this);
    m_workspace->activateFileViewerSelecting(urls, [model, urls] {
        if (!model)
            return;
        const Langue langue = model->m_langue;
        QString message;
        if (urls.size() == 1) {
            const QFileInfo file(urls.first());
            message = formatText(localized(QStringLiteral("alert.reveal.one"), langue),
                                 {file.fileName(), file.absolutePath()});
        } else {
            // Folders are deduplicated in order of first appearance. For example, /a/x, /a/y and
            // /b/z give "/a" and "/b" on two lines.
            QStringList folders;
            for (const QString& url : urls) {
                const QString folder = QFileInfo(url).absolutePath();
                if (!folders.contains(folder))
                    folders << folder;
            }
            message = formatText(localized(QStringLiteral("alert.reveal.many"), langue),
                                 {folders.join(QLatin1Char('\n'))});
        }
        model->showMessage(GenreDialogue::erreur, QStringLiteral("alert.reveal.title"), message);
    });
}

qsizetype AppModel::indexOfDocument(const QUuid& id) const
{
    for (qsizetype i = 0; i < m_documents.size(); ++i) {
        if (m_documents.at(i).id == id)
            return i;
    }
    // -1 means the id is not in the list.
    return -1;
}

void AppModel::setState(const ProcessingState& state, const QUuid& documentID)
{
    const qsizetype index = indexOfDocument(documentID);
    // An unknown id changes nothing and emits nothing.
    if (index < 0)
        return;
    m_documents[index].state = state;
    emit documentsChanged();
}

QString AppModel::countLabel(int count, const QString& unit) const
{
    // French uses the singular for 0 and 1, other languages only for 1. So a count of 0 takes
    // "unit.page.one" in French and "unit.page.many" in the others.
    const bool singular = m_langue == Langue::francais ? count <= 1 : count == 1;
    const QString key = QStringLiteral("unit.") + unit + (singular ? QStringLiteral(".one") : QStringLiteral(".many"));
    return QString::number(count) + QLatin1Char(' ') + localized(key, m_langue);
}

QString AppModel::formatLabel(const PDFGeometry& geometry) const
{
    QString label = geometry.formatLabel();
    // Only these two words of the geometry's label are translated; the rest stays as the geometry
    // writes it.
    label.replace(QStringLiteral("portrait"), localized(QStringLiteral("format.portrait"), m_langue));
    label.replace(QStringLiteral("paysage"), localized(QStringLiteral("format.paysage"), m_langue));
    return label;
}

QString AppModel::pagesLine(const PDFGeometry& geometry, const QString& sizeLabel) const
{
    // The result has the shape "count · format · size", with a middle dot between spaces as the
    // separator.
    const QString separator = QStringLiteral(" \u00B7 ");
    return countLabel(geometry.pageCount, QStringLiteral("page")) + separator + formatLabel(geometry) + separator
        + sizeLabel;
}

namespace {

// A piece of a French text as a pattern in which an ordinary and a no-break space match each
// other: the library writes ordinary ones, the table French typography's.
QString spacingBlindPattern(const QString& piece)
{
    QString pattern;
    // Each ordinary or no-break space becomes a class matching either one; every other character
    // is escaped literally.
    for (const QChar c : piece) {
        if (c == QLatin1Char(' ') || c == QChar(0x00A0))
            pattern += QStringLiteral("[ \\x{00A0}]");
        else
            pattern += QRegularExpression::escape(QString(c));
    }
    return pattern;
}

// The library's own failures come as French sentences. Those the table holds are recognised by
// their French text (each "%@" standing for any part) and given in the interface's language with
// the same parts; any other message is shown as it stands, in French typography.
QString libraryMessage(const QString& message, Langue langue)
{
    // The keys are tried in this order, and the first whose text matches wins.
    static const char* const keys[] = {"err.occupe", "err.modifie", "err.disparu", "err.bascule.enplace",
                                       "err.proprietaire", "err.temporaire", "err.temporaire.ecriture"};
    for (const char* key : keys) {
        const QStringList texts = localizationTable().value(QString::fromLatin1(key));
        // A key missing from the table is skipped.
        if (texts.isEmpty())
            continue;
        // For example, a table text "A %@ B %@" splits into three pieces, giving the pattern
        // A(.*)B(.*) followed by the escaped last piece. The two captures then fill the localized
        // text's placeholders in order.
        const QStringList pieces = texts.at(0).split(QStringLiteral("%@"));
        QString pattern;
        for (qsizetype i = 0; i < pieces.size(); ++i)
            pattern += (i ? QStringLiteral("(.*)") : QString()) + spacingBlindPattern(pieces.at(i));
        // The pattern must match the whole message, and dots also match line breaks, so captured
        // parts may span several lines.
        const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern),
                                            QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = expression.match(message);
        if (!match.hasMatch())
            continue;
        QVariantList parts;
        for (int i = 1; i <= match.lastCapturedIndex(); ++i)
            parts.append(match.captured(i));
        return formatText(localized(QString::fromLatin1(key), langue), parts);
    }
    // A message that matches no known text is shown as it stands, with French spacing applied.
    return withFrenchSpacing(message);
}

} // namespace

QString AppModel::errorMessage(const GoodNotesError& error) const
{
    // Sizes as the rows and cards write them: the system's formatter, in the system's locale.
    const auto size = [](quint64 bytes) { return formatByteCount(bytes); };
    const auto text = [this](const char* key, const QVariantList& arguments) {
        return formatText(localized(QString::fromLatin1(key), m_langue), arguments);
    };

    switch (error.kind()) {
    case GoodNotesError::Kind::fichierIllisible:
        return text("err.illisible", {error.nom()});
    case GoodNotesError::Kind::pieceJointeNonPDF:
        return text("err.nonpdf", {shortEntryName(error.chemin())});
    case GoodNotesError::Kind::pdfIllisible:
        return text("err.pdfillisible", {shortEntryName(error.chemin())});
    case GoodNotesError::Kind::verificationEchouee:
        // The library's detail is French in every language.
        return text("err.verification", {error.numero(), withFrenchSpacing(error.detail())});
    case GoodNotesError::Kind::sauvegardeIncomplete:
        // The backup's size first, then the document's.
        return text("err.sauvegarde", {size(error.obtenu()), size(error.attendu())});
    case GoodNotesError::Kind::fichierEnLectureSeule:
        return text("err.lectureseule", {error.nom()});
    case GoodNotesError::Kind::espaceDisqueInsuffisant:
        return text("err.espace", {size(error.requis()), size(error.disponible())});
    case GoodNotesError::Kind::erreurSysteme:
        return libraryMessage(error.message(), m_langue);
    case GoodNotesError::Kind::aucunePieceJointe:
        return localized(QStringLiteral("err.aucunepiece"), m_langue);
    case GoodNotesError::Kind::pdfRemplacementIllisible:
        return localized(QStringLiteral("err.remplacement"), m_langue);
    }
    // Reached only for a kind outside the switch; the error's raw message is used.
    return error.message();
}

QString shortEntryName(const QString& path)
{
    // Uses the last path component, or the whole path when there is none, as with "/". A name
    // longer than 12 graphemes keeps its first 8 plus an ellipsis, so "dir/attachment-file.pdf"
    // gives "attachme…".
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = pieces.isEmpty() ? path : pieces.constLast();
    if (graphemeCount(name) > 12)
        return leadingGraphemes(name, 8) + QChar(0x2026);
    return name;
}

} // namespace palimor
