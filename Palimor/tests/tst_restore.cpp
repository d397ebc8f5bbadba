/*
 * Tests how AppModel restores a document from its backups: the alert shown when none exist,
 * backups listed in the order they were made, a successful restore repeated twice, and failed
 * restores that keep the restore sheet open. Each test makes a fresh harness model and adds a PDF
 * fixture in its own folder through addDocument. It then calls requestRestore, then restore, and
 * checks alerte(), restoreRequest(), the file bytes and the logged processing states. Settings go
 * to a temporary store once and are cleared before every test.
 */
#include "AppModel.h"
#include "Localization.h"
#include "ModelHarness.h"
#include "ModelSteps.h"
#include "TestSettings.h"

#include "DocumentFixtures.h"
#include "PdfFixtures.h"

#include "palimor/BackupManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace palimor;

class TestRestore : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Content of every freshly added document: a blank one-page PDF at 595 by 842 points, the A4
    // size.
    QByteArray m_original;
    // A different one-page PDF of the same size, written over the document so that a restore has
    // something to undo.
    QByteArray m_changed;

    // A document in a folder of its own, added and analysed.
    QString addDocument(AppModel& model, const QString& name, const QByteArray& pdf)
    {
        // A random UUID as the folder name keeps one test's documents and backups out of every
        // other test's listing in the shared temporary directory.
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        // Every failure returns an empty path, so callers check the result with a single QVERIFY.
        if (!QDir().mkpath(folder))
            return {};
        const QString path = folder + QLatin1Char('/') + name;
        if (!DocumentFixtures::write(path, pdf) || !test::addAndAnalyse(model, {path}))
            return {};
        return path;
    }

private slots:
    void initTestCase()
    {
        test::useTemporarySettings();
        QVERIFY(m_dir.isValid());
        m_original = PdfFixtures::makeBlankPdf({QSizeF(595, 842)});
        m_changed = PdfFixtures::makePdf({QSizeF(595, 842)});
    }

    // Clearing before every test stops a language or other stored choice from one test reaching
    // the next.
    void init() { test::clearSettings(); }

    // Each row pairs a language with the expected title and message: the French text uses
    // non-breaking spaces inside guillemets, and the English text uses curly quotes.
    void withoutBackupsSaysSo_data()
    {
        QTest::addColumn<Langue>("langue");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("fr") << Langue::francais << QStringLiteral("Aucune sauvegarde")
                            << QStringLiteral("Aucune sauvegarde n'existe pour «\u00A0Cours.v2\u00A0».");
        QTest::newRow("en") << Langue::anglais << QStringLiteral("No backup")
                            << QStringLiteral("No backup exists for “Cours.v2”.");
    }

    void withoutBackupsSaysSo()
    {
        QFETCH(Langue, langue);
        QFETCH(QString, title);
        QFETCH(QString, message);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(langue);
        // The extra dot in Cours.v2 shows that the message drops only the last extension of the
        // file name.
        const QString path = addDocument(model, QStringLiteral("Cours.v2.goodnotes"), m_original);
        QVERIFY(!path.isEmpty());
        // Another document's backup beside it is not one of this document's.
        QVERIFY(test::writeBytes(QFileInfo(path).path() + QStringLiteral("/Autre.backup.goodnotes"), "x"));

        // With no backup, the model opens no restore request and raises an information alert that
        // has no action label.
        model.requestRestore(model.documents().constFirst());
        QVERIFY(!model.restoreRequest());
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::information);
        QCOMPARE(model.alerte()->titre, title);
        QCOMPARE(model.alerte()->message, message);
        QVERIFY(!model.alerte()->libelleAction);
    }

    void backupsAreListedInOrder()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString path = addDocument(model, QStringLiteral("Cours.goodnotes"), m_original);
        QVERIFY(!path.isEmpty());
        QStringList made;
        // createBackup returns each new backup's path, so made holds the creation order that the
        // model's listing must match.
        for (int i = 0; i < 3; ++i)
            made.append(BackupManager::createBackup(path));

        const GoodNotesDocument document = model.documents().constFirst();
        model.requestRestore(document);
        QVERIFY(!model.alerte());
        QVERIFY(model.restoreRequest());
        QCOMPARE(model.restoreRequest()->id, document.id);
        QCOMPARE(model.restoreRequest()->documentURL, path);
        QStringList listed;
        for (const BackupInfo& backup : model.restoreRequest()->sauvegardes)
            listed.append(backup.url);
        QCOMPARE(listed, made);
        // The second backup gets the suffix -2, while the first is plain Cours.backup.goodnotes,
        // as the success message in the next test shows.
        QCOMPARE(QFileInfo(listed.at(1)).fileName(), QStringLiteral("Cours.backup-2.goodnotes"));
    }

    void restoringTwiceFromTheSameBackup()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString path = addDocument(model, QStringLiteral("Cours.goodnotes"), m_original);
        QVERIFY(!path.isEmpty());
        // The bytes on disk after adding are the reference that each restore must bring back, in
        // both the document and the backup.
        const QByteArray before = test::readBytes(path);
        const QString backup = BackupManager::createBackup(path);
        const GoodNotesDocument document = model.documents().constFirst();

        // A second round from the same backup shows that restoring copies it: the backup keeps the
        // original bytes, and no extra backup appears.
        for (int round = 1; round <= 2; ++round) {
            QVERIFY(DocumentFixtures::write(path, m_changed));
            QVERIFY(test::readBytes(path) != before);
            model.requestRestore(document);
            QVERIFY(model.restoreRequest());
            // The request is copied because a successful restore clears the model's own request.
            const RestoreRequest request = *model.restoreRequest();
            // StateLog records, from this point on, the processing-state kinds the model reports
            // for this document.
            test::StateLog log(model, document.id);

            model.restore(backup, request);
            QCOMPARE(test::readBytes(path), before);
            QCOMPARE(test::readBytes(backup), before);
            QVERIFY(!model.restoreRequest());
            QVERIFY(model.alerte());
            QCOMPARE(model.alerte()->genre, GenreDialogue::succes);
            QCOMPARE(model.alerte()->titre, QStringLiteral("Fichier rétabli"));
            QCOMPARE(model.alerte()->message,
                     QStringLiteral("«\u00A0Cours.goodnotes\u00A0» a été rétabli depuis «\u00A0Cours.backup.goodnotes\u00A0», qui a été conservée."));
            // The analysis has started before the operation returns, so that the row never shows
            // the background that was overwritten.
            QCOMPARE(log.kinds, QList<ProcessingState::Kind>{ProcessingState::Kind::analyse});
            // QTRY_COMPARE polls the event loop until the background analysis ends in pret.
            QTRY_COMPARE(log.kinds, (QList<ProcessingState::Kind>{ProcessingState::Kind::analyse, ProcessingState::Kind::pret}));
            // The size is the restored file's; the backup is left to what the record held.
            QCOMPARE(model.documents().constFirst().byteSize, quint64(QFileInfo(path).size()));
            QCOMPARE(model.documents().constFirst().backupURL, document.backupURL);
        }
        // Neither restore made a backup of the content it overwrote.
        QCOMPARE(BackupManager::existingBackups(path).size(), 1);
    }

    // Whatever the library refuses to restore, its text is shown in an error dialog and the
    // sheet stays open on the same request.
    void failedRestoreKeepsTheSheet_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("backup removed") << QStringLiteral("removed");
        QTest::newRow("backup replaced by a folder") << QStringLiteral("folder");
    }

    void failedRestoreKeepsTheSheet()
    {
        QFETCH(QString, failure);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(Langue::anglais);
        const QString path = addDocument(model, QStringLiteral("Cours.goodnotes"), m_original);
        QVERIFY(!path.isEmpty());
        const QString backup = BackupManager::createBackup(path);
        const GoodNotesDocument document = model.documents().constFirst();
        model.requestRestore(document);
        QVERIFY(model.restoreRequest());
        const RestoreRequest request = *model.restoreRequest();
        // The backup changes between the listing and the restore.
        QVERIFY(QFile::remove(backup));
        // In the folder case, a directory takes the backup's path, so the path exists but is not a
        // file.
        if (failure == QStringLiteral("folder"))
            QVERIFY(QDir().mkdir(backup));
        QString libraryText;
        // Calling the library directly yields the exact text the model must show, translated
        // through the same errorMessage.
        try {
            BackupManager::restore(backup, path);
        } catch (const GoodNotesError& error) {
            libraryText = model.errorMessage(error);
        }
        QVERIFY(!libraryText.isEmpty());

        // These bytes are captured now to prove that the failed restore leaves the document
        // untouched.
        const QByteArray current = test::readBytes(path);
        test::StateLog log(model, document.id);
        model.restore(backup, request);
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
        QCOMPARE(model.alerte()->titre, QStringLiteral("Restore failed"));
        QCOMPARE(model.alerte()->message, libraryText);
        QVERIFY(model.restoreRequest());
        QCOMPARE(model.restoreRequest()->sauvegardes, request.sauvegardes);
        QCOMPARE(test::readBytes(path), current);
        // The short wait gives any queued analysis time to start; none may start, and the row
        // stays pret.
        QTest::qWait(50);
        QVERIFY(log.kinds.isEmpty());
        QCOMPARE(model.documents().constFirst().state, ProcessingState::pret());
    }
};

// QTEST_MAIN creates the application object and runs the private slots in order, with initTestCase
// first and init before each test.
QTEST_MAIN(TestRestore)
#include "tst_restore.moc"
