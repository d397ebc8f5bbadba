/*
 * Tests the replacement run of AppModel: which documents are eligible, the footer title and
 * progress, the warnings shown before a run and their stable ids, the disk-space and confirmation
 * gates of startReplacement, and the run itself over real files. Pure model tests build documents
 * in memory with readyDocument and documentIn and pass them through setDocuments and
 * setBackground. File tests write documents with DocumentFixtures into a temporary folder that
 * init empties, then add and analyse them through the harness. A run is followed through
 * documentsChanged, processedCountChanged and the final results, and each written file is read
 * back to check its background. Tests that wait on a lock change the global FileServices wait
 * limit and restore it with a scope guard.
 */
#include "AppModel.h"
#include "DocumentListModel.h"
#include "Localization.h"
#include "ModelHarness.h"
#include "ModelSteps.h"
#include "TestSettings.h"
#include "platform/PdfForms.h"

#include "DocumentFixtures.h"
#include "PdfFixtures.h"

#include "palimor/BackupManager.h"
#include "palimor/ByteCount.h"
#include "palimor/FileServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QSet>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>

using namespace palimor;

namespace {

// A4 in points; width 595 is the baseline against which the deviation warnings are measured.
const QSizeF a4(595, 842);

// A ready document whose background has `pages` pages, each `widthDeviation` points wider than A4.
GoodNotesDocument readyDocument(int pages, double widthDeviation = 0.0)
{
    // A fresh id in the path keeps documents built the same way from sharing a path.
    GoodNotesDocument document(QStringLiteral("/docs/%1.goodnotes").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    AttachmentInfo attachment;
    attachment.path = QStringLiteral("attachments/fond");
    attachment.looksLikePDF = true;
    // With widthDeviation 2.5, every page is 597.5 by 842, a 2.5 pt difference from A4.
    attachment.geometry = PDFGeometry{pages, QList<QSizeF>(pages, QSizeF(a4.width() + widthDeviation, a4.height()))};
    document.attachments = {attachment};
    // A selected attachment is part of what makes a pret document eligible; eligibility resets it
    // to test the other case.
    document.selectedAttachmentPath = attachment.path;
    document.state = ProcessingState::pret();
    return document;
}

// Keeps the ready document's attachment and selection, so the given state alone decides
// eligibility.
GoodNotesDocument documentIn(const ProcessingState& state)
{
    GoodNotesDocument document = readyDocument(1);
    document.state = state;
    return document;
}

// The data's size, 1234 bytes by default, is the PDF size passed to the disk-space check, as
// insufficientSpaceStopsEverything expects.
BackgroundPDF backgroundOf(int pages, const QByteArray& data = QByteArray(1234, 'p'))
{
    BackgroundPDF background;
    background.url = QStringLiteral("/docs/fond.pdf");
    background.data = data;
    background.geometry = PDFGeometry{pages, QList<QSizeF>(pages, a4)};
    return background;
}

// deleteLater as the deleter destroys the watch on the event loop, not inside whatever drops the
// last reference.
QSharedPointer<SurveillancePDF> watchOf(const GoodNotesDocument& document, const QString& folder)
{
    return QSharedPointer<SurveillancePDF>(new SurveillancePDF(document.id, document.url, QStringLiteral("attachments/fond"),
                                                               folder, folder + QStringLiteral("/fond.pdf"),
                                                               QDateTime::currentDateTimeUtc(), 0),
                                           &QObject::deleteLater);
}

// States in list order, so a whole run's outcome can be compared at once.
QList<ProcessingState> statesOf(const AppModel& model)
{
    QList<ProcessingState> states;
    for (const GoodNotesDocument& document : model.documents())
        states.append(document.state);
    return states;
}

// Follows a run from the list's changes: which documents enter `traitement`, in what order,
// and how many are in it at once.
struct RunObserver {
    // Ids in the order each document first entered traitement; a document is recorded once even if
    // it stays there over several changes.
    QList<QUuid> started;
    // Highest number of documents in traitement seen in any one change; 1 means the run worked on
    // one document at a time.
    int mostAtOnce = 0;

    void watch(AppModel& model, QObject* context)
    {
        // The signal doesn't say which document moved, so every change recounts the whole list.
        QObject::connect(&model, &AppModel::documentsChanged, context, [this, &model] {
            int now = 0;
            for (const GoodNotesDocument& document : model.documents()) {
                if (document.state.kind() != ProcessingState::Kind::traitement)
                    continue;
                ++now;
                if (!started.contains(document.id))
                    started.append(document.id);
            }
            mostAtOnce = std::max(mostAtOnce, now);
        });
    }
};

} // namespace

class TestReplacementRun : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // The background documents are written with; runs write m_newPdf, and initTestCase checks the
    // two differ so a replaced background can be told apart.
    QByteArray m_oldPdf;
    QByteArray m_newPdf;

    // Real documents on disk, added and analysed.
    QStringList addReadyDocuments(AppModel& model, const QStringList& names)
    {
        // Returns an empty list if any file can't be written or the analysis fails, so callers
        // check the size before going on.
        QStringList paths;
        for (const QString& name : names) {
            const QString path = m_dir.filePath(name + QStringLiteral(".goodnotes"));
            if (!DocumentFixtures::write(path, m_oldPdf))
                return {};
            paths.append(path);
        }
        if (!test::addAndAnalyse(model, paths))
            return {};
        return paths;
    }

    QString writePdf(const QString& name, const QByteArray& data)
    {
        const QString path = m_dir.filePath(name);
        // An empty string signals a failed write.
        return test::writeBytes(path, data) ? path : QString();
    }

private slots:
    void initTestCase()
    {
        test::useTemporarySettings();
        // Fails at once if the temporary folder couldn't be created, since every file test writes
        // there.
        QVERIFY(m_dir.isValid());
        m_oldPdf = PdfFixtures::makeBlankPdf({a4});
        m_newPdf = PdfFixtures::makePdf({a4});
        QVERIFY(m_oldPdf != m_newPdf);
    }

    void init()
    {
        test::clearSettings();
        // Every test works in a folder of its own.
        for (const QFileInfo& entry : QDir(m_dir.path()).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            QVERIFY(entry.isDir() ? QDir(entry.filePath()).removeRecursively() : QFile::remove(entry.filePath()));
    }

    void eligibility_data()
    {
        // kind is used as an index into the states list in eligibility, so that test relies on the
        // list following the order of the Kind values.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("eligible");
        using Kind = ProcessingState::Kind;
        QTest::newRow("pret") << int(Kind::pret) << true << true;
        QTest::newRow("reussi") << int(Kind::reussi) << true << true;
        QTest::newRow("pret without attachment") << int(Kind::pret) << false << false;
        // choixRequis stays ineligible even when an attachment is already selected.
        QTest::newRow("choixRequis with an earlier choice") << int(Kind::choixRequis) << true << false;
        QTest::newRow("echoue") << int(Kind::echoue) << true << false;
        QTest::newRow("erreur") << int(Kind::erreur) << true << false;
        QTest::newRow("traitement") << int(Kind::traitement) << true << false;
        QTest::newRow("analyse") << int(Kind::analyse) << true << false;
        QTest::newRow("enAttente") << int(Kind::enAttente) << true << false;
    }

    void eligibility()
    {
        QFETCH(int, kind);
        QFETCH(bool, selected);
        QFETCH(bool, eligible);
        const GoodNotesError error = GoodNotesError::aucunePieceJointe();
        const QList<ProcessingState> states{
            ProcessingState::erreur(error), ProcessingState::echoue(error), ProcessingState::enAttente(),
            ProcessingState::analyse(),     ProcessingState::pret(),        ProcessingState::choixRequis(),
            ProcessingState::traitement(),  ProcessingState::reussi()};
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        GoodNotesDocument document = documentIn(states.at(kind));
        if (!selected)
            document.selectedAttachmentPath.reset();
        const GoodNotesDocument ready = readyDocument(1);
        // ready is always eligible, so the expected list ends with it and the title counts 1 or 2
        // files.
        model.setDocuments({document, ready});
        model.setBackground(backgroundOf(1));

        QList<QUuid> expected;
        if (eligible)
            expected.append(document.id);
        expected.append(ready.id);
        QList<QUuid> found;
        for (const GoodNotesDocument& each : model.eligibleDocuments())
            found.append(each.id);
        // Found ids follow the order of the document list, so order matters as well as membership.
        QCOMPARE(found, expected);
        QCOMPARE(model.replaceButtonTitle(),
                 eligible ? QStringLiteral("Remplacer dans 2 fichiers") : QStringLiteral("Remplacer dans 1 fichier"));
    }

    void footer()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(Langue::anglais);
        // With no documents the title still counts, in the plural: 0 files.
        QCOMPARE(model.replaceButtonTitle(), QStringLiteral("Replace in 0 files"));
        model.setBackground(backgroundOf(1));
        // canReplace needs an eligible document, a background and no run in progress; each is
        // removed in turn below.
        QVERIFY(!model.canReplace());

        model.setDocuments({readyDocument(1)});
        QCOMPARE(model.replaceButtonTitle(), QStringLiteral("Replace in 1 file"));
        QVERIFY(model.canReplace());
        model.setIsProcessing(true);
        QVERIFY(!model.canReplace());
        model.setIsProcessing(false);
        model.setBackground(std::nullopt);
        QVERIFY(!model.canReplace());

        // progress is processedCount over totalToProcess and stays 0 while the total is 0; 1 of 4
        // gives 0.25.
        QCOMPARE(model.progress(), 0.0);
        model.setProcessedCount(1);
        QCOMPARE(model.progress(), 0.0); // nothing to process
        model.setTotalToProcess(4);
        QCOMPARE(model.progress(), 0.25);
    }

    void warnings_data()
    {
        QTest::addColumn<Langue>("langue");
        QTest::addColumn<int>("backgroundPages"); // 0: no background
        QTest::addColumn<QList<int>>("documentPages");
        QTest::addColumn<QList<double>>("deviations"); // one per document
        // watches, excluded, failed and waiting give the number of watch-map entries and of
        // erreur, echoue and choixRequis documents; texts and critical list every expected warning
        // in order.
        QTest::addColumn<int>("watches");
        QTest::addColumn<int>("excluded");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("waiting");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<bool>>("critical");

        // Warnings whose text takes no count are looked up through localization rather than
        // spelled out.
        const auto fr = [](const char* key) { return localized(QString::fromLatin1(key), Langue::francais); };
        QTest::newRow("nothing to say") << Langue::francais << 3 << QList<int>{3} << QList<double>{0.0} << 0 << 0 << 0 << 0
                                        << QStringList{} << QList<bool>{};
        QTest::newRow("one watch") << Langue::francais << 0 << QList<int>{} << QList<double>{} << 1 << 0 << 0 << 0
                                   << QStringList{fr("warn.watch.one")} << QList<bool>{false};
        // 3 watches and 2 erreur documents give counted texts, 1 choixRequis gives the
        // single-document text, and the 4 echoue documents add no warning at all.
        QTest::newRow("counted, failed runs not excluded")
            << Langue::francais << 0 << QList<int>{} << QList<double>{} << 3 << 2 << 4 << 1
            << QStringList{QStringLiteral("3 PDF de fond sont ouverts dans d'autres applications\u00A0: chaque enregistrement y "
                                          "est réinjecté automatiquement, avec sauvegarde."),
                           QStringLiteral("2 fichiers sont exclus du traitement — voir l'état de leur ligne."),
                           fr("warn.choix.one")}
            << QList<bool>{false, false, false};
        // Against a 3-page PDF, the two 2-page documents share one warning and the 5-page one gets
        // its own; the 3-page document matches and raises nothing.
        QTest::newRow("page groups by page count")
            << Langue::francais << 3 << QList<int>{5, 2, 3, 2} << QList<double>{0.0, 0.0, 0.0, 0.0} << 0 << 0 << 0 << 0
            << QStringList{QStringLiteral("Le nouveau PDF fait 3 pages, le fond actuel de 2 fichiers en fait 2 pages. "
                                          "La page 3 du nouveau PDF ne s'affichera pas\u00A0: le document en compte 2. Le "
                                          "remplacement se fera quand même sur les pages existantes\u00A0; importez ensuite "
                                          "la page manquante depuis GoodNotes."),
                           QStringLiteral("Le nouveau PDF fait 3 pages, le fond actuel de 1 fichier en fait 5 pages. "
                                          "Les annotations des pages 4 à 5 resteront présentes mais sans fond.")}
            << QList<bool>{true, true};
        // A 2.0 pt deviation equals the tolerance and raises nothing; only a larger one warns.
        QTest::newRow("deviation of exactly 2 pt") << Langue::francais << 1 << QList<int>{1} << QList<double>{2.0} << 0 << 0
                                                   << 0 << 0 << QStringList{} << QList<bool>{};
        // 2.25 and 2.5 are over 2 pt and 1.0 is not, so the text gives the largest, 2.5, and
        // counts the 2 files over the tolerance.
        QTest::newRow("largest deviation, files counted")
            << Langue::francais << 1 << QList<int>{1, 1, 1} << QList<double>{2.25, 1.0, 2.5} << 0 << 0 << 0 << 0
            << QStringList{QStringLiteral("Les dimensions de page diffèrent de 2.5 pt sur 2 fichiers (tolérance\u00A0: 2 pt). "
                                          "Les annotations risquent d'être décalées par rapport au nouveau fond.")}
            << QList<bool>{true};
        // 597.25 against 595: the tie 2.25 is exactly representable and rounds to even.
        QTest::newRow("a tie rounds as printf rounds it")
            << Langue::francais << 1 << QList<int>{1, 1} << QList<double>{2.25, -2.25} << 0 << 0 << 0 << 0
            << QStringList{QStringLiteral("Les dimensions de page diffèrent de 2.2 pt sur 2 fichiers (tolérance\u00A0: 2 pt). "
                                          "Les annotations risquent d'être décalées par rapport au nouveau fond.")}
            << QList<bool>{true};
        // -3.4 pt: narrower pages count by the size of the difference, and the number keeps a full
        // stop in German.
        QTest::newRow("a full stop in German")
            << Langue::allemand << 1 << QList<int>{1} << QList<double>{-3.4} << 0 << 0 << 0 << 0
            << QStringList{QStringLiteral("Die Seitenmaße weichen bei 1 Datei um 3.4 pt ab (Toleranz: 2 pt). Anmerkungen "
                                          "können gegenüber dem neuen Hintergrund verschoben sein.")}
            << QList<bool>{true};
        // Kinds come in this order: watches, exclusions, choices, page counts, sizes; only the
        // last two are critical.
        QTest::newRow("every kind, in order")
            << Langue::anglais << 2 << QList<int>{1} << QList<double>{10.0} << 1 << 1 << 0 << 1
            << QStringList{localized(QStringLiteral("warn.watch.one"), Langue::anglais),
                           localized(QStringLiteral("warn.excluded.one"), Langue::anglais),
                           localized(QStringLiteral("warn.choix.one"), Langue::anglais),
                           QStringLiteral("The new PDF has 2 pages; the current background of 1 file has 1 page. Page 2 "
                                          "of the new PDF will not be displayed: the document has 1 pages. The "
                                          "replacement will still apply to the existing pages; afterwards, import the "
                                          "missing page from within GoodNotes."),
                           QStringLiteral("Page dimensions differ by 10.0 pt on 1 file (tolerance: 2 pt). Annotations "
                                          "may end up misaligned on the new background.")}
            << QList<bool>{false, false, false, true, true};
        // Page and size warnings need a background, so only the watch remains despite 9 pt
        // deviations and a 4-page document.
        QTest::newRow("without a background, no page or size warning")
            << Langue::francais << 0 << QList<int>{1, 4} << QList<double>{9.0, 9.0} << 1 << 0 << 0 << 0
            << QStringList{fr("warn.watch.one")} << QList<bool>{false};
    }

    void warnings()
    {
        QFETCH(Langue, langue);
        QFETCH(int, backgroundPages);
        QFETCH(QList<int>, documentPages);
        QFETCH(QList<double>, deviations);
        QFETCH(int, watches);
        QFETCH(int, excluded);
        QFETCH(int, failed);
        QFETCH(int, waiting);
        QFETCH(QStringList, texts);
        QFETCH(QList<bool>, critical);

        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(langue);
        QList<GoodNotesDocument> documents;
        for (qsizetype i = 0; i < documentPages.size(); ++i)
            documents.append(readyDocument(documentPages.at(i), deviations.at(i)));
        // An eligible document without a known geometry adds nothing.
        GoodNotesDocument unknown = readyDocument(7, 50.0);
        // Without geometry the document adds nothing; with it, its 7 pages and 50 pt would raise
        // both critical warnings.
        unknown.attachments.first().geometry.reset();
        documents.append(unknown);
        for (int i = 0; i < excluded; ++i)
            documents.append(documentIn(ProcessingState::erreur(GoodNotesError::aucunePieceJointe())));
        for (int i = 0; i < failed; ++i)
            documents.append(documentIn(ProcessingState::echoue(GoodNotesError::aucunePieceJointe())));
        for (int i = 0; i < waiting; ++i)
            documents.append(documentIn(ProcessingState::choixRequis()));
        model.setDocuments(documents);
        SurveillancesPDF map;
        for (int i = 0; i < watches; ++i) {
            const GoodNotesDocument watched = readyDocument(1);
            // The watched documents are not in the list: the watch warning counts entries of the
            // map alone.
            map.insert(watched.id, watchOf(watched, QStringLiteral("/nonexistent")));
        }
        model.setSurveillancesPDF(map);
        if (backgroundPages > 0)
            model.setBackground(backgroundOf(backgroundPages));

        const QList<Avertissement> first = model.warnings();
        QStringList foundTexts;
        QList<bool> foundCritical;
        for (const Avertissement& warning : first) {
            foundTexts.append(warning.texte);
            foundCritical.append(warning.critique);
        }
        QCOMPARE(foundTexts, texts);
        QCOMPARE(foundCritical, critical);
        // Each kind of warning keeps its id from one read to the next, and no two share one.
        const QList<Avertissement> second = model.warnings();
        QSet<QUuid> ids;
        for (qsizetype i = 0; i < first.size(); ++i) {
            QCOMPARE(second.at(i).id, first.at(i).id);
            ids.insert(first.at(i).id);
        }
        QCOMPARE(ids.size(), first.size());
    }

    // As a run goes on, a warning's count falls while a document is processed: its text changes, its
    // id does not. Warnings of another kind or page count keep ids of their own.
    void warningKeepsItsIdWhileItsCountChanges()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(Langue::anglais);
        QList<GoodNotesDocument> documents{readyDocument(2), readyDocument(2), readyDocument(3),
                                           documentIn(ProcessingState::erreur(GoodNotesError::aucunePieceJointe()))};
        model.setDocuments(documents);
        model.setBackground(backgroundOf(1));
        const QList<Avertissement> before = model.warnings();
        // Against a 1-page background: the erreur document's warning, the 2-page group of 2 files
        // and the 3-page group.
        QCOMPARE(before.size(), 3);

        // A document in traitement leaves the page count, so the 2-page group falls to 1 file.
        model.setState(ProcessingState::traitement(), documents.at(0).id);
        const QList<Avertissement> after = model.warnings();
        QCOMPARE(after.size(), 3);
        // The two-page warning now counts one file.
        QVERIFY(before.at(1).texte.contains(QLatin1String("of 2 files has")));
        QVERIFY2(after.at(1).texte.contains(QLatin1String("of 1 file has")), qPrintable(after.at(1).texte));
        for (qsizetype i = 0; i < before.size(); ++i)
            QCOMPARE(after.at(i).id, before.at(i).id);
        // Distinct ids between kinds and between page groups of the same kind.
        QVERIFY(before.at(0).id != before.at(1).id && before.at(1).id != before.at(2).id);
    }

    void pageMismatchText_data()
    {
        QTest::addColumn<int>("background");
        QTest::addColumn<int>("document");
        QTest::addColumn<QString>("expected");
        // The last argument passed to pageMismatchText, 2, is the file count in this shared
        // opening.
        const QString fewer = QStringLiteral("The new PDF has %1; the current background of 2 files has %2. ");
        // Background 3 against document 4 leaves one page without a background, named in the
        // singular.
        QTest::newRow("one page fewer") << 3 << 4
                                        << fewer.arg("3 pages", "4 pages")
                                               + QStringLiteral("Annotations on page 4 will remain, but without a background.");
        QTest::newRow("several pages fewer")
            << 1 << 4
            << fewer.arg("1 page", "4 pages") + QStringLiteral("Annotations on pages 2 to 4 will remain, but without a background.");
        // The new PDF has more pages: pages 3 to 6 have no page in the document to appear on.
        QTest::newRow("several pages more")
            << 6 << 2
            << fewer.arg("6 pages", "2 pages")
                   + QStringLiteral("Pages 3 to 6 of the new PDF will not be displayed: the document has 2 pages. The "
                                    "replacement will still apply to the existing pages; afterwards, import the missing "
                                    "pages from within GoodNotes.");
    }

    void pageMismatchText()
    {
        QFETCH(int, background);
        QFETCH(int, document);
        QFETCH(QString, expected);
        auto harness = test::makeHarness();
        harness.model->setLangue(Langue::anglais);
        QCOMPARE(harness.model->pageMismatchText(background, document, 2), expected);
    }

    void insufficientSpaceStopsEverything()
    {
        QList<std::tuple<QStringList, QList<quint64>, quint64>> checks;
        // The harness's space check records its arguments and throws the disk-space error for
        // 1500000 bytes needed and 250000 available.
        auto harness = test::makeHarness([&checks](const QStringList& originals, const QList<quint64>& sizes, quint64 pdf) {
            checks.append({originals, sizes, pdf});
            throw GoodNotesError::espaceDisqueInsuffisant(1500000, 250000);
        });
        AppModel& model = *harness.model;
        GoodNotesDocument first = readyDocument(2); // a page warning would ask for a confirmation
        first.byteSize = 700;
        GoodNotesDocument second = readyDocument(1);
        second.byteSize = 900;
        const GoodNotesDocument excluded = documentIn(ProcessingState::erreur(GoodNotesError::aucunePieceJointe()));
        // The excluded document in the middle is skipped: the check receives only the eligible
        // files' paths and sizes, 700 and 900, in list order, plus the background's 1234 bytes.
        model.setDocuments({first, excluded, second});
        model.setBackground(backgroundOf(1));
        QSignalSpy processing(&model, &AppModel::isProcessingChanged);
        // A French locale formats the byte counts, so 1500000 shows as 1,5 Mo and 250000 as 250
        // ko.
        const test::SystemLocale french(QLocale(QLocale::French, QLocale::France));

        model.startReplacement();
        // Space is checked before warnings: although the first document's page warning is
        // critical, the alert is the space error, with no action to continue.
        QCOMPARE(checks.size(), 1);
        QCOMPARE(std::get<0>(checks.at(0)), QStringList({first.url, second.url}));
        QCOMPARE(std::get<1>(checks.at(0)), QList<quint64>({700, 900}));
        QCOMPARE(std::get<2>(checks.at(0)), quint64(1234));
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::avertissement);
        QCOMPARE(model.alerte()->titre, QStringLiteral("Traitement impossible"));
        QCOMPARE(model.alerte()->message, QStringLiteral("Espace disque insuffisant\u00A0: 1,5 Mo nécessaires, 250 ko disponibles."));
        QVERIFY(!model.alerte()->libelleAction);
        QVERIFY(!model.alerte()->action);

        // No run starts later either, and the first document stays pret.
        QTest::qWait(50);
        QCOMPARE(processing.count(), 0);
        QVERIFY(!model.showingResults());
        QCOMPARE(model.documents().at(0).state, ProcessingState::pret());
    }

    void criticalWarningsWaitForContinue()
    {
        int checks = 0;
        // A check that counts and doesn't throw means there is room.
        auto harness = test::makeHarness([&checks](const QStringList&, const QList<quint64>&, quint64) { ++checks; });
        AppModel& model = *harness.model;
        const QStringList paths = addReadyDocuments(model, {QStringLiteral("Un"), QStringLiteral("Deux")});
        QCOMPARE(paths.size(), 2);
        // Two pages, and wider: two critical warnings. An excluded document adds a mild one.
        model.loadBackgroundPDF(writePdf(QStringLiteral("large.pdf"), PdfFixtures::makePdf({QSizeF(612, 842), QSizeF(612, 842)})));
        QVERIFY(model.background());
        QList<GoodNotesDocument> documents = model.documents();
        documents.append(documentIn(ProcessingState::erreur(GoodNotesError::aucunePieceJointe())));
        model.setDocuments(documents);
        QSignalSpy processing(&model, &AppModel::isProcessingChanged);

        // Space is checked once, then the critical warnings are joined by blank lines into one
        // question; the mild exclusion warning is left out of it.
        model.startReplacement();
        QCOMPARE(checks, 1);
        QVERIFY(model.alerte());
        const AlertMessage message = *model.alerte();
        QCOMPARE(message.genre, GenreDialogue::question);
        QCOMPARE(message.titre, QStringLiteral("Confirmation requise"));
        QCOMPARE(message.message,
                 QStringLiteral("Le nouveau PDF fait 2 pages, le fond actuel de 2 fichiers en fait 1 page. La page 2 du "
                                "nouveau PDF ne s'affichera pas\u00A0: le document en compte 1. Le remplacement se fera quand "
                                "même sur les pages existantes\u00A0; importez ensuite la page manquante depuis GoodNotes.\n\n"
                                "Les dimensions de page diffèrent de 17.0 pt sur 2 fichiers (tolérance\u00A0: 2 pt). Les "
                                "annotations risquent d'être décalées par rapport au nouveau fond."));
        QCOMPARE(message.libelleAction, std::optional<QString>(QStringLiteral("Continuer")));
        QVERIFY(!message.actionDestructive);
        QVERIFY(message.action);
        QTest::qWait(50);
        QCOMPARE(processing.count(), 0);

        // The dialog clears its request, then runs the action.
        model.setAlerte(std::nullopt);
        message.action();
        QVERIFY(!model.isProcessing()); // started on a later turn
        QTRY_VERIFY(model.showingResults());
        QCOMPARE(checks, 1); // the space is not measured again
        QCOMPARE(model.results().size(), 2);
        for (const ReplacementResult& result : model.results())
            QVERIFY2(result.estSucces(), qPrintable(result.messageErreur().value_or(QString())));
        // The first file now holds the new two-page background.
        QCOMPARE(test::backgroundIn(paths.at(0)), model.background()->data);
    }

    void actionsHoldTheModelWeakly()
    {
        // Both the continue action and the clear-all action are copied, the model is destroyed,
        // then both are called; each must find the model gone and do nothing, and the short wait
        // lets any queued work run.
        auto harness = test::makeHarness([](const QStringList&, const QList<quint64>&, quint64) {});
        harness.model->setDocuments({readyDocument(2)});
        harness.model->setBackground(backgroundOf(1));
        harness.model->startReplacement();
        QVERIFY(harness.model->alerte() && harness.model->alerte()->action);
        const std::function<void()> carryOn = harness.model->alerte()->action;
        harness.model->requestClearAll();
        QVERIFY(harness.model->alerte() && harness.model->alerte()->action);
        const std::function<void()> clear = harness.model->alerte()->action;

        harness.model.reset();
        carryOn();
        clear();
        QTest::qWait(20);
    }

    void withoutWarningsTheRunStartsOnALaterTurn()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QStringList paths = addReadyDocuments(model, {QStringLiteral("Un"), QStringLiteral("Deux")});
        QCOMPARE(paths.size(), 2);
        model.loadBackgroundPDF(writePdf(QStringLiteral("fond.pdf"), m_newPdf));
        QSignalSpy processing(&model, &AppModel::isProcessingChanged);
        QSignalSpy summary(&model, &AppModel::showingResultsChanged);

        // A second press before the run has begun starts no second run over the same documents.
        model.startReplacement();
        model.startReplacement();
        QVERIFY(!model.alerte());
        QVERIFY(!model.isProcessing());
        QTRY_VERIFY(model.showingResults());
        QTest::qWait(100);
        // Two isProcessingChanged emissions, on then off, and one summary opening: the second
        // press started nothing.
        QCOMPARE(processing.count(), 2);
        QCOMPARE(summary.count(), 1);
        QCOMPARE(model.totalToProcess(), 2);
        QCOMPARE(model.processedCount(), 2);
        QCOMPARE(model.results().size(), 2);
        for (const QString& path : paths) {
            // Exactly one backup per file confirms a single run touched it.
            QCOMPARE(BackupManager::existingBackups(path).size(), 1);
            QCOMPARE(test::backgroundIn(path), m_newPdf);
        }
    }

    void aRunOfThreeWhereTheSecondFails()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QStringList paths = addReadyDocuments(model, {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
        QCOMPARE(paths.size(), 3);
        // Overwriting B after its analysis makes its replacement fail while A and C still succeed.
        QVERIFY(test::writeBytes(paths.at(1), "damaged since its analysis"));
        model.loadBackgroundPDF(writePdf(QStringLiteral("fond.pdf"), m_newPdf));
        const QList<GoodNotesDocument> documents = model.documents();

        RunObserver observer;
        observer.watch(model, this);
        QList<int> counted;
        connect(&model, &AppModel::processedCountChanged, this, [&] { counted.append(model.processedCount()); });

        // Stale results and a closed summary, so the run's own clearing and reopening can be seen.
        model.setResults({ReplacementResult(QUuid::createUuid(), QStringLiteral("/old"), ReplacementResult::Outcome::succes(QString()))});
        model.setShowingResults(false);
        // runReplacement starts at once, unlike startReplacement: isProcessing, the total and the
        // cleared results are in place before it returns.
        QFuture<void> run = model.runReplacement();
        QVERIFY(model.isProcessing());
        QCOMPARE(model.totalToProcess(), 3);
        QVERIFY(model.results().isEmpty());
        QTRY_VERIFY(run.isFinished());

        QVERIFY(!model.isProcessing());
        QVERIFY(model.showingResults());
        QCOMPARE(model.processedCount(), 3);
        QCOMPARE(model.progress(), 1.0);
        // processedCount rises by one per document, the failed one included.
        QCOMPARE(counted, QList<int>({1, 2, 3}));
        QCOMPARE(observer.started, QList<QUuid>({documents.at(0).id, documents.at(1).id, documents.at(2).id}));
        QCOMPARE(observer.mostAtOnce, 1);

        QCOMPARE(model.results().size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(model.results().at(i).id, documents.at(i).id);
            QCOMPARE(model.results().at(i).documentURL, paths.at(i));
        }
        QVERIFY(model.results().at(0).estSucces());
        QVERIFY(!model.results().at(1).estSucces());
        QVERIFY(model.results().at(2).estSucces());
        const GoodNotesError failure = *model.results().at(1).outcome.error();
        QCOMPARE(statesOf(model),
                 QList<ProcessingState>({ProcessingState::reussi(), ProcessingState::echoue(failure), ProcessingState::reussi()}));
        // Only a successful document records its backup; the failed one has none.
        QCOMPARE(model.documents().at(0).backupURL, std::optional<QString>(model.results().at(0).outcome.sauvegarde()));
        QVERIFY(!model.documents().at(1).backupURL);
        QCOMPARE(test::backgroundIn(paths.at(0)), m_newPdf);
        QCOMPARE(test::backgroundIn(paths.at(2)), m_newPdf);
        // Not analysed again, but told what it now holds: the chosen PDF, in a file of a new size.
        QCOMPARE(model.documents().at(0).entryPaths, documents.at(0).entryPaths);
        QCOMPARE(model.documents().at(0).currentGeometry(), std::optional<PDFGeometry>(model.background()->geometry));
        QCOMPARE(model.documents().at(0).byteSize, quint64(QFileInfo(paths.at(0)).size()));
        // The failed file keeps the size recorded at its analysis.
        QCOMPARE(model.documents().at(1).byteSize, documents.at(1).byteSize);
        // A failed document waits for a new analysis before it takes part again.
        QCOMPARE(model.eligibleDocuments().size(), 2);
    }

    // Two documents of three A4 pages are given a one-page Letter landscape background in each
    // way the model has; their rows and every later warning then describe that background.
    void rowsAndWarningsFollowTheNewBackground_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("replacement run") << QStringLiteral("run");
        QTest::newRow("reinjection from the editor") << QStringLiteral("reinject");
        QTest::newRow("watched copy saved") << QStringLiteral("watch");
        QTest::newRow("restore") << QStringLiteral("restore");
    }

    void rowsAndWarningsFollowTheNewBackground()
    {
        QFETCH(QString, how);
        // Watches tick only when the test says so.
        auto harness = test::makeHarness({}, std::chrono::hours(24));
        AppModel& model = *harness.model;
        model.setLangue(Langue::anglais);
        const QByteArray threeA4 = PdfFixtures::makeBlankPdf({a4, a4, a4});
        const QByteArray letter = PdfFixtures::makeBlankPdf({QSizeF(792, 612)});
        const QStringList paths{m_dir.filePath(QStringLiteral("A.goodnotes")), m_dir.filePath(QStringLiteral("B.goodnotes"))};
        QStringList backups;
        for (const QString& path : paths) {
            if (how == QStringLiteral("restore")) {
                // The backup holds the Letter background, in a file much larger than the A4 one.
                QVERIFY(DocumentFixtures::write(path, letter, 60000));
                // The backup is taken before the file is rewritten with three A4 pages, so
                // restoring it brings the Letter background back.
                backups.append(BackupManager::createBackup(path));
            }
            QVERIFY(DocumentFixtures::write(path, threeA4));
        }
        QVERIFY(test::addAndAnalyse(model, paths));
        DocumentListModel rows(&model);
        const auto rowText = [&rows](int row, DocumentListModel::Role role) { return rows.index(row).data(role).toString(); };
        // Before any change, each row describes the analysed three A4 pages and the file's real
        // size.
        for (int row = 0; row < 2; ++row) {
            QCOMPARE(rowText(row, DocumentListModel::DetailsLineRole),
                     QStringLiteral("3 pages \u00B7 A4 portrait \u00B7 ") + formatByteCount(QFileInfo(paths.at(row)).size()));
        }
        const QString letterPath = writePdf(QStringLiteral("letter.pdf"), letter);
        const QString threeA4Path = writePdf(QStringLiteral("three.pdf"), threeA4);

        if (how == QStringLiteral("run")) {
            model.loadBackgroundPDF(letterPath);
            QFuture<void> run = model.runReplacement();
            QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 20000);
        }
        // The other three ways work one document at a time.
        for (int i = 0; i < 2 && how != QStringLiteral("run"); ++i) {
            const GoodNotesDocument document = model.documents().at(i);
            if (how == QStringLiteral("reinject")) {
                PDFEditRequest request;
                request.id = document.id;
                request.documentURL = document.url;
                request.entryPath = DocumentFixtures::backgroundPath;
                request.pdfDocument = openPdfDocument(letter);
                QVERIFY(request.pdfDocument);
                QFuture<void> done = model.reinjectEditedPDF(request);
                QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 20000);
            } else if (how == QStringLiteral("watch")) {
                QFuture<void> started = model.openAndWatchBackgroundPDF(document);
                QTRY_VERIFY_WITH_TIMEOUT(started.isFinished(), 10000);
                const QSharedPointer<SurveillancePDF> watch = model.surveillancesPDF().value(document.id);
                QVERIFY(watch);
                QVERIFY(test::writeBytes(watch->fichier(), letter));
                // A second check while the first reinjection is still busy must not start another,
                // so reinjections stays 1.
                model.checkWatchedFile(document.id);
                model.checkWatchedFile(document.id);
                QVERIFY(watch->occupe());
                QTRY_VERIFY_WITH_TIMEOUT(!watch->occupe(), 20000);
                QCOMPARE(watch->reinjections(), 1);
                model.stopWatching(document.id);
            } else {
                // The request is opened, then restore consumes it and clears it.
                model.requestRestore(document);
                QVERIFY(model.restoreRequest());
                model.restore(backups.at(i), *model.restoreRequest());
                QVERIFY(!model.restoreRequest());
            }
        }
        // Whichever way was used, the model settles; an alert, if any, can only report success.
        QTRY_VERIFY_WITH_TIMEOUT(test::allSettled(model), 10000);
        QVERIFY(!model.alerte() || model.alerte()->genre == GenreDialogue::succes);

        for (int row = 0; row < 2; ++row) {
            // Compared by geometry, not by bytes: only page count and size need to match.
            QCOMPARE(PDFGeometry::fromData(test::backgroundIn(paths.at(row))), PDFGeometry::fromData(letter));
            const GoodNotesDocument& document = model.documents().at(row);
            QCOMPARE(document.byteSize, quint64(QFileInfo(paths.at(row)).size()));
            QCOMPARE(rowText(row, DocumentListModel::PageCountLabelRole), QStringLiteral("1 page"));
            QCOMPARE(rowText(row, DocumentListModel::FormatLabelRole), QStringLiteral("Letter landscape"));
            QCOMPARE(rowText(row, DocumentListModel::DetailsLineRole),
                     QStringLiteral("1 page \u00B7 Letter landscape \u00B7 ") + formatByteCount(document.byteSize));
        }

        const auto criticalWarnings = [&model] {
            QStringList texts;
            for (const Avertissement& warning : model.warnings()) {
                if (warning.critique)
                    texts.append(warning.texte);
            }
            return texts;
        };
        // The background they hold raises nothing; three A4 pages raise both kinds for both files.
        model.loadBackgroundPDF(letterPath);
        // Both documents remain eligible after each way.
        QCOMPARE(model.eligibleDocuments().size(), 2);
        QCOMPARE(criticalWarnings(), QStringList());
        model.loadBackgroundPDF(threeA4Path);
        const QStringList warnings = criticalWarnings();
        QCOMPARE(warnings.size(), 2);
        // 3 pages in the new PDF against 1 in each of the 2 files.
        QCOMPARE(warnings.at(0), model.pageMismatchText(3, 1, 2));
        QVERIFY2(warnings.at(0).startsWith(QStringLiteral("The new PDF has 3 pages; the current background of 2 files has 1 page.")),
                 qPrintable(warnings.at(0)));
        // 842 against 612 gives 230 for the height; the width differs by 197, 792 against 595, and
        // the text gives the larger.
        QVERIFY2(warnings.at(1).startsWith(QStringLiteral("Page dimensions differ by 230.0 pt on 2 files")),
                 qPrintable(warnings.at(1)));
    }

    // Another program holds the document's lock: the run gives that document up after its wait,
    // in the interface's language, and quitting ends the wait at once without changing it.
    void aDocumentHeldByAnotherProgram()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(Langue::anglais);
        const QStringList paths = addReadyDocuments(model, {QStringLiteral("Held")});
        QCOMPARE(paths.size(), 1);
        const QByteArray before = test::readBytes(paths.at(0));
        model.loadBackgroundPDF(writePdf(QStringLiteral("fond.pdf"), m_newPdf));
        // A lock of its own open file is another holder, even in this process.
        const int held = ::open(QFile::encodeName(paths.at(0)).constData(), O_RDONLY);
        QVERIFY(held >= 0);
        const auto letGo = qScopeGuard([held] { ::close(held); });
        // A shared non-blocking lock; 0 means it was taken and is held until letGo closes the
        // descriptor.
        QCOMPARE(::flock(held, LOCK_SH | LOCK_NB), 0);
        const auto limit = FileServices::lockWaitLimit();
        const auto restoreLimit = qScopeGuard([limit] { FileServices::setLockWaitLimit(limit); });

        // No wait at all: the run gives the document up at its first refusal.
        FileServices::setLockWaitLimit(std::chrono::milliseconds(0));
        QFuture<void> run = model.runReplacement();
        QTRY_VERIFY(run.isFinished());
        QCOMPARE(model.results().size(), 1);
        const std::optional<GoodNotesError> error = model.results().at(0).outcome.error();
        QVERIFY(error);
        QCOMPARE(model.errorMessage(*error),
                 QStringLiteral("\u201CHeld.goodnotes\u201D is in use by another application; try again once it has let "
                                "go of it \u2014 operation cancelled."));
        // The refused document is left byte for byte as it was.
        QCOMPARE(test::readBytes(paths.at(0)), before);

        // A wait far longer than any test: the model going away (the application quitting)
        // ends it, and the document stays as it was.
        model.setState(ProcessingState::pret(), model.documents().at(0).id);
        FileServices::setLockWaitLimit(std::chrono::hours(1));
        model.runReplacement();
        // Waits until the document is inside its lock wait before destroying the model.
        QTRY_COMPARE(model.documents().at(0).state.kind(), ProcessingState::Kind::traitement);
        harness.model.reset();
        QCOMPARE(test::readBytes(paths.at(0)), before);
        // No backup is left behind by the cancelled attempt.
        QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("Held.backup*")}, QDir::Files), QStringList());
    }

    void aRunKeepsWhatItTookAtItsStart()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QStringList paths = addReadyDocuments(model, {QStringLiteral("A"), QStringLiteral("B")});
        QCOMPARE(paths.size(), 2);
        const QString late = m_dir.filePath(QStringLiteral("Tard.goodnotes"));
        QVERIFY(DocumentFixtures::write(late, m_oldPdf));
        model.loadBackgroundPDF(writePdf(QStringLiteral("fond.pdf"), m_newPdf));
        const QByteArray laterPdf = PdfFixtures::makePdf({a4, a4});
        const QString laterPath = writePdf(QStringLiteral("autre.pdf"), laterPdf);
        const QUuid first = model.documents().at(0).id;

        // While the first document is being replaced: a document and a PDF are added, and the
        // first document leaves the list.
        bool done = false;
        // Acts once, on the first change in which the first document is in traitement.
        connect(&model, &AppModel::documentsChanged, this, [&] {
            if (done || model.documents().isEmpty() || model.documents().constFirst().state != ProcessingState::traitement())
                return;
            done = true;
            model.addDocuments({late});
            model.loadBackgroundPDF(laterPath);
            model.removeDocuments({first}); // refused during a run
            // Three documents: the late one was added and the removal did not take place.
            QCOMPARE(model.documents().size(), 3);
            QList<GoodNotesDocument> rest = model.documents();
            rest.removeFirst();
            // setDocuments still drops the first document from the list during the run.
            model.setDocuments(rest);
        });
        QFuture<void> run = model.runReplacement();
        QTRY_VERIFY(run.isFinished());
        QTRY_VERIFY(test::allSettled(model));
        QVERIFY(done);

        // Total and results cover only the two documents taken at the start.
        QCOMPARE(model.totalToProcess(), 2);
        QCOMPARE(model.results().size(), 2);
        QCOMPARE(model.results().at(0).id, first);
        QVERIFY(model.results().at(0).estSucces());
        QVERIFY(model.results().at(1).estSucces());
        // The document that left is not brought back, but its file was replaced.
        QCOMPARE(model.documents().size(), 2);
        QCOMPARE(model.documents().at(0).url, paths.at(1));
        QCOMPARE(model.documents().at(0).state, ProcessingState::reussi());
        QCOMPARE(test::backgroundIn(paths.at(0)), m_newPdf);
        QCOMPARE(test::backgroundIn(paths.at(1)), m_newPdf);
        // The late document was analysed but not processed; the new PDF serves the next run.
        QCOMPARE(model.documents().at(1).url, late);
        QCOMPARE(model.documents().at(1).state, ProcessingState::pret());
        QCOMPARE(test::backgroundIn(late), m_oldPdf);
        QCOMPARE(model.background()->data, laterPdf);
    }

    void aRunEndsTheWatchesOfItsDocuments()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QStringList paths = addReadyDocuments(model, {QStringLiteral("Suivi")});
        QCOMPARE(paths.size(), 1);
        const GoodNotesDocument watched = model.documents().constFirst();
        const GoodNotesDocument excluded = documentIn(ProcessingState::erreur(GoodNotesError::aucunePieceJointe()));
        model.setDocuments({watched, excluded});
        const QString watchedFolder = m_dir.filePath(QStringLiteral("suivi-watch"));
        const QString excludedFolder = m_dir.filePath(QStringLiteral("exclu-watch"));
        QVERIFY(QDir().mkpath(watchedFolder));
        QVERIFY(QDir().mkpath(excludedFolder));
        // One watch for the document to be processed and one for the excluded document, each with
        // a real folder.
        model.setSurveillancesPDF({{watched.id, watchOf(watched, watchedFolder)}, {excluded.id, watchOf(excluded, excludedFolder)}});
        model.loadBackgroundPDF(writePdf(QStringLiteral("fond.pdf"), m_newPdf));

        bool watchedWhenProcessed = true;
        // Records, as the watched document enters traitement, whether its watch entry or folder
        // still existed.
        connect(&model, &AppModel::documentsChanged, this, [&] {
            if (model.documents().constFirst().state == ProcessingState::traitement())
                watchedWhenProcessed = model.surveillancesPDF().contains(watched.id) || QFileInfo::exists(watchedFolder);
        });
        QFuture<void> run = model.runReplacement();
        QTRY_VERIFY(run.isFinished());
        QVERIFY(!watchedWhenProcessed);
        // Only the excluded document's watch and folder remain.
        QCOMPARE(model.surveillancesPDF().keys(), QList<QUuid>{excluded.id});
        QVERIFY(QFileInfo::exists(excludedFolder));
        QCOMPARE(model.results().size(), 1);
    }

    void runsWithoutDocumentsOrBackground()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setDocuments({documentIn(ProcessingState::choixRequis())});
        QSignalSpy processing(&model, &AppModel::isProcessingChanged);

        // Without a background the run returns an already finished future and changes nothing.
        QVERIFY(model.runReplacement().isFinished());
        QCOMPARE(processing.count(), 0);
        QVERIFY(!model.showingResults());

        // Nothing eligible: the summary opens all the same.
        model.setBackground(backgroundOf(1));
        QVERIFY(model.runReplacement().isFinished());
        // On and off again at once: the run is empty, yet the summary still opens.
        QCOMPARE(processing.count(), 2);
        QVERIFY(!model.isProcessing());
        QVERIFY(model.showingResults());
        QCOMPARE(model.totalToProcess(), 0);
        QCOMPARE(model.progress(), 0.0);
        QVERIFY(model.results().isEmpty());
    }

    void requestClearAll_data()
    {
        QTest::addColumn<bool>("documents");
        QTest::addColumn<bool>("background");
        QTest::addColumn<bool>("processing");
        QTest::addColumn<bool>("asks");
        // Nothing to clear asks nothing; during a run nothing is asked either, even with documents
        // and a PDF present.
        QTest::newRow("nothing to clear") << false << false << false << false;
        QTest::newRow("only a PDF") << false << true << false << true;
        QTest::newRow("only documents") << true << false << false << true;
        QTest::newRow("during a run") << true << true << true << false;
    }

    void requestClearAll()
    {
        QFETCH(bool, documents);
        QFETCH(bool, background);
        QFETCH(bool, processing);
        QFETCH(bool, asks);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(Langue::espagnol);
        if (documents)
            model.setDocuments({readyDocument(1)});
        if (background)
            model.setBackground(backgroundOf(1));
        model.setIsProcessing(processing);

        model.requestClearAll();
        QCOMPARE(bool(model.alerte()), asks);
        if (!asks)
            return;
        const AlertMessage message = *model.alerte();
        QCOMPARE(message.genre, GenreDialogue::question);
        QCOMPARE(message.titre, QStringLiteral("¿Quitar todo?"));
        QCOMPARE(message.message, localized(QStringLiteral("clear.confirm.msg"), Langue::espagnol));
        QCOMPARE(message.libelleAction, std::optional<QString>(QStringLiteral("Quitar todo")));
        QVERIFY(message.actionDestructive);
        // As a dialog would: the request is cleared first, then the action clears documents and
        // background.
        model.setAlerte(std::nullopt);
        message.action();
        QVERIFY(model.documents().isEmpty());
        QVERIFY(!model.background());
    }
};

QTEST_MAIN(TestReplacementRun)
#include "tst_replacementrun.moc"
