#include "AppModel.h"
#include "ModelHarness.h"
#include "ModelSteps.h"
#include "TestSettings.h"

#include "DocumentFixtures.h"
#include "PdfFixtures.h"

#include "palimor/BackupManager.h"
#include "palimor/FileServices.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace palimor;

class TestExtract : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_pdf;

private slots:
    void initTestCase()
    {
        test::useTemporarySettings();
        QVERIFY(m_dir.isValid());
        m_pdf = PdfFixtures::makePdf({QSizeF(595, 842), QSizeF(595, 842)});
    }

    void init() { test::clearSettings(); }

    void withoutAttachmentOpensThePicker()
    {
        auto harness = test::makeHarness();
        GoodNotesDocument document(m_dir.filePath(QStringLiteral("Sans.goodnotes")));
        harness.model->setDocuments({document});

        harness.model->extractBackgroundPDF(document);
        QVERIFY(harness.model->attachmentChoice());
        QCOMPARE(harness.model->attachmentChoice()->id, document.id);
        QVERIFY(harness.panels->saveRequests.isEmpty());
    }

    void panelProposesTheName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("one extension") << QStringLiteral("Cours.goodnotes") << QStringLiteral("Cours-fond.pdf");
        QTest::newRow("only the last extension goes")
            << QStringLiteral("Cours.2024.v2.goodnotes") << QStringLiteral("Cours.2024.v2-fond.pdf");
    }

    void panelProposesTheName()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, proposed);
        auto harness = test::makeHarness();
        harness.model->setLangue(Langue::allemand);
        GoodNotesDocument document(QStringLiteral("/docs/") + fileName);
        document.selectedAttachmentPath = DocumentFixtures::backgroundPath;

        // Cancelled: nothing else happens.
        QVERIFY(harness.model->extractBackgroundPDF(document).isFinished());
        QCOMPARE(harness.panels->saveRequests.size(), 1);
        SavePanelOptions expected;
        expected.allowedExtensions = {QStringLiteral("pdf")};
        expected.proposedName = proposed;
        expected.message = QStringLiteral("Wo soll das extrahierte Hintergrund-PDF gesichert werden?");
        expected.prompt = QStringLiteral("Extrahieren");
        QCOMPARE(harness.panels->saveRequests.constFirst(), expected);
        QTest::qWait(20);
        QVERIFY(!harness.model->alerte());
        QVERIFY(harness.workspace->revealed.isEmpty());
    }

    void writesTheBackgroundByteForByte()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString path = m_dir.filePath(QStringLiteral("Cours.goodnotes"));
        QVERIFY(DocumentFixtures::write(path, m_pdf));
        QVERIFY(test::addAndAnalyse(model, {path}));
        const GoodNotesDocument document = model.documents().constFirst();

        // A watch of the document is none of this operation's business.
        QTemporaryDir watchFolder;
        const QString copy = watchFolder.filePath(QStringLiteral("Cours-fond.pdf"));
        QVERIFY(test::writeBytes(copy, "older copy"));
        const QSharedPointer<SurveillancePDF> watch(
            new SurveillancePDF(document.id, path, DocumentFixtures::backgroundPath, watchFolder.path(), copy,
                                QDateTime::currentDateTimeUtc(), 10),
            &QObject::deleteLater);
        model.setSurveillancesPDF({{document.id, watch}});

        // An existing file at the destination is replaced.
        const QString destination = m_dir.filePath(QStringLiteral("extrait.pdf"));
        QVERIFY(test::writeBytes(destination, QByteArray(100000, 'z')));
        harness.panels->saveAnswers.enqueue(destination);
        const QByteArray archived = test::readBytes(path);

        QFuture<void> done = model.extractBackgroundPDF(document);
        QTRY_VERIFY(done.isFinished());
        QCOMPARE(test::readBytes(destination), m_pdf);
        QCOMPARE(harness.workspace->revealed, (QList<QStringList>{{destination}}));
        QVERIFY(!model.alerte());
        QCOMPARE(test::readBytes(path), archived);
        QCOMPARE(model.surveillancesPDF().value(document.id), watch);
        QCOMPARE(test::readBytes(copy), QByteArray("older copy"));
    }

    // Whatever name is typed, the file saved is a ".pdf" one: typing the document's own name
    // does not write PDF bytes over the document.
    void theSuffixIsForced_data()
    {
        QTest::addColumn<QString>("typed"); // "=" stands for the document's own path
        QTest::addColumn<QString>("written");
        QTest::newRow("the document's own path") << QStringLiteral("=") << QStringLiteral("Cours.goodnotes.pdf");
        QTest::newRow("no extension") << QStringLiteral("Extrait") << QStringLiteral("Extrait.pdf");
        QTest::newRow("another extension") << QStringLiteral("Extrait.txt") << QStringLiteral("Extrait.txt.pdf");
        QTest::newRow("capitals kept") << QStringLiteral("Extrait.PDF") << QStringLiteral("Extrait.PDF");
    }

    void theSuffixIsForced()
    {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(path, m_pdf));
        QVERIFY(test::addAndAnalyse(model, {path}));
        const QByteArray archived = test::readBytes(path);
        harness.panels->saveAnswers.enqueue(typed == QStringLiteral("=") ? path : folder + QLatin1Char('/') + typed);

        QFuture<void> done = model.extractBackgroundPDF(model.documents().constFirst());
        QTRY_VERIFY(done.isFinished());
        QVERIFY(!model.alerte());
        const QString destination = folder + QLatin1Char('/') + written;
        QCOMPARE(test::readBytes(destination), m_pdf);
        QCOMPARE(harness.workspace->revealed, (QList<QStringList>{{destination}}));
        QCOMPARE(test::readBytes(path), archived);
    }

    // A ".pdf" name that leads to the document or one of its backups (a link to it) is
    // refused with a clear message, and the file it leads to is left alone.
    void theDocumentAndItsBackupsAreRefused_data()
    {
        QTest::addColumn<bool>("backup");
        QTest::addColumn<bool>("symbolic");
        QTest::newRow("the document, by a symbolic link") << false << true;
        QTest::newRow("the document, by a hard link") << false << false;
        QTest::newRow("a backup, by a symbolic link") << true << true;
        QTest::newRow("a backup, by a hard link") << true << false;
    }

    void theDocumentAndItsBackupsAreRefused()
    {
        QFETCH(bool, backup);
        QFETCH(bool, symbolic);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(Langue::anglais);
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(path, m_pdf));
        const QString backupPath = BackupManager::createBackup(path);
        QVERIFY(!backupPath.isEmpty());
        QVERIFY(test::addAndAnalyse(model, {path}));
        const QString target = backup ? backupPath : path;
        const QByteArray before = test::readBytes(target);
        const QString link = folder + QStringLiteral("/lien.pdf");
        QVERIFY(symbolic ? QFile::link(target, link)
                         : ::link(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0);
        harness.panels->saveAnswers.enqueue(link);

        QFuture<void> done = model.extractBackgroundPDF(model.documents().constFirst());
        QTRY_VERIFY(done.isFinished());
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
        QCOMPARE(model.alerte()->titre, QStringLiteral("Extraction failed"));
        QCOMPARE(model.alerte()->message,
                 QStringLiteral("The background PDF cannot be saved over “Cours.goodnotes” or one of its backups. "
                                "Choose another file."));
        QCOMPARE(test::readBytes(target), before);
        QCOMPARE(QFileInfo(link).isSymLink(), symbolic);
        QVERIFY(harness.workspace->revealed.isEmpty());
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
    }

    // A write that fails half-way (here: the file size limit) leaves the file that was there
    // whole, and no partial file beside it.
    void aFailedWriteLeavesNoPartialFile()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(path, m_pdf));
        QVERIFY(test::addAndAnalyse(model, {path}));
        const QString destination = folder + QStringLiteral("/extrait.pdf");
        const QByteArray previous(100, 'z');
        QVERIFY(test::writeBytes(destination, previous));
        QVERIFY(m_pdf.size() > 200);
        harness.panels->saveAnswers.enqueue(destination);

        struct rlimit limit;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        const struct rlimit before = limit;
        limit.rlim_cur = 200;
        const auto restoreLimit = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &before);
            ::signal(SIGXFSZ, SIG_DFL);
        });
        ::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        QFuture<void> done = model.extractBackgroundPDF(model.documents().constFirst());
        QTRY_VERIFY(done.isFinished());
        ::setrlimit(RLIMIT_FSIZE, &before);

        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
        QCOMPARE(model.alerte()->message, FileServices::FileError::fromErrno(EFBIG).description());
        QCOMPARE(test::readBytes(destination), previous);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList({QStringLiteral("Cours.goodnotes"), QStringLiteral("extrait.pdf")}));
        QVERIFY(harness.workspace->revealed.isEmpty());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("entry missing") << QStringLiteral("entry")
                                       << QStringLiteral("Le PDF de fond de « Cours.goodnotes » n'a pas pu être lu.");
        QTest::newRow("not an archive") << QStringLiteral("archive")
                                        << QStringLiteral("Le PDF de fond de « Cours.goodnotes » n'a pas pu être lu.");
        QTest::newRow("folder missing") << QStringLiteral("destination")
                                        << FileServices::FileError::fromErrno(ENOENT).description();
    }

    void failures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        auto harness = test::makeHarness();
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/Cours.goodnotes");
        QVERIFY(failure == QStringLiteral("archive") ? test::writeBytes(path, "not a zip archive")
                                                 : DocumentFixtures::write(path, m_pdf));
        GoodNotesDocument document(path);
        document.selectedAttachmentPath =
            failure == QStringLiteral("entry") ? QStringLiteral("attachments/absent") : DocumentFixtures::backgroundPath;
        const QString destination = failure == QStringLiteral("destination") ? folder + QStringLiteral("/missing/x.pdf")
                                                                           : folder + QStringLiteral("/x.pdf");
        harness.panels->saveAnswers.enqueue(destination);

        QFuture<void> done = harness.model->extractBackgroundPDF(document);
        QTRY_VERIFY(done.isFinished());
        QVERIFY(harness.model->alerte());
        QCOMPARE(harness.model->alerte()->genre, GenreDialogue::erreur);
        QCOMPARE(harness.model->alerte()->titre, QStringLiteral("Extraction impossible"));
        QCOMPARE(harness.model->alerte()->message, message);
        QVERIFY(harness.workspace->revealed.isEmpty());
        QVERIFY(!QFileInfo::exists(destination));
    }
};

QTEST_MAIN(TestExtract)
#include "tst_extract.moc"
