/*
 * Tests the extraction of a document's background PDF to a file the user chooses, through
 * AppModel::extractBackgroundPDF. Most tests build a harness whose panel stub answers save
 * requests from its saveAnswers queue and records each request, and whose workspace records the
 * paths it was asked to reveal. Each test then starts the extraction, waits for the returned
 * QFuture to finish, and checks the alert, the bytes at the destination, the reveals and the exact
 * listing of the folder. main enters a private mount namespace before the application starts, so
 * that mountSmall can mount small tmpfs and ext2 filesystems for the full-disk rows. initTestCase
 * builds the shared PDF once, and init clears the settings before every test.
 */
#include "AppModel.h"
#include "ModelHarness.h"
#include "ModelSteps.h"
#include "TestDoubles.h"
#include "TestSettings.h"

#include "DocumentFixtures.h"
#include "Mounts.h"
#include "PdfFixtures.h"

#include "palimor/BackupManager.h"
#include "palimor/FileServices.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QFile>
#include <QScopeGuard>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace palimor;

namespace {

// Fills the filesystem of `folder` with one file, then gives back `spare` bytes of it.
bool leaveFree(const QString& folder, qint64 spare)
{
    // O_EXCL makes an existing filler a failure rather than a file to reuse. The file is left in
    // place after this returns, which is why the full-disk rows expect "filler" in the folder
    // listing.
    const QByteArray name = QFile::encodeName(folder + QStringLiteral("/filler"));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The loop writes 4096-byte blocks until write returns nothing more. `size` adds the bytes
    // actually written, so a short last block is counted as it landed.
    const QByteArray block(4096, 'f');
    qint64 size = 0;
    for (ssize_t written; (written = ::write(fd, block.constData(), size_t(block.size()))) > 0;)
        size += written;
    // The loop counts as having filled the disk only if it stopped on ENOSPC. Any other stop
    // leaves `full` false and the result false.
    const bool full = errno == ENOSPC;
    // The result is true only if the disk filled, more than `spare` bytes were written, and the
    // trim and the flush both succeeded. Example: on the 256 KiB tmpfs holding a 100 KiB file, the
    // filler takes what is left and is then cut back by 48 KiB, leaving about 48 KiB free.
    const bool done = full && size > spare && ::ftruncate(fd, off_t(size - spare)) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    // The descriptor is closed on every path past the open, whether or not the trim succeeded.
    return done;
}

// The content is random, so a file that is left untouched or put back cannot match the expected
// bytes by chance, as a run of one repeated byte could.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

// Qt Test runs the private slots in declaration order after initTestCase, with init before each
// one. The *_data slots supply the rows of the slot of the same name.
class TestExtract : public QObject {
    Q_OBJECT

public:
    // The constructor takes the reason the mount namespace could not be entered, or an empty
    // string when mounts are possible.
    explicit TestExtract(QString mountsRefused) : m_mountsRefused(std::move(mountsRefused)) {}

private:
    // This is non-empty when mounting is refused in this process. mountSmall then hands back this
    // reason instead of trying to mount.
    QString m_mountsRefused;
    // One temporary folder holds every test's documents and destinations. Each test that needs a
    // clean listing makes its own subfolder under it, named by a fresh UUID.
    QTemporaryDir m_dir;
    // A two-page A4 PDF (595 × 842 points a page). Tests store it as the document's background and
    // compare the extracted bytes against it.
    QByteArray m_pdf;

    // A small filesystem of `kind` ("tmpfs", "ext2") mounted on a new folder; its path, or
    // nothing with the reason in `why`. Unmounted with the returned guard.
    QString mountSmall(const QString& kind, QString* why)
    {
        // Without a private namespace, a mount would reach the whole system, so nothing is
        // attempted and the stored reason is given instead.
        if (!m_mountsRefused.isEmpty()) {
            *why = m_mountsRefused;
            return QString();
        }
        // A fresh UUID gives every mount its own point, so rows of one test never share a
        // filesystem.
        const QString point = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (!QDir().mkpath(point)) {
            *why = QStringLiteral("no mount point");
            return QString();
        }
        // A 256 KiB tmpfs is small enough to fill quickly with leaveFree, and tmpfs reserves space
        // for fallocate.
        if (kind == QStringLiteral("tmpfs")) {
            if (::mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0, "size=256k") != 0) {
                *why = QStringLiteral("mount refused: ") + QString::fromLocal8Bit(std::strerror(errno));
                return QString();
            }
            return point;
        }
        // The image is named after the point with ".img" added, so it sits beside the mounted
        // folder and not inside the filesystem built from it.
        const QString image = point + QStringLiteral(".img");
        QFile file(image);
        // A 1 MiB image of 1024-byte blocks gives the ext2 filesystem about a thousand blocks to
        // fill.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(1 << 20)) {
            *why = QStringLiteral("no room for a filesystem image");
            return QString();
        }
        file.close();
        // "-m 0" reserves no blocks for the superuser, so the free space leaveFree measures is the
        // same whoever writes. "-F" lets mkfs work on a plain file without asking. `why` is handed
        // to both commands, and the empty result is returned when either of them fails.
        if (!Mounts::run(QStringLiteral("mkfs.ext2"),
                         {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"), QStringLiteral("0"),
                          QStringLiteral("-b"), QStringLiteral("1024"), image},
                         why)
            || !Mounts::run(QStringLiteral("mount"),
                            {QStringLiteral("-t"), QStringLiteral("ext2"), QStringLiteral("-o"), QStringLiteral("loop"),
                             image, point},
                            why))
            return QString();
        // The caller must unmount the point; aFullDiskLeavesAFileWithOtherNamesAsItWas does so
        // with a detaching unmount in a scope guard.
        return point;
    }

private slots:
    void initTestCase()
    {
        // The settings live in a temporary store for the whole run, so tests never read or change
        // the user's own.
        test::useTemporarySettings();
        QVERIFY(m_dir.isValid());
        // The PDF is built once here and reused by every test.
        m_pdf = PdfFixtures::makePdf({QSizeF(595, 842), QSizeF(595, 842)});
    }

    // Clearing the settings before each test keeps one test's language or choices from reaching
    // the next.
    void init() { test::clearSettings(); }

    void withoutAttachmentOpensThePicker()
    {
        // The document is never written to disk: extraction must stop before reading it, because
        // no attachment has been selected.
        auto harness = test::makeHarness();
        GoodNotesDocument document(m_dir.filePath(QStringLiteral("Sans.goodnotes")));
        harness.model->setDocuments({document});

        // With no selected attachment, the model asks which attachment to use for this document
        // instead of asking where to save.
        harness.model->extractBackgroundPDF(document);
        QVERIFY(harness.model->attachmentChoice());
        QCOMPARE(harness.model->attachmentChoice()->id, document.id);
        // No save request means the picker replaces the save panel rather than coming before it.
        QVERIFY(harness.panels->saveRequests.isEmpty());
    }

    // The proposed name drops only the text after the last dot and adds "-fond.pdf". The suffix
    // stays the same whatever the language.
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
        // German is set so that the panel's message and button text can be checked in a language
        // other than the default.
        harness.model->setLangue(Langue::allemand);
        // The path does not exist: the queue of answers is empty, so the save panel is cancelled
        // before anything is read.
        GoodNotesDocument document(QStringLiteral("/docs/") + fileName);
        document.selectedAttachmentPath = DocumentFixtures::backgroundPath;

        // Cancelled: nothing else happens.
        QVERIFY(harness.model->extractBackgroundPDF(document).isFinished());
        // Exactly one save request is made, with the options below compared field by field.
        QCOMPARE(harness.panels->saveRequests.size(), 1);
        SavePanelOptions expected;
        expected.allowedExtensions = {QStringLiteral("pdf")};
        expected.proposedName = proposed;
        expected.message = QStringLiteral("Wo soll das extrahierte Hintergrund-PDF gesichert werden?");
        expected.prompt = QStringLiteral("Extrahieren");
        QCOMPARE(harness.panels->saveRequests.constFirst(), expected);
        // The short wait lets any queued work run, so an alert or a reveal that came late would
        // still be caught.
        QTest::qWait(20);
        QVERIFY(!harness.model->alerte());
        QVERIFY(harness.workspace->revealed.isEmpty());
    }

    // Shown in the file manager, or else the user is told it was saved and where, as the
    // success it is.
    void writesTheBackgroundByteForByte_data()
    {
        QTest::addColumn<int>("langue");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message"); // "%1" stands for the saved file's path
        // In the "shown" row the reveal succeeds and no alert is expected, so the title and
        // message stay empty.
        QTest::newRow("shown") << int(Langue::francais) << true << QString() << QString();
        QTest::newRow("nothing shows it, in French")
            << int(Langue::francais) << false << "PDF de fond extrait"
            << QString::fromUtf8("Le PDF de fond de «\u00A0Cours.goodnotes\u00A0» a été enregistré. Aucun gestionnaire "
                                 "de fichiers n'a pu l'afficher\u00A0; il se trouve ici\u00A0:\n%1");
        QTest::newRow("nothing shows it, in German")
            << int(Langue::allemand) << false << "Hintergrund-PDF extrahiert"
            << QString::fromUtf8("Das Hintergrund-PDF von „Cours.goodnotes“ wurde gespeichert. Kein Dateimanager "
                                 "konnte es anzeigen; es liegt hier:\n%1");
    }

    void writesTheBackgroundByteForByte()
    {
        QFETCH(int, langue);
        QFETCH(bool, shown);
        QFETCH(QString, title);
        QFETCH(QString, message);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(Langue(langue));
        // With failReveals set, the recording workspace still notes the request but reports
        // failure. That makes the model fall back to a success alert that names the path.
        harness.workspace->failReveals = !shown;
        const QString path = m_dir.filePath(QStringLiteral("Cours.goodnotes"));
        QVERIFY(DocumentFixtures::write(path, m_pdf));
        QVERIFY(test::addAndAnalyse(model, {path}));
        // The document is taken from the model after analysis, so its selected attachment is the
        // one the model found.
        const GoodNotesDocument document = model.documents().constFirst();

        // A watch of the document is none of this operation's business.
        QTemporaryDir watchFolder;
        const QString copy = watchFolder.filePath(QStringLiteral("Cours-fond.pdf"));
        QVERIFY(test::writeBytes(copy, "older copy"));
        // The watch is given deleteLater as its deleter, so the object is destroyed from the event
        // loop rather than at once when the last pointer goes.
        const QSharedPointer<SurveillancePDF> watch(
            new SurveillancePDF(document.id, path, DocumentFixtures::backgroundPath, watchFolder.path(), copy,
                                QDateTime::currentDateTimeUtc(), 10),
            &QObject::deleteLater);
        // The watch's own copy file is filled with "older copy". After extraction, both the watch
        // entry and that file must be exactly as they were.
        model.setSurveillancesPDF({{document.id, watch}});

        // An existing file at the destination is replaced.
        const QString destination = m_dir.filePath(QStringLiteral("extrait.pdf"));
        // The old destination holds 100000 bytes, so any part of it left over would show in the
        // byte-for-byte comparison.
        QVERIFY(test::writeBytes(destination, QByteArray(100000, 'z')));
        harness.panels->saveAnswers.enqueue(destination);
        // The archive is read before the extraction, so the document can be shown to be left byte
        // for byte as it was.
        const QByteArray archived = test::readBytes(path);

        QFuture<void> done = model.extractBackgroundPDF(document);
        QTRY_VERIFY(done.isFinished());
        QCOMPARE(test::readBytes(destination), m_pdf);
        // The reveal is requested in both the "shown" and the "failed" rows. Only the alert tells
        // them apart.
        QCOMPARE(harness.workspace->revealed, (QList<QStringList>{{destination}}));
        if (shown) {
            QVERIFY(!model.alerte());
        } else {
            QVERIFY(model.alerte());
            QCOMPARE(model.alerte()->genre, GenreDialogue::succes);
            QCOMPARE(model.alerte()->titre, title);
            QCOMPARE(model.alerte()->message, message.arg(destination));
            // A success alert here offers no action button, only the message.
            QVERIFY(!model.alerte()->libelleAction);
        }
        QCOMPARE(test::readBytes(path), archived);
        QCOMPARE(model.surveillancesPDF().value(document.id), watch);
        QCOMPARE(test::readBytes(copy), QByteArray("older copy"));
    }

    // The file written is the one the panel returned, under exactly that name; the document's
    // own path is refused rather than turned into another name.
    void theChosenNameIsWritten_data()
    {
        QTest::addColumn<QString>("typed"); // "=" stands for the document's own path
        QTest::addColumn<QString>("written"); // empty: refused
        QTest::newRow("the document's own path") << QStringLiteral("=") << QString();
        QTest::newRow("no extension") << QStringLiteral("Extrait") << QStringLiteral("Extrait");
        QTest::newRow("another extension") << QStringLiteral("Extrait.txt") << QStringLiteral("Extrait.txt");
        QTest::newRow("capitals kept") << QStringLiteral("Extrait.PDF") << QStringLiteral("Extrait.PDF");
    }

    void theChosenNameIsWritten()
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
        // The stub panel returns this path exactly, so whatever is written shows what the model
        // does with a name, without any dialog changing it.
        harness.panels->saveAnswers.enqueue(typed == QStringLiteral("=") ? path : folder + QLatin1Char('/') + typed);

        QFuture<void> done = model.extractBackgroundPDF(model.documents().constFirst());
        QTRY_VERIFY(done.isFinished());
        QCOMPARE(test::readBytes(path), archived);
        // The refused row must leave no alert-free success, no reveal, and nothing beside the
        // document, not even a temporary file.
        if (written.isEmpty()) {
            QVERIFY(model.alerte());
            QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
            QVERIFY(harness.workspace->revealed.isEmpty());
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                     QStringList{QStringLiteral("Cours.goodnotes")});
            return;
        }
        QVERIFY(!model.alerte());
        const QString destination = folder + QLatin1Char('/') + written;
        QCOMPARE(test::readBytes(destination), m_pdf);
        QCOMPARE(harness.workspace->revealed, (QList<QStringList>{{destination}}));
        // The listing holds just the document and the chosen name. The model adds no ".pdf" and
        // leaves no temporary file behind.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name),
                 (QStringList{QStringLiteral("Cours.goodnotes"), written}));
    }

    // Where the platform theme has file panels of its own (GTK's under GNOME), a plain Qt file
    // dialog shows the desktop's: the runs of the panel tests under such a theme mean something
    // only when that holds.
    void theDesktopThemeHasPanelsOfItsOwn()
    {
        // Without a requested platform theme, the plain Qt dialog would be used anyway, so there
        // is nothing to check.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME"))
            QSKIP("no desktop platform theme asked for");
        QFileDialog plain;
        plain.setAcceptMode(QFileDialog::AcceptSave);
        plain.open();
        // Only Qt's own widget dialog has a child named "fileNameEdit". When none is found, the
        // open dialog is the desktop's.
        const bool desktops = !plain.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The dialog is rejected straight away, since it was opened only to find out which kind it
        // is.
        plain.reject();
        QVERIFY2(desktops, "the platform theme shows no file panel of its own here");
    }

    // With the save panel the application shows: the name is typed into it and its question about
    // replacing a file answered, as a user would. A file that was there is replaced only when
    // the question named it and was answered yes.
    void onlyAConfirmedFileIsReplaced_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<bool>("replace"); // the answer to a question, when one comes
        QTest::addColumn<QString>("asked"); // the file the question names; empty: no question
        QTest::addColumn<QString>("written"); // empty: nothing written
        // "Rapport.2024" counts as having a suffix: it is written as typed, nothing is asked, and
        // the existing "Rapport.2024.pdf" is left alone.
        QTest::newRow("dotted name beside its PDF")
            << QStringLiteral("Rapport.2024") << QStringList{QStringLiteral("Rapport.2024.pdf")} << true << QString()
            << QStringLiteral("Rapport.2024");
        // The question names the typed "Notes.txt", and only that file is replaced.
        // "Notes.txt.pdf" keeps its bytes.
        QTest::newRow("another suffix, replaced once confirmed")
            << QStringLiteral("Notes.txt") << QStringList{QStringLiteral("Notes.txt"), QStringLiteral("Notes.txt.pdf")}
            << true << QStringLiteral("Notes.txt") << QStringLiteral("Notes.txt");
        QTest::newRow("another suffix, kept when refused")
            << QStringLiteral("Notes.txt") << QStringList{QStringLiteral("Notes.txt"), QStringLiteral("Notes.txt.pdf")}
            << false << QStringLiteral("Notes.txt") << QString();
        // A name that ends in a dot is written as typed, and the file with ".pdf" added after it
        // is left alone.
        QTest::newRow("trailing dot") << QStringLiteral("trailingdot.")
                                      << QStringList{QStringLiteral("trailingdot..pdf")} << true << QString()
                                      << QStringLiteral("trailingdot.");
        // A name with no suffix gets ".pdf", so the question concerns "Extrait.pdf", while the
        // plain "Extrait" keeps its bytes.
        QTest::newRow("no suffix: the PDF one is asked about")
            << QStringLiteral("Extrait") << QStringList{QStringLiteral("Extrait"), QStringLiteral("Extrait.pdf")}
            << true << QStringLiteral("Extrait.pdf") << QStringLiteral("Extrait.pdf");
        // When nothing is there, the ".pdf" name is written without any question.
        QTest::newRow("no suffix, nothing there") << QStringLiteral("Extrait") << QStringList() << true << QString()
                                                  << QStringLiteral("Extrait.pdf");
    }

    void onlyAConfirmedFileIsReplaced()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, present);
        QFETCH(bool, replace);
        QFETCH(QString, asked);
        QFETCH(QString, written);

        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(path, m_pdf));
        QHash<QString, QByteArray> before;
        for (const QString& name : present) {
            before.insert(name, "kept: " + name.toUtf8());
            QVERIFY(test::writeBytes(folder + QLatin1Char('/') + name, before.value(name)));
        }

        // The real system panels are used instead of the stub, so the name typed, the suffix added
        // and the replace question all come from the dialog the application shows.
        AppModel::Services services;
        services.filePanels = std::make_unique<SystemFilePanels>();
        auto workspace = std::make_unique<test::RecordingWorkspace>();
        test::RecordingWorkspace* revealed = workspace.get();
        services.workspace = std::move(workspace);
        services.updater = new Updater(QUrl());
        AppModel model(std::move(services));
        // The model is built by hand here, not by the harness, so the reveals are read through the
        // pointer kept before the workspace was moved into the services.
        QVERIFY(test::addAndAnalyse(model, {path}));

        // The panel is modal: it is driven from timers while the model waits for it.
        QStringList questions;
        bool typedIn = false;
        bool desktopPanel = false;
        // The timer checks the active modal widget every 20 ms: a message box is answered, and a
        // file dialog is filled in once.
        QTimer driver;
        driver.setInterval(20);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            // The text of each question is recorded before it is answered, so the test can check
            // which file the question named.
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                questions.append(box->text());
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                return;
            }
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog)
                return;
            // Qt's own dialog is the only one with an editable "fileNameEdit" child.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name) {
                // The desktop's own panel, which nothing here can type into.
                desktopPanel = true;
                dialog->reject();
                return;
            }
            // A second visit means the dialog is still open after a question was answered no, so
            // it is rejected the way a user giving up would close it.
            if (typedIn) {
                // Still open after a question answered no: the user gives up.
                dialog->reject();
                return;
            }
            typedIn = true;
            // The folder is set before typing, so the typed name is relative to the test's folder.
            dialog->setDirectory(folder);
            name->clear();
            // keyClicks types the name character by character, as a user would.
            QTest::keyClicks(name, typed);
            // From a later event: the question then asked is modal too, and a timer never
            // fires again inside its own call.
            QMetaObject::invokeMethod(name, [name] { QTest::keyClick(name, Qt::Key_Return); }, Qt::QueuedConnection);
        });
        driver.start();

        // extractBackgroundPDF opens the modal panel. The timer drives it while QTRY_VERIFY waits
        // for the future.
        QFuture<void> done = model.extractBackgroundPDF(model.documents().constFirst());
        QTRY_VERIFY(done.isFinished());
        driver.stop();
        // A desktop panel would be rejected without being filled in, and then none of this row's
        // checks would mean anything.
        QVERIFY(!desktopPanel);
        QVERIFY(typedIn);
        QVERIFY(!model.alerte());

        // No expected question means none may come; otherwise exactly one must come, and it must
        // mention the expected file.
        if (asked.isEmpty()) {
            QCOMPARE(questions, QStringList());
        } else {
            QCOMPARE(questions.size(), 1);
            QVERIFY2(questions.constFirst().contains(asked), qPrintable(questions.constFirst()));
        }
        // Every file that was there and is not the written one must keep its "kept: " bytes.
        for (const QString& name : present) {
            if (name != written)
                QCOMPARE(test::readBytes(folder + QLatin1Char('/') + name), before.value(name));
        }
        // The expected listing is what was there plus the document, and the written name only if
        // it is new, so no temporary file may remain.
        QStringList expected = present;
        expected.append(QStringLiteral("Cours.goodnotes"));
        if (written.isEmpty()) {
            QVERIFY(revealed->revealed.isEmpty());
        } else {
            QCOMPARE(test::readBytes(folder + QLatin1Char('/') + written), m_pdf);
            QCOMPARE(revealed->revealed, (QList<QStringList>{{folder + QLatin1Char('/') + written}}));
            if (!expected.contains(written))
                expected.append(written);
        }
        expected.sort();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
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
        // `target` is the file the link leads to, either the document or its backup.
        const QString target = backup ? backupPath : path;
        const QByteArray before = test::readBytes(target);
        // The name ends in ".pdf", so the refusal must come from where the link leads and not from
        // the name.
        const QString link = folder + QStringLiteral("/lien.pdf");
        // QFile::link makes a symbolic link, and ::link a hard link, which is a second name for
        // the same inode.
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
        // The link itself is left as it was: a symbolic link stays one, and a hard link stays a
        // plain file.
        QCOMPARE(QFileInfo(link).isSymLink(), symbolic);
        QVERIFY(harness.workspace->revealed.isEmpty());
        // Three files before and three after: no temporary file is left beside them, and none is
        // removed.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
    }

    // How the destination is written, by what is there: a link is written through and stays a
    // link, a file with other names or in a folder nobody may add to is written in place, and a
    // replaced file's bytes are never open to more people than before, not even for a moment.
    void theDestinationKeepsWhatItIs_data()
    {
        // The rows differ only in what already stands at the destination: a mode-0600 file, a file
        // in a folder that cannot be written, a file with a second name, a symbolic link to a
        // file, or a symbolic link to a file that does not exist yet.
        QTest::addColumn<QString>("kind");
        QTest::newRow("a private file") << QStringLiteral("private");
        QTest::newRow("a file in a folder that cannot be written") << QStringLiteral("folder");
        QTest::newRow("a file with another name") << QStringLiteral("hard link");
        QTest::newRow("a link to a file") << QStringLiteral("link");
        QTest::newRow("a link to nothing yet") << QStringLiteral("dangling link");
    }

    void theDestinationKeepsWhatItIs()
    {
        QFETCH(QString, kind);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString files = folder + QStringLiteral("/fichiers");
        QVERIFY(QDir().mkpath(files));
        const QString path = folder + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(path, m_pdf));
        QVERIFY(test::addAndAnalyse(model, {path}));

        const QString file = files + QStringLiteral("/extrait.pdf");
        const QString other = files + QStringLiteral("/autre-nom.pdf");
        const QString link = folder + QStringLiteral("/lien.pdf");
        // The destination is the file itself, unless a link row below replaces it with the link.
        QString destination = file;
        // In the "dangling link" row there is no file yet, so the link leads to nothing until the
        // extraction writes it.
        if (kind != QStringLiteral("dangling link"))
            QVERIFY(test::writeBytes(file, QByteArray(300, 'z')));
        if (kind == QStringLiteral("private"))
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0600), 0);
        if (kind == QStringLiteral("hard link"))
            QCOMPARE(::link(QFile::encodeName(file).constData(), QFile::encodeName(other).constData()), 0);
        // The link is relative and lies one folder up from the files, so it resolves only through
        // "fichiers" and outside the folder being watched.
        if (kind.contains(QStringLiteral("link")) && kind != QStringLiteral("hard link")) {
            QVERIFY(QFile::link(QStringLiteral("fichiers/extrait.pdf"), link));
            destination = link;
        }
        struct stat before;
        // `existed` is false only for the "dangling link" row. The mode and owner are compared
        // only when a file was there before.
        const bool existed = ::stat(QFile::encodeName(file).constData(), &before) == 0;
        // `locked` stays alive to the end of the test, so the folder stays unwritable for as long
        // as the extraction runs.
        test::Unwritable locked;
        // The unwritable folder means no temporary file can be made beside the destination, so the
        // destination must be written where it stands.
        if (kind == QStringLiteral("folder") && !locked.make(files))
            QSKIP("no way to make a folder unwritable here");

        // Every change of a file's mode in the folder, the temporary file's included.
        const int events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(events >= 0);
        const auto closeEvents = qScopeGuard([events] { ::close(events); });
        // IN_ATTRIB reports mode and owner changes of any file in the folder, a temporary file
        // included. IN_CREATE events are queued too, but the loop below skips them.
        QVERIFY(::inotify_add_watch(events, QFile::encodeName(files).constData(), IN_ATTRIB | IN_CREATE) >= 0);

        // For the link rows the panel answers with the link, so the reveal must name the link and
        // not its target.
        harness.panels->saveAnswers.enqueue(destination);
        QFuture<void> done = model.extractBackgroundPDF(model.documents().constFirst());
        QTRY_VERIFY(done.isFinished());
        QVERIFY2(!model.alerte(), qPrintable(model.alerte() ? model.alerte()->message : QString()));
        QCOMPARE(test::readBytes(file), m_pdf);
        QCOMPARE(harness.workspace->revealed, (QList<QStringList>{{destination}}));

        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
        // The replaced file keeps its permission bits and its owner, whether it was written in
        // place or through a new file.
        if (existed) {
            QCOMPARE(after.st_mode & 07777, before.st_mode & 07777);
            QCOMPARE(after.st_uid, before.st_uid);
        }
        // In these two rows the file keeps its inode: it was written in place and not swapped for
        // a new file.
        if (kind == QStringLiteral("folder") || kind == QStringLiteral("hard link"))
            QCOMPARE(after.st_ino, before.st_ino);
        if (kind == QStringLiteral("hard link")) {
            QCOMPARE(test::readBytes(other), m_pdf);
            // Both names show the new bytes, and the link count of 2 shows neither name was split
            // off.
            QCOMPARE(after.st_nlink, nlink_t(2));
        }
        if (destination == link)
            QVERIFY(QFileInfo(link).isSymLink());

        // The buffer is aligned for inotify_event, because the events are read from it in place.
        char buffer[4096] __attribute__((aligned(alignof(struct inotify_event))));
        QStringList changedModes;
        // Reads go on until the non-blocking read returns nothing more. Each read may hold several
        // events.
        for (ssize_t length; (length = ::read(events, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + length;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(at);
                // Only attribute changes that name a file count; IN_CREATE events and events for
                // the folder itself are skipped.
                if ((event->mask & IN_ATTRIB) && event->len > 0)
                    changedModes.append(QFile::decodeName(event->name));
                // Each event is its fixed header followed by `len` bytes of name, padding
                // included.
                at += sizeof(struct inotify_event) + event->len;
            }
        }
        // An empty list means no file in the folder had its mode or owner changed at any moment.
        QCOMPARE(changedModes, QStringList());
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
        // The PDF must be larger than the 200-byte limit set below, or the write would not fail.
        QVERIFY(m_pdf.size() > 200);
        harness.panels->saveAnswers.enqueue(destination);

        struct rlimit limit;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
        // `before` keeps the original limits, so they can be put back. Only the soft limit is
        // lowered to 200 bytes.
        const struct rlimit before = limit;
        limit.rlim_cur = 200;
        // The guard puts the limit and the signal back even if a check returns early. Ignoring
        // SIGXFSZ makes a write past the limit fail with EFBIG instead of ending the process.
        const auto restoreLimit = qScopeGuard([&] {
            ::setrlimit(RLIMIT_FSIZE, &before);
            ::signal(SIGXFSZ, SIG_DFL);
        });
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit applies to the whole process, including the thread that writes for the model.
        // It is lifted again as soon as the future is done, before anything else is written.
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        QFuture<void> done = model.extractBackgroundPDF(model.documents().constFirst());
        QTRY_VERIFY(done.isFinished());
        ::setrlimit(RLIMIT_FSIZE, &before);

        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
        // The message is the one FileError gives for EFBIG, so the system's error reaches the user
        // unchanged.
        QCOMPARE(model.alerte()->message, FileServices::FileError::fromErrno(EFBIG).description());
        QCOMPARE(test::readBytes(destination), previous);
        // Only the two original files remain: the partial output was removed, and the old
        // destination kept its 100 bytes.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList({QStringLiteral("Cours.goodnotes"), QStringLiteral("extrait.pdf")}));
        QVERIFY(harness.workspace->revealed.isEmpty());
    }

    // A file with another name is written in place. When the disk is full, the file is left as
    // it was under both names: where the filesystem reserves the room first, nothing of it is
    // touched; where it cannot, the bytes written over are put back.
    void aFullDiskLeavesAFileWithOtherNamesAsItWas_data()
    {
        QTest::addColumn<QString>("filesystem");
        QTest::addColumn<bool>("full");
        QTest::newRow("room reserved, full") << QStringLiteral("tmpfs") << true;
        QTest::newRow("room reserved, enough room") << QStringLiteral("tmpfs") << false;
        QTest::newRow("nothing reserved, full") << QStringLiteral("ext2") << true;
        QTest::newRow("nothing reserved, enough room") << QStringLiteral("ext2") << false;
    }

    void aFullDiskLeavesAFileWithOtherNamesAsItWas()
    {
        QFETCH(QString, filesystem);
        QFETCH(bool, full);
        QString why;
        // An empty folder means no mount was possible, and the reason becomes the message of the
        // skip.
        const QString folder = mountSmall(filesystem, &why);
        if (folder.isEmpty())
            QSKIP(qPrintable(why));
        // MNT_DETACH unmounts even if something still holds the filesystem open, and the guard
        // runs on every return, skips included.
        const auto unmount = qScopeGuard([folder] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });

        const QString old = folder + QStringLiteral("/old.pdf");
        const QString other = folder + QStringLiteral("/other.pdf");
        // The old file's 100 KiB of random bytes make any partial overwrite or faulty restore
        // visible under either name.
        const QByteArray previous = randomBytes(100 * 1024);
        QVERIFY(test::writeBytes(old, previous));
        // The second name makes the file one that must be written in place, because a new file
        // swapped in would split the two names.
        QCOMPARE(::link(QFile::encodeName(old).constData(), QFile::encodeName(other).constData()), 0);
        {
            // Whether this filesystem reserves room, as the row says.
            const int probe = ::open(QFile::encodeName(folder + QStringLiteral("/probe")).constData(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            QVERIFY(probe >= 0);
            // fallocate succeeding shows that this filesystem reserves room up front. tmpfs
            // supports it, while ext2 reports that it does not.
            const bool reserves = ::fallocate(probe, 0, 0, 4096) == 0;
            ::close(probe);
            QCOMPARE(::unlink(QFile::encodeName(folder + QStringLiteral("/probe")).constData()), 0);
            // A row is only meaningful on a filesystem that behaves as its name says, so any
            // mismatch skips the row.
            if (reserves != (filesystem == QStringLiteral("tmpfs")))
                QSKIP("the filesystem here does not behave as the row needs");
        }
        // Leaving 48 KiB free: growing the 100 KiB file to the 200 KiB background needs about 100
        // KiB more than that, so the write must run out of room.
        if (full)
            QVERIFY(leaveFree(folder, 48 * 1024));
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(old).constData(), &before), 0);

        // The background is the PDF padded with random bytes to 200 KiB, twice the old file, so
        // replacing it in place needs extra space.
        const QByteArray background = m_pdf + randomBytes(200 * 1024 - m_pdf.size());
        // The document lives in the shared temporary folder and not on the small filesystem, so
        // reading it takes none of the room left there.
        const QString path = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".goodnotes"));
        QVERIFY(DocumentFixtures::write(path, background));
        GoodNotesDocument document(path);
        document.selectedAttachmentPath = DocumentFixtures::backgroundPath;
        auto harness = test::makeHarness();
        // The panel answers with the first name of the file that has two names.
        harness.panels->saveAnswers.enqueue(old);
        QFuture<void> done = harness.model->extractBackgroundPDF(document);
        QTRY_VERIFY(done.isFinished());

        // When full, both names keep the old random bytes. Otherwise both hold the new background.
        const QByteArray expected = full ? previous : background;
        QCOMPARE(test::readBytes(old), expected);
        QCOMPARE(test::readBytes(other), expected);
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(old).constData(), &after), 0);
        // The same inode and a link count of 2 show the write was made in place under both names.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_nlink, nlink_t(2));
        QStringList names{QStringLiteral("old.pdf"), QStringLiteral("other.pdf")};
        // The filler from leaveFree stays, so it is expected in the full rows. Apart from it,
        // nothing new may be there.
        if (full)
            names.append(QStringLiteral("filler"));
        names.sort();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), names);
        // The full rows report the ENOSPC error and reveal nothing; the rows with enough room
        // report no alert and reveal the old name.
        if (full) {
            QVERIFY(harness.model->alerte());
            QCOMPARE(harness.model->alerte()->message, FileServices::FileError::fromErrno(ENOSPC).description());
            QVERIFY(harness.workspace->revealed.isEmpty());
        } else {
            QVERIFY2(!harness.model->alerte(),
                     qPrintable(harness.model->alerte() ? harness.model->alerte()->message : QString()));
            QCOMPARE(harness.workspace->revealed, (QList<QStringList>{{old}}));
        }
    }

    // A file the user may not write is not replaced, whatever the folder allows: the refusal
    // is the system's, as a plain write would meet it.
    void aFileTheUserCannotWriteIsRefused_data()
    {
        QTest::addColumn<bool>("ownFile");
        QTest::addColumn<int>("links");
        QTest::newRow("read-only file of the user") << true << 1;
        QTest::newRow("read-only file with another name") << true << 2;
        QTest::newRow("another user's file") << false << 1;
    }

    void aFileTheUserCannotWriteIsRefused()
    {
        QFETCH(bool, ownFile);
        QFETCH(int, links);
        // Root writes whatever the mode says: the write is then made as another user, by the
        // thread that makes it (the model's, this one).
        const bool root = ::geteuid() == 0;
        // The user "nobody" is needed only when running as root.
        const struct passwd* nobody = ::getpwnam("nobody");
        if (root && !nobody)
            QSKIP("no unprivileged user to write as");
        if (!root && !ownFile)
            QSKIP("no file of another user can be made here");
        // As root, the files and folder are given to "nobody", and the write is made as "nobody".
        // Otherwise the current user owns them.
        const uid_t user = root ? nobody->pw_uid : ::geteuid();
        const gid_t group = root ? nobody->pw_gid : ::getegid();

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        // 0755 on the scratch folder lets "nobody" reach the files inside it.
        QCOMPARE(::chmod(QFile::encodeName(scratch.path()).constData(), 0755), 0);
        const QString folder = scratch.filePath(QStringLiteral("dossier"));
        QVERIFY(QDir().mkpath(folder));
        // The folder belongs to the writing user, so the folder itself would allow a new file. The
        // refusal must then come from the file.
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), user, group), 0);
        const QString file = folder + QStringLiteral("/extrait.pdf");
        const QByteArray previous("kept as it was");
        QVERIFY(test::writeBytes(file, previous));
        // In the "another user's" row, the file stays owned by root with mode 0644, and the check
        // confirms the writing user is not its owner.
        if (ownFile)
            QCOMPARE(::chown(QFile::encodeName(file).constData(), user, group), 0);
        else
            QVERIFY(::geteuid() != user);
        // Mode 0444 makes the user's own file read-only. Mode 0644 leaves another user's file
        // writable only by its owner.
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), ownFile ? 0444 : 0644), 0);
        // The second name makes the file one that would otherwise be written in place.
        if (links > 1)
            QCOMPARE(::link(QFile::encodeName(file).constData(),
                            QFile::encodeName(folder + QStringLiteral("/autre.pdf")).constData()), 0);
        struct stat before;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &before), 0);

        const QString path = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".goodnotes"));
        QVERIFY(DocumentFixtures::write(path, m_pdf));
        GoodNotesDocument document(path);
        document.selectedAttachmentPath = DocumentFixtures::backgroundPath;
        auto harness = test::makeHarness();
        harness.panels->saveAnswers.enqueue(file);
        // setfsuid changes only the calling thread's filesystem user and returns the one it had
        // before. This thread must therefore be the one that writes.
        const int previousUser = root ? ::setfsuid(user) : 0;
        auto restoreUser = qScopeGuard([&] {
            if (root)
                ::setfsuid(uid_t(previousUser));
        });
        QFuture<void> done = harness.model->extractBackgroundPDF(document);
        QTRY_VERIFY(done.isFinished());
        if (root)
            ::setfsuid(uid_t(previousUser));
        // The user is put back by hand before the checks, so the files can be read with the
        // original rights, and the guard is then dismissed. The guard still covers an early return
        // from QTRY_VERIFY.
        restoreUser.dismiss();

        QVERIFY(harness.model->alerte());
        QCOMPARE(harness.model->alerte()->genre, GenreDialogue::erreur);
        // EACCES is what a plain write would meet, and its FileError text is the message shown.
        QCOMPARE(harness.model->alerte()->message, FileServices::FileError::fromErrno(EACCES).description());
        QVERIFY(harness.workspace->revealed.isEmpty());
        QCOMPARE(test::readBytes(file), previous);
        struct stat after;
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        // The entry count equal to `links` shows no temporary file was left in the folder.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), links);
    }

    // Any name the filesystem takes can be written, however long: the temporary name beside
    // it stays within the limit too.
    void longNamesAreWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("existing");
        // 247 letters and ".pdf" make 251 bytes; 251 and ".pdf" make 255, the largest name most
        // Linux filesystems accept.
        QTest::newRow("251 bytes of letters") << QString(247, QLatin1Char('a')) + QStringLiteral(".pdf") << false;
        QTest::newRow("255 bytes of letters, replacing a file")
            << QString(251, QLatin1Char('b')) + QStringLiteral(".pdf") << true;
        // Each U+6587 takes 3 bytes in UTF-8: 82 × 3 + 4 = 250 bytes, and 1 + 83 × 3 + 4 = 254
        // bytes.
        QTest::newRow("82 CJK characters") << QString(82, QChar(0x6587)) + QStringLiteral(".pdf") << false;
        QTest::newRow("83 CJK characters and a letter, replacing a file")
            << QStringLiteral("x") + QString(83, QChar(0x6587)) + QStringLiteral(".pdf") << true;
    }

    void longNamesAreWritten()
    {
        QFETCH(QString, name);
        QFETCH(bool, existing);
        // The check guards the rows against a file-name encoding that is not UTF-8, under which
        // the byte counts above would not hold.
        QVERIFY(QFile::encodeName(name).size() <= 255);
        const QString folder = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
        QVERIFY(QDir().mkpath(folder));
        const QString destination = folder + QLatin1Char('/') + name;
        if (existing)
            QVERIFY(test::writeBytes(destination, "older"));
        const QString path = m_dir.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".goodnotes"));
        QVERIFY(DocumentFixtures::write(path, m_pdf));
        GoodNotesDocument document(path);
        document.selectedAttachmentPath = DocumentFixtures::backgroundPath;
        auto harness = test::makeHarness();
        harness.panels->saveAnswers.enqueue(destination);

        QFuture<void> done = harness.model->extractBackgroundPDF(document);
        QTRY_VERIFY(done.isFinished());
        QVERIFY2(!harness.model->alerte(),
                 qPrintable(harness.model->alerte() ? harness.model->alerte()->message : QString()));
        QCOMPARE(test::readBytes(destination), m_pdf);
        // The folder holds only the name: any temporary name made beside it was short enough to
        // create and was removed.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{name});
        QCOMPARE(harness.workspace->revealed, (QList<QStringList>{{destination}}));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        // A missing entry and a file that is not a zip archive both give the same "could not be
        // read" message.
        QTest::newRow("entry missing") << QStringLiteral("entry")
                                       << QStringLiteral("Le PDF de fond de «\u00A0Cours.goodnotes\u00A0» n'a pas pu être lu.");
        QTest::newRow("not an archive") << QStringLiteral("archive")
                                        << QStringLiteral("Le PDF de fond de «\u00A0Cours.goodnotes\u00A0» n'a pas pu être lu.");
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
        // The "archive" row writes plain bytes in place of a document, so opening it as an archive
        // fails.
        QVERIFY(failure == QStringLiteral("archive") ? test::writeBytes(path, "not a zip archive")
                                                 : DocumentFixtures::write(path, m_pdf));
        GoodNotesDocument document(path);
        // Only the "entry" row points at an attachment that the archive does not hold.
        document.selectedAttachmentPath =
            failure == QStringLiteral("entry") ? QStringLiteral("attachments/absent") : DocumentFixtures::backgroundPath;
        // The "destination" row aims into a folder that does not exist, so the write meets ENOENT.
        const QString destination = failure == QStringLiteral("destination") ? folder + QStringLiteral("/missing/x.pdf")
                                                                           : folder + QStringLiteral("/x.pdf");
        harness.panels->saveAnswers.enqueue(destination);

        QFuture<void> done = harness.model->extractBackgroundPDF(document);
        QTRY_VERIFY(done.isFinished());
        QVERIFY(harness.model->alerte());
        QCOMPARE(harness.model->alerte()->genre, GenreDialogue::erreur);
        // With the settings cleared by init, the title and messages expected are in French.
        QCOMPARE(harness.model->alerte()->titre, QStringLiteral("Extraction impossible"));
        QCOMPARE(harness.model->alerte()->message, message);
        QVERIFY(harness.workspace->revealed.isEmpty());
        // No row may leave anything at the destination, whatever stage failed.
        QVERIFY(!QFileInfo::exists(destination));
    }
};

int main(int argc, char** argv)
{
    // Before anything can start a thread: a process that shares its filesystem context with
    // threads cannot leave its mount namespace.
    const QString refused = Mounts::enterPrivateNamespace();
    QApplication app(argc, argv);
    // A fixed 96 DPI keeps measurements that depend on the screen the same on every machine
    // running the tests.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // The test object carries the refusal reason, so the mount tests can skip with it.
    TestExtract test(refused);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_extract.moc"
