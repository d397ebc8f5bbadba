#include "Immutable.h"
#include "palimor/ApercuFinder.h"
#include "palimor/BackupManager.h"
#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"
#include "palimor/ReplacementService.h"

#include "../src/ReplacementHooks.h"

#include "ApercuSupport.h"
#include "DocumentFixtures.h"
#include "PdfFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <zip.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

using namespace palimor;
using ReplacementHooks::Point;

using palimor::TestSupport::runningAsRoot;
using palimor::TestSupport::setImmutable;

namespace {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

mode_t modeOf(const QString& path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}



// The error a write into an unwritable item meets: permission bits for a user, the immutable
// flag for root.
int deniedError()
{
    return runningAsRoot() ? EPERM : EACCES;
}

// Whether another process could take the file's lock at this moment.
bool othersMayLock(const QString& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// Whether the user can run the program at `path`, which every folder above it must let that
// user pass through.
bool runnableBy(uid_t user, gid_t group, const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 || ::setresuid(user, user, user) != 0)
            ::_exit(2);
        ::_exit(::access(encoded.constData(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The access list of a file, as getfacl writes it (without its header); nothing when the tools
// or the filesystem do not offer lists.
std::optional<QString> accessListOf(const QString& path)
{
    QProcess getfacl;
    getfacl.start(QStringLiteral("getfacl"), {QStringLiteral("--omit-header"), QStringLiteral("--numeric"),
                                              QStringLiteral("--"), path});
    if (!getfacl.waitForFinished(60000) || getfacl.exitStatus() != QProcess::NormalExit || getfacl.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(getfacl.readAllStandardOutput());
}

bool setAccessList(const QString& path, const QString& entries)
{
    QProcess setfacl;
    setfacl.start(QStringLiteral("setfacl"), {QStringLiteral("-m"), entries, QStringLiteral("--"), path});
    return setfacl.waitForFinished(60000) && setfacl.exitStatus() == QProcess::NormalExit && setfacl.exitCode() == 0;
}

QString systemText(int error)
{
    return FileServices::FileError::fromErrno(error).description();
}

// The text the ZIP writer gives for a write that failed with `error`.
QString zipWriteErrorText(int error)
{
    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_error_set(&zipError, ZIP_ER_WRITE, error);
    const QString text = QString::fromLocal8Bit(zip_error_strerror(&zipError));
    zip_error_fini(&zipError);
    return text;
}

// Points every descriptor this process holds on the archive being written (or on a temporary
// file "archive.XXXXXX" beside it) at /dev/full, so that the writes still to come fail with
// ENOSPC as on a full disk. False when none was found.
bool fillDiskUnder(const QString& archive)
{
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0)
        return false;
    bool redirected = false;
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString& name : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(descriptors.filePath(name)).symLinkTarget();
        if ((target == archive || target.startsWith(archive + QLatin1Char('.'))) && ::dup2(full, name.toInt()) >= 0)
            redirected = true;
    }
    ::close(full);
    return redirected;
}

enum Fault {
    readOnlyDocument,
    readOnlyFolder,
    temporaryFolderUnavailable,
    notAnArchive,
    targetMissing,
    wrongPageCount,
    incompleteBackup,
    swapIntoReadOnlyFolder,
    swapWithoutRebuiltArchive,
};

} // namespace

Q_DECLARE_METATYPE(Fault)

class TestReplacement : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_tmp; // TMPDIR of this test: must be empty again after every test
    QString m_dir;
    QString m_doc;
    QByteArray m_original;
    QByteArray m_newPdf;
    QStringList m_unwritable;
    int m_counter = 0;

    // False when this process cannot make the item unwritable.
    bool makeUnwritable(const QString& path)
    {
        if (runningAsRoot()) {
            if (!setImmutable(path, true))
                return false;
        } else if (::chmod(QFile::encodeName(path).constData(), modeOf(path) & ~0222) != 0) {
            return false;
        }
        m_unwritable.append(path);
        return true;
    }

    QStringList backupsBeside() const
    {
        QStringList names;
        for (const BackupInfo& info : BackupManager::existingBackups(m_doc))
            names.append(info.nom());
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_tmp = m_root.filePath("tmp");
        QVERIFY(QDir().mkpath(m_tmp));
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
        m_newPdf = PdfFixtures::makeBlankPdf({{612, 792}, {612, 792}});
    }

    void init()
    {
        m_dir = m_root.filePath(QStringLiteral("case-%1").arg(++m_counter));
        QVERIFY(QDir().mkpath(m_dir));
        m_doc = m_dir + "/Cours.goodnotes";
        QVERIFY(DocumentFixtures::write(m_doc, PdfFixtures::makeBlankPdf({{595, 842}, {595, 842}}), 20000));
        QVERIFY(::chmod(QFile::encodeName(m_doc).constData(), 0640) == 0);
        m_original = readBytes(m_doc);
    }

    void cleanup()
    {
        ReplacementHooks::setHook({});
        for (const QString& path : std::as_const(m_unwritable)) {
            if (runningAsRoot())
                setImmutable(path, false);
            else
                ::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0700 : 0600);
        }
        m_unwritable.clear();
        // The temporary folder is gone on every path.
        QCOMPARE(QDir(m_tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        for (const QString& name : QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            QVERIFY2(!name.startsWith(".palimor-"), qPrintable(name));
    }

    void replaceTwice()
    {
        const QUuid id = QUuid::createUuid();
        const ReplacementResult first =
            ReplacementService::replace(id, m_doc, DocumentFixtures::backgroundPath, m_newPdf, 2);
        QVERIFY2(first.estSucces(), qPrintable(first.messageErreur().value_or(QString())));
        QCOMPARE(first.id, id);
        QCOMPARE(first.documentURL, m_doc);
        QCOMPARE(first.outcome.sauvegarde(), m_dir + "/Cours.backup.goodnotes");
        QCOMPARE(readBytes(first.outcome.sauvegarde()), m_original);
        QCOMPARE(GoodNotesArchive::data(DocumentFixtures::backgroundPath, m_doc), m_newPdf);
        QCOMPARE(modeOf(m_doc), mode_t(0640));

        // Every other entry comes through unchanged.
        const auto before = GoodNotesArchive::entryDigests(first.outcome.sauvegarde());
        const auto after = GoodNotesArchive::entryDigests(m_doc);
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i].path, before[i].path);
            if (after[i].path != DocumentFixtures::backgroundPath)
                QCOMPARE(after[i].digest, before[i].digest);
        }

        const QByteArray firstResult = readBytes(m_doc);
        const QByteArray threePages = PdfFixtures::makeBlankPdf({{612, 792}, {612, 792}, {612, 792}});
        const ReplacementResult second =
            ReplacementService::replace(id, m_doc, DocumentFixtures::backgroundPath, threePages, 3);
        QVERIFY2(second.estSucces(), qPrintable(second.messageErreur().value_or(QString())));
        QCOMPARE(second.outcome.sauvegarde(), m_dir + "/Cours.backup-2.goodnotes");
        QCOMPARE(readBytes(second.outcome.sauvegarde()), firstResult);
        QCOMPARE(readBytes(first.outcome.sauvegarde()), m_original);
        QCOMPARE(GoodNotesArchive::data(DocumentFixtures::backgroundPath, m_doc), threePages);
        QCOMPARE(modeOf(m_doc), mode_t(0640));
        QCOMPARE(QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"Cours.backup-2.goodnotes", "Cours.backup.goodnotes", "Cours.goodnotes"}));
    }

    void failures_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("backupKept");
        const QString swapPrefix = QStringLiteral("Bascule impossible, l'original a été rétabli : ");
        QTest::newRow("read-only document")
            << readOnlyDocument << GoodNotesError::fichierEnLectureSeule("Cours.goodnotes").errorDescription() << false;
        QTest::newRow("read-only folder")
            << readOnlyFolder << GoodNotesError::fichierEnLectureSeule("Cours.goodnotes").errorDescription() << false;
        QTest::newRow("temporary folder unavailable") << temporaryFolderUnavailable << systemText(deniedError()) << false;
        QTest::newRow("not an archive")
            << notAnArchive << GoodNotesError::fichierIllisible("Cours.goodnotes").errorDescription() << false;
        QTest::newRow("target entry missing")
            << targetMissing
            << GoodNotesError::verificationEchouee(3, "l'entrée « absent.pdf » est absente du document").errorDescription()
            << false;
        QTest::newRow("wrong page count")
            << wrongPageCount
            << GoodNotesError::verificationEchouee(6, "le PDF écrit fait 2 page(s) au lieu de 3").errorDescription()
            << false;
        QTest::newRow("incomplete backup")
            << incompleteBackup << QString() << false; // the document's size is known once it is written
        // Nothing can be put back into a read-only folder, nor needs to be: the swap left the
        // original where it was.
        QTest::newRow("swap into a folder made read-only")
            << swapIntoReadOnlyFolder
            << QStringLiteral("Bascule impossible, l'original est resté en place : ") + systemText(deniedError()) << true;
        QTest::newRow("swap without its rebuilt archive")
            << swapWithoutRebuiltArchive << swapPrefix + systemText(ENOENT) << true;
    }
    void failures()
    {
        QFETCH(Fault, fault);
        QFETCH(QString, error);
        QFETCH(bool, backupKept);

        if (fault == incompleteBackup)
            error = GoodNotesError::sauvegardeIncomplete(quint64(m_original.size()), 0).errorDescription();
        QString target = DocumentFixtures::backgroundPath;
        int pages = 2;
        bool cannotLock = false;
        QList<int> stepsBegun;
        ReplacementHooks::Hook disturb;
        switch (fault) {
        case readOnlyDocument:
            if (!makeUnwritable(m_doc))
                QSKIP("this process cannot make a file unwritable here");
            break;
        case readOnlyFolder:
            if (!makeUnwritable(m_dir))
                QSKIP("this process cannot make a folder unwritable here");
            break;
        case temporaryFolderUnavailable:
            // Past the writability check, neither the temporary folder nor the document's
            // folder takes a new folder any more.
            disturb = [&](Point point, int step, const QString&) {
                if (point == Point::stepEnded && step == 1)
                    cannotLock = !(makeUnwritable(m_tmp) && makeUnwritable(m_dir));
            };
            break;
        case notAnArchive:
            writeBytes(m_doc, "not a zip archive at all");
            m_original = readBytes(m_doc);
            break;
        case targetMissing:
            target = "attachments/absent.pdf";
            break;
        case wrongPageCount:
            pages = 3;
            break;
        case incompleteBackup:
            disturb = [](Point point, int, const QString& file) {
                if (point == Point::backupCopied)
                    QFile::resize(file, 0);
            };
            break;
        case swapIntoReadOnlyFolder:
            disturb = [&](Point point, int step, const QString&) {
                if (point == Point::stepBegins && step == 8)
                    cannotLock = !makeUnwritable(m_dir);
            };
            break;
        case swapWithoutRebuiltArchive:
            disturb = [&](Point point, int step, const QString& file) {
                if (point == Point::stepBegins && step == 8)
                    QFile::remove(file);
            };
            break;
        }
        ReplacementHooks::setHook([&](Point point, int step, const QString& file) {
            if (point == Point::stepBegins)
                stepsBegun.append(step);
            if (disturb)
                disturb(point, step, file);
        });

        const QUuid id = QUuid::createUuid();
        const ReplacementResult result = ReplacementService::replace(id, m_doc, target, m_newPdf, pages);
        if (cannotLock)
            QSKIP("this process cannot make a folder unwritable here");

        QCOMPARE(result.id, id);
        QCOMPARE(result.documentURL, m_doc);
        QVERIFY(!result.estSucces());
        QCOMPARE(result.outcome.error()->errorDescription(), error);
        QCOMPARE(readBytes(m_doc), m_original);
        // A user made the document unwritable by taking away its write bits, root by a flag.
        const bool writeBitsTaken = fault == readOnlyDocument && !runningAsRoot();
        QCOMPARE(modeOf(m_doc), mode_t(writeBitsTaken ? 0440 : 0640));
        if (fault == readOnlyDocument || fault == readOnlyFolder)
            QCOMPARE(stepsBegun, QList<int>{1}); // not even a temporary folder was asked for
        // Only a failed swap comes after the backup, which then stays.
        QCOMPARE(backupsBeside(), backupKept ? QStringList{"Cours.backup.goodnotes"} : QStringList());
        if (backupKept)
            QCOMPARE(readBytes(m_dir + "/Cours.backup.goodnotes"), m_original);
    }

    // Another program saves the document while the new version is being prepared: its version
    // stays, nothing is put back over it, and the failure says so.
    void documentSavedMeanwhileIsKept_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("backupKept");
        QTest::addColumn<bool>("swapFails");
        QTest::newRow("rewritten in place") << true << int(Point::stepEnded) << 7 << true << false;
        QTest::newRow("saved as a new file over it") << false << int(Point::stepEnded) << 7 << true << false;
        // The swap then fails before it compares the document (its new file is gone): the
        // backup is not put back over the newer version either.
        QTest::newRow("rewritten in place, then the swap fails") << true << int(Point::stepBegins) << 8 << true << true;
        // The copy then no longer matches the document's size: it is removed, but the failure
        // is the other program's save, not a short disk.
        QTest::newRow("saved over it while it is backed up") << false << int(Point::backupCopied) << 0 << false << false;
    }
    void documentSavedMeanwhileIsKept()
    {
        QFETCH(bool, inPlace);
        QFETCH(int, point);
        QFETCH(int, step);
        QFETCH(bool, backupKept);
        QFETCH(bool, swapFails);
        QVERIFY(DocumentFixtures::write(m_dir + "/newer", PdfFixtures::makeBlankPdf({{595, 842}}), 300));
        const QByteArray newer = readBytes(m_dir + "/newer");
        ReplacementHooks::setHook([&](Point reached, int at, const QString& file) {
            if (int(reached) != point || at != step)
                return;
            if (swapFails)
                QFile::remove(file);
            if (inPlace) {
                writeBytes(m_doc, newer);
                QFile::remove(m_dir + "/newer");
            } else {
                QVERIFY(::rename(QFile::encodeName(m_dir + "/newer").constData(), QFile::encodeName(m_doc).constData()) == 0);
            }
        });

        const ReplacementResult result =
            ReplacementService::replace(QUuid::createUuid(), m_doc, DocumentFixtures::backgroundPath, m_newPdf, 2);

        QVERIFY(!result.estSucces());
        QCOMPARE(*result.outcome.error(),
                 GoodNotesError::erreurSysteme(QStringLiteral(
                     "« Cours.goodnotes » a été modifié par une autre application pendant l'opération ; "
                     "cette version plus récente a été conservée — opération annulée.")));
        QCOMPARE(readBytes(m_doc), newer);
        if (backupKept) {
            // The backup of the version that was read stays, as every backup does.
            QCOMPARE(backupsBeside(), QStringList{"Cours.backup.goodnotes"});
            QCOMPARE(readBytes(m_dir + "/Cours.backup.goodnotes"), m_original);
        } else {
            QCOMPARE(backupsBeside(), QStringList());
        }
    }

    // The document is moved away or deleted while the new version is prepared: nothing is put
    // back (there is nothing to put it over), and the failure says so.
    void documentGoneMeanwhile_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::newRow("moved") << true;
        QTest::newRow("deleted") << false;
    }
    void documentGoneMeanwhile()
    {
        QFETCH(bool, moved);
        const QString elsewhere = m_dir + "/Ailleurs.goodnotes";
        ReplacementHooks::setHook([&](Point point, int step, const QString&) {
            if (point != Point::stepEnded || step != 7)
                return;
            if (moved)
                QVERIFY(::rename(QFile::encodeName(m_doc).constData(), QFile::encodeName(elsewhere).constData()) == 0);
            else
                QVERIFY(QFile::remove(m_doc));
        });

        const ReplacementResult result =
            ReplacementService::replace(QUuid::createUuid(), m_doc, DocumentFixtures::backgroundPath, m_newPdf, 2);

        QVERIFY(!result.estSucces());
        QCOMPARE(*result.outcome.error(),
                 GoodNotesError::erreurSysteme(QStringLiteral(
                     "« Cours.goodnotes » a été déplacé ou supprimé pendant l'opération ; "
                     "rien n'a été rétabli — opération annulée.")));
        QVERIFY(!QFileInfo::exists(m_doc));
        if (moved)
            QCOMPARE(readBytes(elsewhere), m_original);
        QCOMPARE(readBytes(m_dir + "/Cours.backup.goodnotes"), m_original);
    }

    // Another program holds the document (a shared lock needs only read access): after the
    // wait the document is given up, untouched and without a backup.
    void documentHeldByAnotherProgram()
    {
        const int held = ::open(QFile::encodeName(m_doc).constData(), O_RDONLY);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_SH | LOCK_NB), 0);
        const auto limit = FileServices::lockWaitLimit();
        FileServices::setLockWaitLimit(std::chrono::milliseconds(0));

        const ReplacementResult result =
            ReplacementService::replace(QUuid::createUuid(), m_doc, DocumentFixtures::backgroundPath, m_newPdf, 2);
        FileServices::setLockWaitLimit(limit);
        ::close(held);

        QVERIFY(!result.estSucces());
        QCOMPARE(*result.outcome.error(),
                 GoodNotesError::erreurSysteme(QStringLiteral(
                     "« Cours.goodnotes » est utilisé par une autre application ; réessayez quand elle l'aura "
                     "libéré — opération annulée.")));
        QCOMPARE(readBytes(m_doc), m_original);
        QCOMPARE(backupsBeside(), QStringList());
    }

    // Two processes replacing one document take turns: the document is locked from before it is
    // read until after the swap.
    void documentIsLockedWhileReplaced()
    {
        QList<int> lockedAt, freeAt;
        ReplacementHooks::setHook([&](Point point, int step, const QString&) {
            if (point == Point::stepBegins && (step == 4 || step == 8 || step == 10))
                (othersMayLock(m_doc) ? freeAt : lockedAt).append(step);
        });
        QVERIFY(othersMayLock(m_doc));

        const ReplacementResult result =
            ReplacementService::replace(QUuid::createUuid(), m_doc, DocumentFixtures::backgroundPath, m_newPdf, 2);

        QVERIFY2(result.estSucces(), qPrintable(result.messageErreur().value_or(QString())));
        // Step 10 runs on the new file, which nobody holds.
        QCOMPARE(lockedAt, (QList<int>{4, 8}));
        QCOMPARE(freeAt, QList<int>{10});
        QVERIFY(othersMayLock(m_doc));
    }

    // A document reached through a symbolic link is the file it points to; the link stays.
    void documentThroughALink_data()
    {
        QTest::addColumn<QString>("through");
        QTest::newRow("link to the document") << "Lien.goodnotes";
        QTest::newRow("document in a linked folder") << "dossier-lie/Cours.goodnotes";
    }
    void documentThroughALink()
    {
        QFETCH(QString, through);
        const QString outside = m_dir + "/liens";
        QVERIFY(QDir().mkpath(outside));
        const QString real = QFileInfo(m_dir).canonicalFilePath();
        QCOMPARE(::symlink(QFile::encodeName(real + "/Cours.goodnotes").constData(),
                           QFile::encodeName(outside + "/Lien.goodnotes").constData()), 0);
        QCOMPARE(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(outside + "/dossier-lie").constData()), 0);
        const QString link = outside + '/' + through;
        const QUuid id = QUuid::createUuid();

        const ReplacementResult result =
            ReplacementService::replace(id, link, DocumentFixtures::backgroundPath, m_newPdf, 2);

        QVERIFY2(result.estSucces(), qPrintable(result.messageErreur().value_or(QString())));
        QCOMPARE(result.documentURL, link);
        QCOMPARE(result.outcome.sauvegarde(), real + "/Cours.backup.goodnotes");
        QCOMPARE(readBytes(result.outcome.sauvegarde()), m_original);
        QCOMPARE(GoodNotesArchive::data(DocumentFixtures::backgroundPath, m_doc), m_newPdf);
        QCOMPARE(modeOf(m_doc), mode_t(0640));
        QVERIFY(QFileInfo(outside + "/Lien.goodnotes").isSymLink());
        QVERIFY(QFileInfo(outside + "/dossier-lie").isSymLink());
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 (QStringList{"Lien.goodnotes", "dossier-lie"}));
    }

    // The swap keeps what the user and other programs attached to the document; the preview
    // reference is the one prepared for the new content.
    void documentKeepsItsMetadata()
    {
        if (!ApercuSupport::filesystemHasUserAttributes(m_dir))
            QSKIP("no user extended attributes on this filesystem");
        QVERIFY(FileServices::setExtendedAttribute(m_doc, "user.xdg.tags", "rouge"));
        QVERIFY(FileServices::setExtendedAttribute(m_doc, "user.xdg.origin.url", "https://example.org/cours"));
        QVERIFY(FileServices::setExtendedAttribute(m_doc, ApercuFinder::nomAttribut(), "not a reference"));
        const bool otherOwner = runningAsRoot();
        if (otherOwner)
            QCOMPARE(::chown(QFile::encodeName(m_doc).constData(), 65534, 65534), 0);
        std::optional<QByteArray> prepared;
        ReplacementHooks::setHook([&](Point point, int step, const QString& file) {
            if (point == Point::stepEnded && step == 7) {
                const auto size = FileServices::extendedAttributeSize(file, ApercuFinder::nomAttribut());
                if (size)
                    prepared = FileServices::extendedAttribute(file, ApercuFinder::nomAttribut(), *size);
            }
        });

        const ReplacementResult result =
            ReplacementService::replace(QUuid::createUuid(), m_doc, DocumentFixtures::backgroundPath, m_newPdf, 2);

        QVERIFY2(result.estSucces(), qPrintable(result.messageErreur().value_or(QString())));
        QCOMPARE(GoodNotesArchive::data(DocumentFixtures::backgroundPath, m_doc), m_newPdf);
        QCOMPARE(FileServices::extendedAttribute(m_doc, "user.xdg.tags", 64), QByteArray("rouge"));
        QCOMPARE(FileServices::extendedAttribute(m_doc, "user.xdg.origin.url", 64), QByteArray("https://example.org/cours"));
        const auto size = FileServices::extendedAttributeSize(m_doc, ApercuFinder::nomAttribut());
        QCOMPARE(size.has_value(), prepared.has_value());
        if (size)
            QCOMPARE(FileServices::extendedAttribute(m_doc, ApercuFinder::nomAttribut(), *size), prepared);
        QCOMPARE(modeOf(m_doc), mode_t(0640));
        if (otherOwner) {
            struct stat st;
            QVERIFY(::stat(QFile::encodeName(m_doc).constData(), &st) == 0);
            QCOMPARE(st.st_uid, uid_t(65534));
            QCOMPARE(st.st_gid, gid_t(65534));
        }
    }

    // A document of another user, in a shared folder, whose access list lets a second user
    // read and write it. The superuser keeps its owner and group, on the document and on its
    // backup, which then reads as the document does. The second user cannot keep them: the
    // document is refused before anything is made, and stays as it was.
    void documentOfAnotherUser_data()
    {
        QTest::addColumn<bool>("byThatUser");
        QTest::newRow("replaced by the superuser") << false;
        QTest::newRow("replaced by the user its access list names") << true;
    }
    void documentOfAnotherUser()
    {
        QFETCH(bool, byThatUser);
        if (!runningAsRoot())
            QSKIP("only the superuser can give a document to another user and act as a second one");
        const uid_t owner = 65534, other = 65533;
        const gid_t group = 65534, otherGroup = 65533;
        const QByteArray doc = QFile::encodeName(m_doc);
        QCOMPARE(::chown(doc.constData(), owner, group), 0);
        QCOMPARE(::chmod(doc.constData(), 0640), 0);
        if (!setAccessList(m_doc, QStringLiteral("u:%1:rw").arg(other)))
            QSKIP("setfacl is missing, or this filesystem keeps no access lists");
        const std::optional<QString> list = accessListOf(m_doc);
        QVERIFY(list && list->contains(QStringLiteral("user:%1:rw-").arg(other)));
        const mode_t mode = modeOf(m_doc);
        QCOMPARE(::chmod(QFile::encodeName(m_dir).constData(), 0777), 0);

        if (!byThatUser) {
            const ReplacementResult result =
                ReplacementService::replace(QUuid::createUuid(), m_doc, DocumentFixtures::backgroundPath, m_newPdf, 2);
            QVERIFY2(result.estSucces(), qPrintable(result.messageErreur().value_or(QString())));
            QCOMPARE(GoodNotesArchive::data(DocumentFixtures::backgroundPath, m_doc), m_newPdf);
            for (const QString& path : {m_doc, result.outcome.sauvegarde()}) {
                struct stat st {};
                QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
                QCOMPARE(st.st_uid, owner);
                QCOMPARE(st.st_gid, group);
                QCOMPARE(st.st_mode & 07777, mode);
                QCOMPARE(accessListOf(path), list);
            }
            return;
        }

        // The second user's own folders: the temporary folder and the cache, where the records
        // of its working folders go.
        const QString home = m_root.filePath(QStringLiteral("home-%1").arg(m_counter));
        for (const QString& folder : {home, home + QStringLiteral("/tmp"), home + QStringLiteral("/cache")}) {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), other, otherGroup), 0);
        }
        const QString pdf = home + QStringLiteral("/new.pdf");
        writeBytes(pdf, m_newPdf);
        QCOMPARE(::chmod(QFile::encodeName(m_root.path()).constData(), 0711), 0);
        const auto closeRoot = qScopeGuard([&] { ::chmod(QFile::encodeName(m_root.path()).constData(), 0700); });
        // The program is built wherever the sources are, often in a private folder (a home of
        // mode 0700, a folder from mktemp -d) that the second user cannot enter: it runs a copy
        // beside the document's folder, which that user must reach anyway.
        const QString program = home + QStringLiteral("/palimor-replace-child");
        QVERIFY(QFile::copy(QStringLiteral(PALIMOR_REPLACE_CHILD), program));
        QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0755), 0);
        if (!runnableBy(other, otherGroup, program))
            QSKIP(qPrintable(QStringLiteral("a second user cannot pass through the folders above %1 (set TMPDIR to "
                                            "a folder every user can enter)")
                                 .arg(m_root.path())));

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("HOME"), home);
        child.setProcessEnvironment(environment);
        child.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(otherGroup, otherGroup, otherGroup) != 0
                || ::setresuid(other, other, other) != 0)
                ::_exit(2);
        });
        child.start(program,
                    {m_doc, DocumentFixtures::backgroundPath, pdf, QStringLiteral("2"),
                     home + QStringLiteral("/proven"), QStringLiteral("0"), QStringLiteral("0")});
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 3);
        QCOMPARE(QString::fromUtf8(child.readAllStandardError()).trimmed(),
                 QStringLiteral("« Cours.goodnotes » appartient à un autre utilisateur ou à un groupe dont vous n'êtes "
                                "pas membre : le remplacer lui ferait changer de propriétaire ; rien n'a été modifié — "
                                "opération annulée."));
        QCOMPARE(readBytes(m_doc), m_original);
        struct stat st {};
        QCOMPARE(::stat(doc.constData(), &st), 0);
        QCOMPARE(st.st_uid, owner);
        QCOMPARE(st.st_gid, group);
        QCOMPARE(accessListOf(m_doc), list);
        QCOMPARE(backupsBeside(), QStringList());
        QCOMPARE(QDir(home + QStringLiteral("/tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // The working folder is moved away before the last clean-up, and another folder, with a
    // file of its own, put at its path (by a sync tool, or another user of a shared folder):
    // that folder stays as it is, after a replacement as after a restore.
    void anotherFolderAtTheWorkingFoldersPath_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::newRow("replacement") << false;
        QTest::newRow("restore") << true;
    }
    void anotherFolderAtTheWorkingFoldersPath()
    {
        QFETCH(bool, restore);
        if (restore) {
            const ReplacementResult first =
                ReplacementService::replace(QUuid::createUuid(), m_doc, DocumentFixtures::backgroundPath, m_newPdf, 2);
            QVERIFY2(first.estSucces(), qPrintable(first.messageErreur().value_or(QString())));
        }
        QString working;
        ReplacementHooks::setHook([&](Point point, int step, const QString& file) {
            if (restore ? point != Point::restoreSwapped : (point != Point::stepBegins || step != 10))
                return;
            working = QFileInfo(file).absolutePath();
            QCOMPARE(::rename(QFile::encodeName(working).constData(), QFile::encodeName(working + "-moved").constData()), 0);
            QVERIFY(QDir().mkdir(working));
            writeBytes(working + "/notes.txt", "the user's");
        });

        if (restore) {
            BackupManager::restore(m_dir + "/Cours.backup.goodnotes", m_doc);
            QCOMPARE(readBytes(m_doc), m_original);
        } else {
            const ReplacementResult result =
                ReplacementService::replace(QUuid::createUuid(), m_doc, DocumentFixtures::backgroundPath, m_newPdf, 2);
            QVERIFY2(result.estSucces(), qPrintable(result.messageErreur().value_or(QString())));
        }
        QVERIFY(!working.isEmpty());
        QCOMPARE(readBytes(working + "/notes.txt"), QByteArray("the user's"));
        QVERIFY(QDir(working).removeRecursively());
        QVERIFY(QDir(working + "-moved").removeRecursively());
    }

    // The disk fills up while the new archive is written, as the entry that takes the new PDF
    // (too large for any write buffer) is written: a system error that names that entry.
    void diskFullDuringRebuild()
    {
        QByteArray newPdf(256 * 1024, Qt::Uninitialized);
        QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(newPdf.data()), newPdf.size() / 4);
        newPdf.replace(0, 5, "%PDF-");
        bool filled = false;
        QList<int> stepsBegun;
        ReplacementHooks::setHook([&](Point point, int step, const QString& file) {
            if (point == Point::stepBegins)
                stepsBegun.append(step);
            if (point == Point::archiveWriting && step == 1) // the background, second in the document
                filled = fillDiskUnder(file);
        });

        const ReplacementResult result =
            ReplacementService::replace(QUuid::createUuid(), m_doc, DocumentFixtures::backgroundPath, newPdf, 2);
        QVERIFY(filled);
        QVERIFY(!result.estSucces());
        QCOMPARE(result.outcome.error()->kind(), GoodNotesError::Kind::erreurSysteme);
        QCOMPARE(result.outcome.error()->errorDescription(),
                 QStringLiteral("Écriture de « ") + entryDisplayName(DocumentFixtures::backgroundPath)
                     + QStringLiteral(" » impossible : ") + zipWriteErrorText(ENOSPC));
        QCOMPARE(stepsBegun, (QList<int>{1, 2, 4, 10}));
        QCOMPARE(readBytes(m_doc), m_original);
        QCOMPARE(backupsBeside(), QStringList());
    }
};

QTEST_MAIN(TestReplacement)
#include "tst_replacement.moc"
