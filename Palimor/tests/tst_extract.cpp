#include "AppModel.h"
#include "ModelHarness.h"
#include "ModelSteps.h"
#include "TestSettings.h"

#include "DocumentFixtures.h"
#include "PdfFixtures.h"

#include "palimor/FileServices.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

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
