/*
 * Tests AppModel's watch over a GoodNotes document's background PDF. openAndWatchBackgroundPDF
 * extracts the background into a private temporary copy, opens it through the harness workspace
 * and registers a SurveillancePDF whose timer polls that copy. checkWatchedFile is one poll: a
 * change that is still unchanged at the next poll is reinjected into the document, with a backup.
 * Most tests build a harness whose timer interval is byHand, so it never fires and ticks are
 * called explicitly. Every simulated save gets a later modification time from m_clock, and
 * EndWatches stops the remaining watches so that their folders are removed.
 */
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
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace palimor;
using namespace std::chrono_literals;

namespace {

// Watches that tick only when a test says so.
constexpr auto byHand = std::chrono::hours(24);

int permissionsOf(const QString& path)
{
    struct stat st;
    // Masks in the permission bits, including setuid, setgid and sticky; a failed stat gives -1,
    // which never equals 0700 or 0600.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

bool setModificationTime(const QString& path, const QDateTime& when)
{
    const qint64 ms = when.toMSecsSinceEpoch();
    // The access time is left unchanged with UTIME_OMIT; the modification time is split from
    // milliseconds, e.g. 1500 ms gives 1 s and 500000000 ns.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    // With flags 0, a relative path is taken from the current directory and a symbolic link is
    // followed.
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Ends the model's watches, so that no copy is left in the temporary folder.
struct EndWatches {
    AppModel& model;
    ~EndWatches()
    {
        // keys() returns a copy of the list, so stopWatching may remove entries from the map while
        // this loop runs.
        for (const QUuid& id : model.surveillancesPDF().keys())
            model.stopWatching(id);
    }
};

} // namespace

class TestWatch : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // A one-page PDF of 595 by 842 points, written as every document's background.
    QByteArray m_pdf;
    // Each save adds 5 s, so two saves always differ in date even when their bytes and size are
    // the same, as the "touch" step requires.
    QDateTime m_clock = QDateTime::currentDateTimeUtc().addDays(-1);
    int m_saves = 0;

    QString addDocument(AppModel& model, const QString& name)
    {
        // A fresh folder per document keeps documents from different tests apart and lets the file
        // keep the exact name passed in, from which the copy's name is derived.
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString path = folder + QLatin1Char('/') + name;
        // Any failing step gives an empty path, which callers reject with QVERIFY.
        if (!QDir().mkpath(folder) || !DocumentFixtures::write(path, m_pdf) || !test::addAndAnalyse(model, {path}))
            return {};
        return path;
    }

    QSharedPointer<SurveillancePDF> startWatching(AppModel& model)
    {
        QFuture<void> started = model.openAndWatchBackgroundPDF(model.documents().constFirst());
        // Waits up to 10 s for setup to finish; null is returned on timeout and also when setup
        // registered no watch for the first document.
        if (!QTest::qWaitFor([&] { return started.isFinished(); }, 10000))
            return {};
        return model.surveillancesPDF().value(model.documents().constFirst().id);
    }

    // What another application's save does to the copy; every save gets a later date.
    bool save(const QString& path, const QByteArray& bytes)
    {
        m_clock = m_clock.addSecs(5);
        return test::writeBytes(path, bytes) && setModificationTime(path, m_clock);
    }

    // A PDF unlike every other one saved so far.
    QByteArray newPdf() { return PdfFixtures::makePdf({QSizeF(400 + ++m_saves, 600)}); }

private slots:
    void initTestCase()
    {
        test::useTemporarySettings();
        QVERIFY(m_dir.isValid());
        m_pdf = PdfFixtures::makePdf({QSizeF(595, 842)});
    }

    void init() { test::clearSettings(); }

    void setsUpAPrivateCopyAndToggles()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        EndWatches end{model};
        const QString path = addDocument(model, QStringLiteral("Cours.v2.goodnotes"));
        QVERIFY(!path.isEmpty());
        const GoodNotesDocument document = model.documents().constFirst();

        const QSharedPointer<SurveillancePDF> watch = startWatching(model);
        QVERIFY(watch);
        const QFileInfo folder(watch->dossier());
        QCOMPARE(folder.path(), QDir::tempPath());
        // The copy's folder sits directly in the temporary directory and is named "Palimor-"
        // followed by an uppercase UUID.
        QVERIFY(QRegularExpression(QStringLiteral("^Palimor-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(folder.fileName())
                    .hasMatch());
        // Only the last suffix is dropped: "Cours.v2.goodnotes" gives "Cours.v2-fond.pdf".
        QCOMPARE(watch->fichier(), watch->dossier() + QStringLiteral("/Cours.v2-fond.pdf"));
        // Only the owner may enter the folder or read and write the copy.
        QCOMPARE(permissionsOf(watch->dossier()), 0700);
        QCOMPARE(permissionsOf(watch->fichier()), 0600);
        QCOMPARE(test::readBytes(watch->fichier()), m_pdf);
        QCOMPARE(harness.workspace->opened, QStringList{watch->fichier()});

        QCOMPARE(watch->documentID(), document.id);
        QCOMPARE(watch->documentURL(), path);
        QCOMPARE(watch->entryPath(), DocumentFixtures::backgroundPath);
        QCOMPARE(watch->reinjections(), 0);
        QVERIFY(!watch->occupe());
        QVERIFY(!watch->attenteStabilisation());
        const auto fingerprint = SurveillancePDF::fingerprint(watch->fichier());
        QVERIFY(fingerprint);
        // The copy's initial date and size are recorded, so the file as it was written does not
        // count as a save.
        QCOMPARE(watch->derniereDate(), fingerprint->date);
        QCOMPARE(watch->derniereTaille(), fingerprint->size);
        QVERIFY(watch->minuterie());
        QVERIFY(watch->minuterie()->isActive());
        // The default harness polls every 1000 ms.
        QCOMPARE(watch->minuterie()->interval(), 1000);

        // The same action stops it and deletes the copy, then starts a new one elsewhere.
        QVERIFY(model.openAndWatchBackgroundPDF(document).isFinished());
        QVERIFY(model.surveillancesPDF().isEmpty());
        QVERIFY(!QFileInfo::exists(watch->dossier()));
        // Stopping also ends the watch's timer.
        QVERIFY(!watch->minuterie());

        const QSharedPointer<SurveillancePDF> again = startWatching(model);
        QVERIFY(again);
        // Each start makes a new folder rather than reusing the deleted one.
        QVERIFY(again->dossier() != watch->dossier());
        QVERIFY(QFileInfo::exists(again->fichier()));
        QCOMPARE(harness.workspace->opened.size(), 2);
        QVERIFY(!model.alerte());
    }

    void withoutAttachmentOpensThePicker()
    {
        auto harness = test::makeHarness();
        GoodNotesDocument document(m_dir.filePath(QStringLiteral("Sans.goodnotes")));
        // The document was never analysed and has no attachment to extract, so the model asks for
        // one to be chosen instead of watching.
        harness.model->setDocuments({document});
        QVERIFY(harness.model->openAndWatchBackgroundPDF(document).isFinished());
        QVERIFY(harness.model->attachmentChoice());
        QVERIFY(harness.model->surveillancesPDF().isEmpty());
    }

    void unreadableBackgroundStartsNothing()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString path = addDocument(model, QStringLiteral("Cours.goodnotes"));
        QVERIFY(!path.isEmpty());
        GoodNotesDocument document = model.documents().constFirst();
        // Points at an entry that is not in the archive, so extraction fails before any copy is
        // made.
        document.selectedAttachmentPath = QStringLiteral("attachments/absent");

        QFuture<void> done = model.openAndWatchBackgroundPDF(document);
        QTRY_VERIFY(done.isFinished());
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->titre, QStringLiteral("Extraction impossible"));
        QCOMPARE(model.alerte()->message, QStringLiteral("Le PDF de fond de «\u00A0Cours.goodnotes\u00A0» n'a pas pu être lu."));
        QVERIFY(model.surveillancesPDF().isEmpty());
        QVERIFY(harness.workspace->opened.isEmpty());
    }

    void failedSetupShowsTheSystemText()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString path = addDocument(model, QStringLiteral("Cours.goodnotes"));
        QVERIFY(!path.isEmpty());
        // A temporary "folder" that is a file: the watch's folder cannot be made in it.
        const QString notAFolder = m_dir.filePath(QStringLiteral("not-a-folder"));
        QVERIFY(test::writeBytes(notAFolder, "x"));
        const QByteArray previous = qgetenv("TMPDIR");
        // TMPDIR points at a regular file, so creating the watch's folder inside it fails with
        // ENOTDIR.
        qputenv("TMPDIR", QFile::encodeName(notAFolder));
        QFuture<void> done = model.openAndWatchBackgroundPDF(model.documents().constFirst());
        QTRY_VERIFY(done.isFinished());
        qputenv("TMPDIR", previous);
        // The variable is restored as it was, and unset again if it had no value.
        if (previous.isEmpty())
            qunsetenv("TMPDIR");

        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
        QCOMPARE(model.alerte()->titre, QStringLiteral("Extraction impossible"));
        // The alert carries the system's own text for ENOTDIR.
        QCOMPARE(model.alerte()->message, FileServices::FileError::fromErrno(ENOTDIR).description());
        QVERIFY(model.surveillancesPDF().isEmpty());
        QVERIFY(harness.workspace->opened.isEmpty());
    }

    // With no program to open the copy nothing is watched, the document stays as it was and
    // the copy goes with its folder; whatever another program put there meanwhile stays.
    void noApplicationOpensTheCopy_data()
    {
        QTest::addColumn<int>("langue");
        QTest::addColumn<QString>("intruder"); // "beside" the copy, "instead" of it, or none
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        const QString french = QString::fromUtf8(
            "Aucune application n'a pu ouvrir «\u00A0Cours-fond.pdf\u00A0», le PDF de fond de "
            "«\u00A0Cours.goodnotes\u00A0». Le document n'a pas été modifié.");
        // The language is stored as an int column and converted back to Langue in the test.
        QTest::newRow("in French") << int(Langue::francais) << QString() << "Ouverture impossible" << french;
        QTest::newRow("in English") << int(Langue::anglais) << QString() << "Cannot open the PDF"
                                    << QString::fromUtf8("No application could open “Cours-fond.pdf”, the background "
                                                         "PDF of “Cours.goodnotes”. The document has not been changed.");
        QTest::newRow("another file beside the copy")
            << int(Langue::francais) << QStringLiteral("beside") << "Ouverture impossible" << french;
        QTest::newRow("another file instead of the copy")
            << int(Langue::francais) << QStringLiteral("instead") << "Ouverture impossible" << french;
    }

    void noApplicationOpensTheCopy()
    {
        QFETCH(int, langue);
        QFETCH(QString, intruder);
        QFETCH(QString, title);
        QFETCH(QString, message);
        auto harness = test::makeHarness({}, byHand);
        AppModel& model = *harness.model;
        EndWatches end{model};
        model.setLangue(Langue(langue));
        const QString path = addDocument(model, QStringLiteral("Cours.goodnotes"));
        QVERIFY(!path.isEmpty());
        const GoodNotesDocument before = model.documents().constFirst();
        const QByteArray bytes = test::readBytes(path);

        // failOpens makes the workspace report that nothing could open the copy; the opening
        // callback still runs with the copy's path first.
        harness.workspace->failOpens = true;
        QString theirs;
        harness.workspace->opening = [&](const QString& copy) {
            // "beside" adds notes.txt to the copy's folder; "instead" deletes the copy and writes
            // another file under its name.
            if (intruder == QStringLiteral("beside"))
                theirs = QFileInfo(copy).path() + QStringLiteral("/notes.txt");
            else if (intruder == QStringLiteral("instead") && QFile::remove(copy))
                theirs = copy;
            if (!theirs.isEmpty())
                test::writeBytes(theirs, "theirs");
        };
        QFuture<void> done = model.openAndWatchBackgroundPDF(before);
        QTRY_VERIFY(done.isFinished());
        QCOMPARE(harness.workspace->opened.size(), 1);
        const QString copy = harness.workspace->opened.constFirst();
        const QString folder = QFileInfo(copy).path();
        // Removes whatever the model left in the folder once the test ends.
        const auto cleanUp = qScopeGuard([&] { QDir(folder).removeRecursively(); });

        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
        QCOMPARE(model.alerte()->titre, title);
        QCOMPARE(model.alerte()->message, message);
        QVERIFY(model.surveillancesPDF().isEmpty());
        QCOMPARE(model.documents().size(), 1);
        const GoodNotesDocument& after = model.documents().constFirst();
        QCOMPARE(after.state, before.state);
        QCOMPARE(after.byteSize, before.byteSize);
        QCOMPARE(after.selectedAttachmentPath, before.selectedAttachmentPath);
        QCOMPARE(after.backupURL, before.backupURL);
        QVERIFY(model.busyDocuments().isEmpty());
        // The document's bytes are untouched and no backup was made.
        QCOMPARE(test::readBytes(path), bytes);
        QVERIFY(BackupManager::existingBackups(path).isEmpty());
        if (intruder.isEmpty()) {
            // With nothing added, the whole folder is gone.
            QVERIFY(!FileServices::fileExists(folder));
        } else {
            QVERIFY(!theirs.isEmpty());
            QCOMPARE(test::readBytes(theirs), QByteArray("theirs"));
            // With another file present, the model removed only its own copy, so the copy's path
            // exists only where the other file took its place.
            QCOMPARE(FileServices::fileExists(copy), intruder == QStringLiteral("instead"));
        }

        // Nothing is left half-started: the same action tries again.
        harness.workspace->failOpens = false;
        harness.workspace->opening = {};
        model.setAlerte(std::nullopt);
        const QSharedPointer<SurveillancePDF> watch = startWatching(model);
        QVERIFY(watch);
        QVERIFY(watch->dossier() != folder);
        QVERIFY(!model.alerte());
    }

    // Each step: "pdf" (a save of a new PDF), "touch" (the same bytes, a new date), "junk"
    // (not a PDF), "nopage" (a PDF without pages), "delete", or a tick expecting no reinjection
    // ("t-") or one ("t+").
    void savesSettleThenReinject_data()
    {
        QTest::addColumn<QStringList>("steps");
        // Turns "pdf t- t+" into the steps "pdf", "t-" and "t+".
        const auto steps = [](const char* text) { return QString::fromLatin1(text).split(QLatin1Char(' ')); };
        QTest::newRow("opened, never saved") << steps("t- t- t-");
        QTest::newRow("a save, one quiet tick later") << steps("pdf t- t+ t- t-");
        QTest::newRow("a second save postpones") << steps("pdf t- pdf t- t+");
        QTest::newRow("changing at every tick") << steps("pdf t- pdf t- pdf t- pdf t- t+");
        QTest::newRow("same size, new date") << steps("touch t- t+");
        QTest::newRow("deleted and re-created") << steps("delete t- t- pdf t- t+");
        QTest::newRow("not a PDF, then a PDF") << steps("junk t- t- t- pdf t- t+");
        QTest::newRow("no page, then a PDF") << steps("nopage t- t- t- pdf t- t+");
        QTest::newRow("two saves, two reinjections") << steps("pdf t- t+ pdf t- t+");
    }

    void savesSettleThenReinject()
    {
        QFETCH(QStringList, steps);
        auto harness = test::makeHarness({}, byHand);
        AppModel& model = *harness.model;
        EndWatches end{model};
        const QString path = addDocument(model, QStringLiteral("Cours.goodnotes"));
        QVERIFY(!path.isEmpty());
        const QSharedPointer<SurveillancePDF> watch = startWatching(model);
        QVERIFY(watch);
        const QUuid id = watch->documentID();

        // The background the document should hold after the next reinjection.
        QByteArray lastPdf = m_pdf;
        qint64 reinjections = 0;
        for (const QString& step : std::as_const(steps)) {
            if (step == QStringLiteral("pdf")) {
                lastPdf = newPdf();
                QVERIFY(save(watch->fichier(), lastPdf));
            } else if (step == QStringLiteral("touch")) {
                const qint64 size = QFileInfo(watch->fichier()).size();
                QVERIFY(save(watch->fichier(), test::readBytes(watch->fichier())));
                // "touch" rewrites the same bytes, so only the date changes, which must still
                // count as a save.
                QCOMPARE(QFileInfo(watch->fichier()).size(), size);
            } else if (step == QStringLiteral("junk")) {
                QVERIFY(save(watch->fichier(), "this is not a PDF"));
            } else if (step == QStringLiteral("nopage")) {
                QVERIFY(save(watch->fichier(), PdfFixtures::makeRawPdf({})));
            } else if (step == QStringLiteral("delete")) {
                QVERIFY(QFile::remove(watch->fichier()));
            } else {
                // One poll; right after it, occupe is true exactly when a reinjection has started.
                model.checkWatchedFile(id);
                const bool expected = step == QStringLiteral("t+");
                QCOMPARE(watch->occupe(), expected);
                if (expected) {
                    // While the reinjection runs the document shows as being processed.
                    QCOMPARE(model.documents().constFirst().state, ProcessingState::traitement());
                    QTRY_VERIFY_WITH_TIMEOUT(!watch->occupe(), 15000);
                    ++reinjections;
                    // The document's background is the PDF of the latest save, not an earlier one.
                    QCOMPARE(test::backgroundIn(path), lastPdf);
                }
                QCOMPARE(watch->reinjections(), reinjections);
                QCOMPARE(model.documents().constFirst().state, ProcessingState::pret());
            }
        }
        QVERIFY(!model.alerte());
        // Each reinjection leaves one backup, and the document points at the newest.
        QCOMPARE(BackupManager::existingBackups(path).size(), qsizetype(reinjections));
        if (reinjections > 0) {
            QCOMPARE(model.documents().constFirst().backupURL,
                     std::optional<QString>(BackupManager::existingBackups(path).constLast().url));
        } else {
            // Without a reinjection the document still holds the background it was created with.
            QCOMPARE(test::backgroundIn(path), m_pdf);
        }
        // Every scenario, junk and deletion included, keeps the same watch registered.
        QCOMPARE(model.surveillancesPDF().value(id), watch);
    }

    void busyWatchSkipsTicks()
    {
        auto harness = test::makeHarness({}, byHand);
        AppModel& model = *harness.model;
        EndWatches end{model};
        QVERIFY(!addDocument(model, QStringLiteral("Cours.goodnotes")).isEmpty());
        const QSharedPointer<SurveillancePDF> watch = startWatching(model);
        QVERIFY(watch);
        const QDateTime date = watch->derniereDate();
        const quint64 size = watch->derniereTaille();

        // A busy watch skips the poll: the saved date and size stay as before and no wait for
        // stability begins.
        watch->setOccupe(true);
        QVERIFY(save(watch->fichier(), newPdf()));
        model.checkWatchedFile(watch->documentID());
        QCOMPARE(watch->derniereDate(), date);
        QCOMPARE(watch->derniereTaille(), size);
        QVERIFY(!watch->attenteStabilisation());

        watch->setOccupe(false);
        model.checkWatchedFile(watch->documentID());
        // Once free, the same poll records the new date and starts waiting for the file to stay
        // still.
        QVERIFY(watch->attenteStabilisation());
        QVERIFY(watch->derniereDate() != date);
    }

    void refusedReinjectionKeepsWatching()
    {
        auto harness = test::makeHarness({}, byHand);
        AppModel& model = *harness.model;
        EndWatches end{model};
        const QString path = addDocument(model, QStringLiteral("Cours.goodnotes"));
        QVERIFY(!path.isEmpty());
        const QSharedPointer<SurveillancePDF> watch = startWatching(model);
        QVERIFY(watch);
        const QUuid id = watch->documentID();
        const QByteArray document = test::readBytes(path);

        // The document is damaged behind the model's back: the service refuses.
        QVERIFY(test::writeBytes(path, "no longer an archive"));
        QVERIFY(save(watch->fichier(), newPdf()));
        model.checkWatchedFile(id);
        // The first poll sees the change; the second, with nothing new, starts the reinjection.
        model.checkWatchedFile(id);
        QVERIFY(watch->occupe());
        QTRY_VERIFY_WITH_TIMEOUT(!watch->occupe(), 15000);
        const ProcessingState state = model.documents().constFirst().state;
        // The document is marked as failed with the error that the alert text is built from.
        QCOMPARE(state.kind(), ProcessingState::Kind::echoue);
        QVERIFY(state.error());
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::avertissement);
        QCOMPARE(model.alerte()->titre, QStringLiteral("Réinjection refusée"));
        QCOMPARE(model.alerte()->message, model.errorMessage(*state.error()));
        QCOMPARE(watch->reinjections(), 0);
        QCOMPARE(model.surveillancesPDF().value(id), watch);
        // After a refusal the watch stays registered with its timer running.
        QVERIFY(watch->minuterie() && watch->minuterie()->isActive());

        // The next save is tried again.
        model.setAlerte(std::nullopt);
        // Restores the document so the next save can be reinjected.
        QVERIFY(test::writeBytes(path, document));
        const QByteArray saved = newPdf();
        QVERIFY(save(watch->fichier(), saved));
        model.checkWatchedFile(id);
        model.checkWatchedFile(id);
        QTRY_VERIFY_WITH_TIMEOUT(!watch->occupe(), 15000);
        QCOMPARE(watch->reinjections(), 1);
        QCOMPARE(test::backgroundIn(path), saved);
        QCOMPARE(model.documents().constFirst().state, ProcessingState::pret());
        QVERIFY(!model.alerte());
    }

    void removingTheDocumentEndsTheWatchAtOnce()
    {
        auto harness = test::makeHarness({}, byHand);
        AppModel& model = *harness.model;
        EndWatches end{model};
        const QString path = addDocument(model, QStringLiteral("Cours.goodnotes"));
        QVERIFY(!path.isEmpty());
        const QSharedPointer<SurveillancePDF> watch = startWatching(model);
        QVERIFY(watch);
        const QByteArray saved = newPdf();
        QVERIFY(save(watch->fichier(), saved));
        model.checkWatchedFile(watch->documentID());
        model.checkWatchedFile(watch->documentID());
        QVERIFY(watch->occupe());

        // Removing the document ends the watch and deletes its folder at once, even while a
        // reinjection runs.
        model.removeDocuments({watch->documentID()});
        QVERIFY(!QFileInfo::exists(watch->dossier()));
        QVERIFY(model.surveillancesPDF().isEmpty());
        QVERIFY(!watch->minuterie());

        // The running replacement completes; nothing of it reaches the list or a dialog.
        QTRY_VERIFY_WITH_TIMEOUT(!watch->occupe(), 15000);
        QCOMPARE(watch->reinjections(), 1);
        // The reinjection that was already running still writes into the document file.
        QCOMPARE(test::backgroundIn(path), saved);
        QVERIFY(model.documents().isEmpty());
        QVERIFY(!model.alerte());
    }

    void documentRemovedDuringSetupGetsNoWatch()
    {
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        EndWatches end{model};
        QVERIFY(!addDocument(model, QStringLiteral("Cours.goodnotes")).isEmpty());
        const GoodNotesDocument document = model.documents().constFirst();
        QFuture<void> started = model.openAndWatchBackgroundPDF(document);
        // Removed before setup finishes: the model must not register a watch or open a copy.
        model.removeDocuments({document.id});
        QTRY_VERIFY(started.isFinished());
        QVERIFY(model.surveillancesPDF().isEmpty());
        QVERIFY(harness.workspace->opened.isEmpty());
    }

    void theTimerDrivesTheWatch()
    {
        // A real timer every 20 ms replaces the ticks by hand.
        auto harness = test::makeHarness({}, 20ms);
        AppModel& model = *harness.model;
        EndWatches end{model};
        const QString path = addDocument(model, QStringLiteral("Cours.goodnotes"));
        QVERIFY(!path.isEmpty());
        const QSharedPointer<SurveillancePDF> watch = startWatching(model);
        QVERIFY(watch);
        // About five polls with no save must reinject nothing.
        QTest::qWait(100);
        QCOMPARE(watch->reinjections(), 0);

        const QByteArray saved = newPdf();
        QVERIFY(save(watch->fichier(), saved));
        QTRY_COMPARE_WITH_TIMEOUT(watch->reinjections(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!watch->occupe(), 15000);
        QCOMPARE(test::backgroundIn(path), saved);
    }
};

QTEST_MAIN(TestWatch)
#include "tst_watch.moc"
