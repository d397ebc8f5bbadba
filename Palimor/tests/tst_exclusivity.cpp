#include "AppModel.h"
#include "Localization.h"
#include "ModelHarness.h"
#include "ModelSteps.h"
#include "ReplacementHold.h"
#include "TestSettings.h"
#include "platform/PdfForms.h"

#include "DocumentFixtures.h"
#include "PdfFixtures.h"

#include "palimor/BackupManager.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace palimor;

namespace {

// Watches that tick only when a test says so.
constexpr auto byHand = std::chrono::hours(24);

} // namespace

// One operation at a time per document: while a run, a reinjection from the editor or from
// a watch, or the editor itself holds a document, restoring it and opening its editor are
// refused, and nothing is reported as done that is then undone.
class TestExclusivity : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_oldPdf;
    QByteArray m_newPdf;

    // A ready document in a folder of its own, with one backup of it as it was first.
    QString addDocumentWithBackup(AppModel& model)
    {
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString path = folder + QStringLiteral("/Cours.goodnotes");
        if (!QDir().mkpath(folder) || !DocumentFixtures::write(path, m_oldPdf) || BackupManager::createBackup(path).isEmpty()
            || !test::addAndAnalyse(model, {path}))
            return {};
        return path;
    }

    // Starts the operation of that kind on the first document, replacing its background by
    // m_newPdf; the library's replacement is held by `hold`. Gives the operation's future.
    QFuture<void> start(AppModel& model, const QString& kind, std::optional<RestoreRequest>& sheet)
    {
        const GoodNotesDocument document = model.documents().constFirst();
        // The restore sheet is open before the operation starts.
        model.requestRestore(document);
        sheet = model.restoreRequest();
        if (kind == QStringLiteral("run")) {
            const QString pdf = m_dir.filePath(QStringLiteral("nouveau.pdf"));
            if (!test::writeBytes(pdf, m_newPdf))
                return {};
            model.loadBackgroundPDF(pdf);
            return model.runReplacement();
        }
        if (kind == QStringLiteral("editor")) {
            QFuture<void> opened = model.editBackgroundPDF(document);
            if (!QTest::qWaitFor([&] { return opened.isFinished(); }, 10000) || !model.pdfEditRequest())
                return {};
            PDFEditRequest request = *model.pdfEditRequest();
            request.pdfDocument = openPdfDocument(m_newPdf);
            return model.reinjectEditedPDF(request);
        }
        // A save in the application the watched copy is open in.
        QFuture<void> watching = model.openAndWatchBackgroundPDF(document);
        if (!QTest::qWaitFor([&] { return watching.isFinished(); }, 10000))
            return {};
        const QSharedPointer<SurveillancePDF> watch = model.surveillancesPDF().value(document.id);
        if (!watch || !test::writeBytes(watch->fichier(), m_newPdf))
            return {};
        return model.reinjectWatchedFile(watch);
    }

private slots:
    void initTestCase()
    {
        test::useTemporarySettings();
        QVERIFY(m_dir.isValid());
        m_oldPdf = PdfFixtures::makeBlankPdf({QSizeF(595, 842)});
        m_newPdf = PdfFixtures::makePdf({QSizeF(595, 842)});
    }

    void init() { test::clearSettings(); }

    void restoreAndEditorWaitForTheReplacement_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("step");
        for (const char* kind : {"run", "editor", "watch"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, before the swap").arg(QLatin1String(kind))))
                << QString::fromLatin1(kind) << 8;
            QTest::newRow(qPrintable(QStringLiteral("%1, after the swap").arg(QLatin1String(kind))))
                << QString::fromLatin1(kind) << 10;
        }
    }

    void restoreAndEditorWaitForTheReplacement()
    {
        QFETCH(QString, kind);
        QFETCH(int, step);
        auto harness = test::makeHarness({}, byHand);
        AppModel& model = *harness.model;
        model.setLangue(Langue::anglais);
        const QString path = addDocumentWithBackup(model);
        QVERIFY(!path.isEmpty());
        const GoodNotesDocument document = model.documents().constFirst();
        const QString firstBackup = BackupManager::existingBackups(path).constFirst().url;
        QSignalSpy busyChanged(&model, &AppModel::busyDocumentsChanged);

        std::optional<RestoreRequest> sheet;
        QFuture<void> done;
        {
            test::ReplacementHold hold(step);
            done = start(model, kind, sheet);
            QVERIFY(sheet);
            QVERIFY(hold.waitUntilHeld());
            QVERIFY(model.isBusy(document.id));
            QVERIFY(model.busyDocuments().contains(document.id));
            QVERIFY(busyChanged.count() > 0);
            const QByteArray during = test::readBytes(path);

            // The sheet's restore button: refused, the sheet stays open.
            model.setAlerte(std::nullopt);
            model.restore(firstBackup, *sheet);
            QVERIFY(model.alerte());
            QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
            QCOMPARE(model.alerte()->titre, QStringLiteral("Document busy"));
            QCOMPARE(model.alerte()->message,
                     QStringLiteral("“Cours.goodnotes” is being changed. Try again once the current operation has finished."));
            QVERIFY(model.restoreRequest());
            QCOMPARE(test::readBytes(path), during);

            // The row's restore and edit actions: refused.
            model.setRestoreRequest(std::nullopt);
            model.setAlerte(std::nullopt);
            model.requestRestore(model.documents().constFirst());
            QVERIFY(!model.restoreRequest());
            QVERIFY(model.alerte());
            QCOMPARE(model.alerte()->titre, QStringLiteral("Document busy"));
            model.setAlerte(std::nullopt);
            QVERIFY(model.editBackgroundPDF(model.documents().constFirst()).isFinished());
            QVERIFY(!model.pdfEditRequest());
            QVERIFY(model.alerte());
            QCOMPARE(model.alerte()->titre, QStringLiteral("Document busy"));
            model.setAlerte(std::nullopt);
            // Starting a watch too (a watched document's toggle only stops its watch).
            if (kind != QStringLiteral("watch")) {
                QVERIFY(model.openAndWatchBackgroundPDF(model.documents().constFirst()).isFinished());
                QVERIFY(model.surveillancesPDF().isEmpty());
                QVERIFY(model.alerte());
                QCOMPARE(model.alerte()->titre, QStringLiteral("Document busy"));
                QVERIFY(harness.workspace->opened.isEmpty());
                model.setAlerte(std::nullopt);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), 15000);

        // What was reported as done stayed done: the new background is in place (the editor's
        // as the PDF library saved it).
        if (kind == QStringLiteral("editor"))
            QVERIFY(test::backgroundIn(path) != m_oldPdf && !test::backgroundIn(path).isEmpty());
        else
            QCOMPARE(test::backgroundIn(path), m_newPdf);
        if (kind == QStringLiteral("run")) {
            QCOMPARE(model.results().size(), 1);
            QVERIFY(model.results().constFirst().estSucces());
        }
        QVERIFY(!model.isBusy(document.id));
        QVERIFY(model.busyDocuments().isEmpty());

        // Once it is over, the restore goes through.
        model.setAlerte(std::nullopt);
        model.requestRestore(model.documents().constFirst());
        QVERIFY(model.restoreRequest());
        model.restore(firstBackup, *model.restoreRequest());
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::succes);
        QCOMPARE(test::backgroundIn(path), m_oldPdf);
        QVERIFY(!model.restoreRequest());
        QTRY_VERIFY(test::allSettled(model));
        model.stopWatching(document.id);
    }

    // The open editor holds its document: a run started meanwhile waits for it to close.
    void runWaitsForTheOpenEditor()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString path = addDocumentWithBackup(model);
        QVERIFY(!path.isEmpty());
        const GoodNotesDocument document = model.documents().constFirst();
        QFuture<void> opened = model.editBackgroundPDF(document);
        QTRY_VERIFY(opened.isFinished());
        QVERIFY(model.pdfEditRequest());
        QVERIFY(model.isBusy(document.id));

        const QString pdf = m_dir.filePath(QStringLiteral("attente.pdf"));
        QVERIFY(test::writeBytes(pdf, m_newPdf));
        model.loadBackgroundPDF(pdf);
        QFuture<void> run = model.runReplacement();
        QVERIFY(model.isProcessing());
        QCOMPARE(model.documents().constFirst().state, ProcessingState::pret());
        QTest::qWait(100);
        QVERIFY(!run.isFinished());
        QCOMPARE(model.documents().constFirst().state, ProcessingState::pret());
        QCOMPARE(test::backgroundIn(path), m_oldPdf);

        // The editor's close button.
        model.setPdfEditRequest(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 15000);
        QCOMPARE(model.documents().constFirst().state, ProcessingState::reussi());
        QCOMPARE(test::backgroundIn(path), m_newPdf);
        QVERIFY(model.busyDocuments().isEmpty());
    }

    // A run started while the editor is still reading waits for the editor, and the editor's
    // edits still go in: the run then replaces the edited background, which its backup keeps.
    void editsGoInBeforeARunThatWaitsForTheEditor()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(Langue::anglais);
        const QString path = addDocumentWithBackup(model);
        QVERIFY(!path.isEmpty());
        const GoodNotesDocument document = model.documents().constFirst();
        const QString pdf = m_dir.filePath(QStringLiteral("pendant.pdf"));
        QVERIFY(test::writeBytes(pdf, m_newPdf));
        model.loadBackgroundPDF(pdf);

        QFuture<void> opened = model.editBackgroundPDF(document);
        QFuture<void> run = model.runReplacement();
        QVERIFY(!opened.isFinished());
        QTRY_VERIFY(opened.isFinished());
        QVERIFY(model.pdfEditRequest());
        QVERIFY(!run.isFinished());

        PDFEditRequest request = *model.pdfEditRequest();
        const QByteArray edited = PdfFixtures::makePdf({QSizeF(500, 700)});
        request.pdfDocument = openPdfDocument(edited);
        model.setAlerte(std::nullopt);
        QFuture<void> reinjected = model.reinjectEditedPDF(request);
        QVERIFY(!model.pdfEditRequest());
        QVERIFY(!model.alerte());
        QTRY_VERIFY_WITH_TIMEOUT(reinjected.isFinished(), 15000);
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::succes);
        QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 15000);

        QCOMPARE(model.results().size(), 1);
        QVERIFY(model.results().constFirst().estSucces());
        QCOMPARE(test::backgroundIn(path), m_newPdf);
        // The run's backup holds the edited background.
        const QString runBackup = model.documents().constFirst().backupURL.value_or(QString());
        QVERIFY(!runBackup.isEmpty());
        const QByteArray kept = test::backgroundIn(runBackup);
        QVERIFY(!kept.isEmpty());
        QVERIFY(kept != m_oldPdf);
        QVERIFY(kept != m_newPdf);
        QVERIFY(model.busyDocuments().isEmpty());
    }

    // A watch does not reinject while its document is held by something else; the save is
    // taken up once the document is free again.
    void watchHoldsBackWhileTheDocumentIsBusy()
    {
        auto harness = test::makeHarness({}, byHand);
        AppModel& model = *harness.model;
        model.setLangue(Langue::anglais);
        const QString path = addDocumentWithBackup(model);
        QVERIFY(!path.isEmpty());
        const GoodNotesDocument document = model.documents().constFirst();
        QFuture<void> watching = model.openAndWatchBackgroundPDF(document);
        QTRY_VERIFY(watching.isFinished());
        const QSharedPointer<SurveillancePDF> watch = model.surveillancesPDF().value(document.id);
        QVERIFY(watch);
        // A save, seen and settled.
        QVERIFY(test::writeBytes(watch->fichier(), m_newPdf));
        model.checkWatchedFile(document.id);
        QVERIFY(watch->attenteStabilisation());

        // Another reinjection of the same document is under way (the editor's).
        test::ReplacementHold hold(8);
        PDFEditRequest request;
        request.id = document.id;
        request.documentURL = path;
        request.entryPath = DocumentFixtures::backgroundPath;
        request.pdfDocument = openPdfDocument(PdfFixtures::makePdf({QSizeF(500, 700)}));
        QFuture<void> edited = model.reinjectEditedPDF(request);
        QVERIFY(hold.waitUntilHeld());
        model.checkWatchedFile(document.id);
        QVERIFY(!watch->occupe());
        QVERIFY(watch->attenteStabilisation());
        hold.release();
        QTRY_VERIFY_WITH_TIMEOUT(edited.isFinished(), 15000);

        // Free again: the watched copy was made from the background the editor replaced, so
        // putting it in would undo the edit. It is refused, and the document stays as edited.
        const QByteArray afterEdit = test::backgroundIn(path);
        QVERIFY(afterEdit != m_oldPdf && afterEdit != m_newPdf);
        model.setAlerte(std::nullopt);
        model.checkWatchedFile(document.id);
        QVERIFY(watch->occupe());
        QTRY_VERIFY_WITH_TIMEOUT(!watch->occupe(), 15000);
        QCOMPARE(watch->reinjections(), 0);
        QCOMPARE(test::backgroundIn(path), afterEdit);
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::avertissement);
        QCOMPARE(model.alerte()->titre, QStringLiteral("Reinjection refused"));
        QCOMPARE(model.alerte()->message,
                 QStringLiteral("The watched copy of “Cours.goodnotes” was made from a background PDF the document no "
                                "longer has; its changes were not reinjected. Stop the automatic reinjection and open "
                                "the background PDF again to edit the current one."));
        QCOMPARE(model.documents().constFirst().state, ProcessingState::pret());
        QVERIFY(model.busyDocuments().isEmpty());
        model.stopWatching(document.id);
    }

    // A watch cannot start on a document waiting for its turn in a run; one started before
    // the document changed by other means never puts its older copy back.
    void aWatchNeverPutsAnOlderBackgroundBack_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("waiting in a run") << QStringLiteral("run");
        QTest::newRow("changed by another program") << QStringLiteral("other");
    }

    void aWatchNeverPutsAnOlderBackgroundBack()
    {
        QFETCH(QString, change);
        auto harness = test::makeHarness({}, byHand);
        AppModel& model = *harness.model;
        model.setLangue(Langue::anglais);
        const QString first = addDocumentWithBackup(model);
        const QString second = addDocumentWithBackup(model);
        QVERIFY(!first.isEmpty() && !second.isEmpty());
        const GoodNotesDocument waiting = model.documents().at(1);
        QCOMPARE(waiting.url, second);

        if (change == QStringLiteral("run")) {
            const QString pdf = m_dir.filePath(QStringLiteral("file.pdf"));
            QVERIFY(test::writeBytes(pdf, m_newPdf));
            model.loadBackgroundPDF(pdf);
            QFuture<void> run;
            {
                test::ReplacementHold hold(8);
                run = model.runReplacement();
                QVERIFY(hold.waitUntilHeld());
                // The second document waits behind the first.
                QVERIFY(model.isBusy(waiting.id));
                model.setAlerte(std::nullopt);
                QVERIFY(model.openAndWatchBackgroundPDF(waiting).isFinished());
                QVERIFY(model.surveillancesPDF().isEmpty());
                QVERIFY(model.alerte());
                QCOMPARE(model.alerte()->titre, QStringLiteral("Document busy"));
                QVERIFY(harness.workspace->opened.isEmpty());
            }
            QTRY_VERIFY_WITH_TIMEOUT(run.isFinished(), 15000);
            QCOMPARE(test::backgroundIn(second), m_newPdf);
            return;
        }

        // Watching the old background; then another program gives the document another one.
        QFuture<void> watching = model.openAndWatchBackgroundPDF(waiting);
        QTRY_VERIFY(watching.isFinished());
        const QSharedPointer<SurveillancePDF> watch = model.surveillancesPDF().value(waiting.id);
        QVERIFY(watch);
        const QByteArray other = PdfFixtures::makePdf({QSizeF(500, 700)});
        QVERIFY(DocumentFixtures::write(second, other));

        // A save of the copy, settled.
        QVERIFY(test::writeBytes(watch->fichier(), m_newPdf));
        model.checkWatchedFile(waiting.id);
        model.setAlerte(std::nullopt);
        model.checkWatchedFile(waiting.id);
        QVERIFY(watch->occupe());
        QTRY_VERIFY_WITH_TIMEOUT(!watch->occupe(), 15000);
        QCOMPARE(watch->reinjections(), 0);
        QCOMPARE(test::backgroundIn(second), other);
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->titre, QStringLiteral("Reinjection refused"));
        model.stopWatching(waiting.id);
    }
};

QTEST_MAIN(TestExclusivity)
#include "tst_exclusivity.moc"
