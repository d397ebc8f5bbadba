#include "AppModel.h"
#include "AppModelTasks.h"
#include "Localization.h"

#include "palimor/PDFGeometry.h"
#include "palimor/ReplacementService.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <charconv>
#include <map>

namespace palimor {

// What a run works on, fixed when it starts: the documents and the PDF bytes of that moment.
struct AppModel::Run {
    QList<GoodNotesDocument> documents;
    QByteArray data;
    PDFGeometry geometry;
    qsizetype next = 0;
    QPromise<void> finished;
};

QList<GoodNotesDocument> AppModel::eligibleDocuments() const
{
    QList<GoodNotesDocument> eligible;
    for (const GoodNotesDocument& document : m_documents) {
        if (document.state.estTraitable() && document.selectedAttachmentPath)
            eligible.append(document);
    }
    return eligible;
}

bool AppModel::canReplace() const
{
    return !m_isProcessing && m_background && !eligibleDocuments().isEmpty();
}

QString AppModel::replaceButtonTitle() const
{
    const qsizetype count = eligibleDocuments().size();
    if (count == 1)
        return localized(QStringLiteral("footer.replace.one"), m_langue);
    return formatText(localized(QStringLiteral("footer.replace.many"), m_langue), {count});
}

double AppModel::progress() const
{
    if (m_totalToProcess < 1)
        return 0.0;
    return double(m_processedCount) / double(m_totalToProcess);
}

QList<Avertissement> AppModel::warnings() const
{
    QList<Avertissement> warnings;
    const auto add = [&warnings](const QString& kind, const QString& texte, bool critique) {
        Avertissement warning;
        warning.id = Avertissement::idOf(kind);
        warning.texte = texte;
        warning.critique = critique;
        warnings.append(warning);
    };
    const auto counted = [this](qsizetype count, const char* one, const char* many) {
        if (count == 1)
            return localized(QString::fromLatin1(one), m_langue);
        return formatText(localized(QString::fromLatin1(many), m_langue), {count});
    };
    const auto inState = [this](ProcessingState::Kind kind) {
        return std::count_if(m_documents.cbegin(), m_documents.cend(),
                             [kind](const GoodNotesDocument& document) { return document.state.kind() == kind; });
    };

    if (const qsizetype watches = m_surveillancesPDF.size(); watches >= 1)
        add(QStringLiteral("warn.watch"), counted(watches, "warn.watch.one", "warn.watch.many"), false);
    // Documents that failed in a run are not excluded: they show their own failure.
    if (const qsizetype excluded = inState(ProcessingState::Kind::erreur); excluded >= 1)
        add(QStringLiteral("warn.excluded"), counted(excluded, "warn.excluded.one", "warn.excluded.many"), false);
    if (const qsizetype waiting = inState(ProcessingState::Kind::choixRequis); waiting >= 1)
        add(QStringLiteral("warn.choix"), counted(waiting, "warn.choix.one", "warn.choix.many"), false);

    if (!m_background)
        return warnings;
    const PDFGeometry& replacement = m_background->geometry;
    const int backgroundPages = replacement.pageCount;
    std::map<int, int> filesByPageCount; // ordered by page count
    QList<double> deviations;
    for (const GoodNotesDocument& document : eligibleDocuments()) {
        const std::optional<PDFGeometry> current = document.currentGeometry();
        if (!current)
            continue;
        if (current->pageCount != backgroundPages)
            ++filesByPageCount[current->pageCount];
        const double deviation = current->compared(replacement).ecartDimensionMax;
        if (deviation > PDFGeometry::tolerance)
            deviations.append(deviation);
    }
    for (const auto& [pages, files] : filesByPageCount)
        add(QStringLiteral("warn.pages/%1").arg(pages), pageMismatchText(backgroundPages, pages, files), true);
    if (!deviations.isEmpty()) {
        const double largest = *std::max_element(deviations.cbegin(), deviations.cend());
        // "%.1f pt" as C's printf writes it in the C locale: a full stop in every language, and
        // the binary value rounded to nearest, ties to even (2.25 gives "2.2"), where
        // QString::asprintf would round such a tie upwards.
        char digits[400];
        const std::to_chars_result written =
            std::to_chars(digits, digits + sizeof digits, largest, std::chars_format::fixed, 1);
        const QString amount = QString::fromLatin1(digits, written.ptr - digits) + QStringLiteral(" pt");
        add(QStringLiteral("warn.dim"), formatText(localized(QStringLiteral("warn.dim"), m_langue),
                       {amount, countLabel(int(deviations.size()), QStringLiteral("fichier"))}),
            true);
    }
    return warnings;
}

QString AppModel::pageMismatchText(int backgroundPages, int documentPages, int fileCount) const
{
    const int b = backgroundPages;
    const int d = documentPages;
    const QString page = QStringLiteral("page");
    const QString base = formatText(localized(QStringLiteral("warn.pages.base"), m_langue),
                                    {countLabel(b, page), countLabel(fileCount, QStringLiteral("fichier")),
                                     countLabel(d, page)});
    QString detail;
    if (b < d) {
        // The new PDF is shorter: the last pages of the document lose their background.
        detail = d == b + 1 ? formatText(localized(QStringLiteral("warn.pages.moins.une"), m_langue), {d})
                            : formatText(localized(QStringLiteral("warn.pages.moins.plage"), m_langue), {b + 1, d});
    } else {
        // The new PDF is longer: its last pages have no page of the document to show on.
        detail = b == d + 1 ? formatText(localized(QStringLiteral("warn.pages.plus.une"), m_langue), {b, d})
                            : formatText(localized(QStringLiteral("warn.pages.plus.plage"), m_langue), {d + 1, b, d});
    }
    return base + QLatin1Char(' ') + detail;
}

void AppModel::startReplacement()
{
    if (!m_background || !canReplace())
        return;

    // The free space is measured once, here; continuing from the confirmation does not measure
    // it again.
    const QList<GoodNotesDocument> eligible = eligibleDocuments();
    QStringList originals;
    QList<quint64> sizes;
    for (const GoodNotesDocument& document : eligible) {
        originals.append(document.url);
        sizes.append(document.byteSize);
    }
    try {
        m_checkDiskSpace(originals, sizes, quint64(m_background->data.size()));
    } catch (...) {
        AlertMessage message;
        message.genre = GenreDialogue::avertissement;
        message.titre = localized(QStringLiteral("alert.launch.title"), m_langue);
        message.message = errorMessage(asGoodNotesError(std::current_exception()));
        setAlerte(message);
        return;
    }

    QStringList critical;
    for (const Avertissement& warning : warnings()) {
        if (warning.critique)
            critical.append(warning.texte);
    }
    if (!critical.isEmpty()) {
        AlertMessage message;
        message.genre = GenreDialogue::question;
        message.titre = localized(QStringLiteral("confirm.title"), m_langue);
        message.message = critical.join(QStringLiteral("\n\n"));
        message.libelleAction = localized(QStringLiteral("common.continue"), m_langue);
        // The dialog may outlive the model; then continuing does nothing.
        message.action = [model = QPointer<AppModel>(this)] {
            if (model)
                QMetaObject::invokeMethod(model, [model] { if (model) model->runReplacement(); }, Qt::QueuedConnection);
        };
        setAlerte(message);
        return;
    }

    QMetaObject::invokeMethod(this, [this] { runReplacement(); }, Qt::QueuedConnection);
}

QFuture<void> AppModel::runReplacement()
{
    // Two runs side by side would replace the same documents at the same time; a second start
    // before the first run has ended (a double click, a late confirmation) is ignored.
    if (!m_background || m_isProcessing)
        return QtFuture::makeReadyFuture();

    const auto run = std::make_shared<Run>();
    run->documents = eligibleDocuments();
    run->data = m_background->data;
    run->geometry = m_background->geometry;
    run->finished.start();
    QFuture<void> finished = run->finished.future();

    // A watch would reinject its older copy over the new background.
    for (const GoodNotesDocument& document : std::as_const(run->documents)) {
        stopWatching(document.id);
        m_runPending.insert(document.id);
    }
    updateBusy();

    setIsProcessing(true);
    setProcessedCount(0);
    setTotalToProcess(int(run->documents.size()));
    setResults({});
    replaceNext(run);
    return finished;
}

void AppModel::replaceNext(const std::shared_ptr<Run>& run)
{
    if (run->next >= run->documents.size()) {
        setIsProcessing(false);
        setShowingResults(true);
        run->finished.finish();
        return;
    }

    const GoodNotesDocument& document = run->documents.at(run->next);
    // A reinjection that was already running when the run stopped the document's watch, or the
    // editor open on it, is let finish first: two replacements of one file never overlap.
    const auto blocked = [this](const QUuid& id) {
        return m_working.contains(id) || (m_pdfEditRequest && m_pdfEditRequest->id == id);
    };
    if (blocked(document.id)) {
        m_runWaiting = [this, run, blocked] {
            if (blocked(run->documents.at(run->next).id))
                return;
            m_runWaiting = nullptr;
            replaceNext(run);
        };
        return;
    }

    m_working.insert(document.id);
    setState(ProcessingState::traitement(), document.id);
    const QString target = document.selectedAttachmentPath.value_or(QString());
    inBackground(
        [id = document.id, url = document.url, target, data = run->data, pages = run->geometry.pageCount] {
            // The geometry is the chosen PDF's, already known.
            return replaceAndMeasure(id, url, target, data, pages, false);
        },
        [this, run, target](const MeasuredReplacement& measured) {
            const ReplacementResult& result = measured.result;
            QList<ReplacementResult> results = m_results;
            results.append(result);
            setResults(results);

            if (!result.estSucces()) {
                if (const std::optional<GoodNotesError>& error = result.outcome.error())
                    setState(ProcessingState::echoue(*error), result.id);
            } else if (const qsizetype index = indexOfDocument(result.id); index >= 0) {
                m_documents[index].state = ProcessingState::reussi();
                m_documents[index].backupURL = result.outcome.sauvegarde();
                adoptNewBackground(m_documents[index], target, run->data, run->geometry, measured.documentSize);
                emit documentsChanged();
            }
            setProcessedCount(m_processedCount + 1);
            m_working.remove(result.id);
            m_runPending.remove(result.id);
            updateBusy();

            // The next document starts only once this result has been applied.
            ++run->next;
            replaceNext(run);
        });
}

void AppModel::requestClearAll()
{
    if (m_isProcessing)
        return;
    if (m_documents.isEmpty() && !m_background)
        return;
    AlertMessage message;
    message.genre = GenreDialogue::question;
    message.titre = localized(QStringLiteral("clear.confirm.title"), m_langue);
    message.message = localized(QStringLiteral("clear.confirm.msg"), m_langue);
    message.libelleAction = localized(QStringLiteral("footer.clear"), m_langue);
    message.actionDestructive = true;
    message.action = [model = QPointer<AppModel>(this)] {
        if (model)
            model->clearAll();
    };
    setAlerte(message);
}

} // namespace palimor
