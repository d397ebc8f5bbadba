// Documents on mounts of their own: a bind mount of the filesystem that holds the temporary
// folder, and a small filesystem that fills up. The process works in a private mount
// namespace, so that its mounts are seen by nobody else and go with it; where the system
// refuses that, the cases are skipped with the reason.

#include "palimor/BackupManager.h"
#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"
#include "palimor/ReplacementService.h"

#include "DocumentFixtures.h"
#include "Mounts.h"
#include "PdfFixtures.h"

#include "../src/ReplacementHooks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <sched.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace palimor;

namespace {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

dev_t deviceOf(const QString& path)
{
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_dev;
}

QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

class TestMounts : public QObject {
    Q_OBJECT

public:
    explicit TestMounts(QString refused) : m_refused(std::move(refused)) {}

private:
    QString m_refused;
    QTemporaryDir m_root;
    QString m_tmp;
    QByteArray m_newPdf;

    bool mount(const QString& source, const QString& target, const char* type, unsigned long flags,
               const QByteArray& options = QByteArray())
    {
        if (::mount(QFile::encodeName(source).constData(), QFile::encodeName(target).constData(), type, flags,
                    options.isEmpty() ? nullptr : options.constData()) == 0)
            return true;
        m_refused = QStringLiteral("mount refused: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }

    static bool run(const QString& program, const QStringList& arguments, QString* why)
    {
        return Mounts::run(program, arguments, why);
    }

    QString mountImage(const QString& name, const QStringList& mkfs, int megabytes, const QStringList& mount, QString* why)
    {
        return Mounts::mountImage(m_root.path(), name, mkfs, megabytes, mount, why);
    }

    QString mountSmallInodes(const QString& name, QString* why) { return Mounts::mountSmallInodes(m_root.path(), name, why); }

    // A working folder beside `doc` made by a child process that then dies without removing
    // it (a killed run); its path, or nothing.
    static QString killedRunsFolder(const QString& doc)
    {
        int channel[2];
        if (::pipe(channel) != 0)
            return QString();
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            try {
                const QByteArray folder = QFile::encodeName(FileServices::itemReplacementDirectory(doc));
                FileServices::writeFile(QFile::decodeName(folder) + QStringLiteral("/Cours.goodnotes"), "partial");
                if (::write(channel[1], folder.constData(), size_t(folder.size())) == ssize_t(folder.size()))
                    ::_exit(0);
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(channel[1]);
        QByteArray path;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(channel[0], buffer, sizeof buffer)) > 0)
            path.append(buffer, got);
        ::close(channel[0]);
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return QString();
        return QFile::decodeName(path);
    }

    static ino_t inodeOf(const QString& path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
    }

    ReplacementResult replace(const QString& doc)
    {
        return ReplacementService::replace(QUuid::createUuid(), doc, DocumentFixtures::backgroundPath, m_newPdf, 2);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_tmp = m_root.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(m_tmp));
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
        // The records of working items, shared with the children that play killed runs.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_root.filePath(QStringLiteral("cache"))));
        m_newPdf = PdfFixtures::makeBlankPdf({{612, 792}, {612, 792}});
    }

    void cleanup()
    {
        // No run leaves its temporary folder behind.
        QCOMPARE(namesIn(m_tmp), QStringList());
    }

    // The same filesystem as the temporary folder, through another mount: a rename between
    // the two fails, so the replacement must be built on the document's own mount.
    void documentOnABindMount()
    {
        if (!m_refused.isEmpty())
            QSKIP(qPrintable(m_refused));
        const QString source = m_root.filePath(QStringLiteral("source"));
        const QString mounted = m_root.filePath(QStringLiteral("mounted"));
        QVERIFY(QDir().mkpath(source));
        QVERIFY(QDir().mkpath(mounted));
        if (!mount(source, mounted, nullptr, MS_BIND))
            QSKIP(qPrintable(m_refused));
        const QString doc = mounted + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(doc, PdfFixtures::makeBlankPdf({{595, 842}, {595, 842}}), 20000));
        const QByteArray original = readBytes(doc);
        QCOMPARE(deviceOf(mounted), deviceOf(m_tmp));

        const ReplacementResult first =
            ReplacementService::replace(QUuid::createUuid(), doc, DocumentFixtures::backgroundPath, m_newPdf, 2);
        QVERIFY2(first.estSucces(), qPrintable(first.messageErreur().value_or(QString())));
        QCOMPARE(GoodNotesArchive::data(DocumentFixtures::backgroundPath, doc), m_newPdf);
        const QByteArray replaced = readBytes(doc);

        // A second run adds one backup, not one per failed attempt.
        const ReplacementResult second =
            ReplacementService::replace(QUuid::createUuid(), doc, DocumentFixtures::backgroundPath, m_newPdf, 2);
        QVERIFY2(second.estSucces(), qPrintable(second.messageErreur().value_or(QString())));
        QCOMPARE(namesIn(mounted), (QStringList{"Cours.backup-2.goodnotes", "Cours.backup.goodnotes", "Cours.goodnotes"}));
        QCOMPARE(readBytes(mounted + QStringLiteral("/Cours.backup-2.goodnotes")), replaced);

        BackupManager::restore(mounted + QStringLiteral("/Cours.backup.goodnotes"), doc);
        QCOMPARE(readBytes(doc), original);
        QCOMPARE(namesIn(mounted), (QStringList{"Cours.backup-2.goodnotes", "Cours.backup.goodnotes", "Cours.goodnotes"}));
        QVERIFY(::umount(QFile::encodeName(mounted).constData()) == 0);
    }

    // The temporary folder in another btrfs subvolume of the document's mount: same mount, but
    // a device of its own, and no rename between the two. The work goes beside the document;
    // each run adds exactly one backup, and a restore works too.
    void temporaryFolderInAnotherSubvolume()
    {
        if (!m_refused.isEmpty())
            QSKIP(qPrintable(m_refused));
        QString why;
        const QString point = mountImage(QStringLiteral("btrfs"), {QStringLiteral("mkfs.btrfs"), QStringLiteral("-q")}, 256,
                                         {QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("loop")}, &why);
        if (point.isEmpty())
            QSKIP(qPrintable(why));
        const auto unmount = qScopeGuard([&] { ::umount(QFile::encodeName(point).constData()); });
        const QString documents = point + QStringLiteral("/documents");
        const QString tmp = point + QStringLiteral("/tmp");
        if (!run(QStringLiteral("btrfs"), {QStringLiteral("subvolume"), QStringLiteral("create"), documents}, &why)
            || !run(QStringLiteral("btrfs"), {QStringLiteral("subvolume"), QStringLiteral("create"), tmp}, &why))
            QSKIP(qPrintable(why));
        QVERIFY(deviceOf(documents) != deviceOf(tmp));
        const QByteArray savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmp));
        const auto restoreTmp = qScopeGuard([&] { qputenv("TMPDIR", savedTmp); });
        const QString doc = documents + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(doc, PdfFixtures::makeBlankPdf({{595, 842}, {595, 842}}), 20000));
        const QByteArray original = readBytes(doc);

        for (int round = 0; round < 2; ++round) {
            const ReplacementResult result = replace(doc);
            QVERIFY2(result.estSucces(), qPrintable(result.messageErreur().value_or(QString())));
        }
        QCOMPARE(GoodNotesArchive::data(DocumentFixtures::backgroundPath, doc), m_newPdf);
        QCOMPARE(namesIn(documents), (QStringList{"Cours.backup-2.goodnotes", "Cours.backup.goodnotes", "Cours.goodnotes"}));
        BackupManager::restore(documents + QStringLiteral("/Cours.backup.goodnotes"), doc);
        QCOMPARE(readBytes(doc), original);
        QCOMPARE(namesIn(documents), (QStringList{"Cours.backup-2.goodnotes", "Cours.backup.goodnotes", "Cours.goodnotes"}));
        QCOMPARE(namesIn(tmp), QStringList());
    }

    // exFAT (here through its user-space driver) keeps coarse times and no change time of its
    // own: a save of the same size whose time is put back looks like the file that was read,
    // except by its content.
    void sameSizeSaveOnACoarseFilesystem()
    {
        if (!m_refused.isEmpty())
            QSKIP(qPrintable(m_refused));
        QString why;
        const QString point = mountImage(QStringLiteral("exfat"), {QStringLiteral("mkfs.exfat")}, 32,
                                         {QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("exfat-fuse"),
                                          QStringLiteral("-o"), QStringLiteral("loop")},
                                         &why);
        if (point.isEmpty())
            QSKIP(qPrintable(why));
        const auto unmount = qScopeGuard([&] { ::umount(QFile::encodeName(point).constData()); });
        const QString doc = point + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(doc, PdfFixtures::makeBlankPdf({{595, 842}, {595, 842}}), 20000));
        QByteArray newer = readBytes(doc);
        newer[newer.size() / 2] = char(newer[newer.size() / 2] ^ 0x55);

        ReplacementHooks::setHook([&](ReplacementHooks::Point point, int step, const QString&) {
            if (point != ReplacementHooks::Point::stepEnded || step != 7)
                return;
            struct stat before {};
            ::stat(QFile::encodeName(doc).constData(), &before);
            QFile file(doc);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(newer), newer.size());
            file.close();
            const struct timespec times[2] = {before.st_atim, before.st_mtim};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(doc).constData(), times, 0), 0);
        });
        const auto unhook = qScopeGuard([] { ReplacementHooks::setHook({}); });
        const ReplacementResult result = replace(doc);

        QVERIFY(!result.estSucces());
        QCOMPARE(*result.outcome.error(),
                 GoodNotesError::erreurSysteme(QStringLiteral(
                     "« Cours.goodnotes » a été modifié par une autre application pendant l'opération ; "
                     "cette version plus récente a été conservée — opération annulée.")));
        QCOMPARE(readBytes(doc), newer);
    }

    // Where times keep whole seconds, a save of the same size made in place within the second
    // of the document's last change leaves size and times as they were: only the content tells.
    // The save comes after the given step, in the second of a change made just before the
    // document was locked and read (tried again when a second ends in between). Made before the
    // verification, it is found there, before any backup.
    void sameSizeSaveWhereTimesKeepWholeSeconds_data()
    {
        QTest::addColumn<int>("savedAfterStep");
        QTest::addColumn<bool>("backedUp");
        QTest::newRow("between the rebuild and the verification") << 4 << false;
        QTest::newRow("before the swap") << 7 << true;
    }

    void sameSizeSaveWhereTimesKeepWholeSeconds()
    {
        QFETCH(int, savedAfterStep);
        QFETCH(bool, backedUp);
        if (!m_refused.isEmpty())
            QSKIP(qPrintable(m_refused));
        QString why;
        const QString point = mountSmallInodes(QStringLiteral("seconds"), &why);
        if (point.isEmpty())
            QSKIP(qPrintable(why));
        const auto unmount = qScopeGuard([&] { ::umount(QFile::encodeName(point).constData()); });
        const QString doc = point + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(doc, PdfFixtures::makeBlankPdf({{595, 842}, {595, 842}}), 20000));
        const QByteArray original = readBytes(doc);
        QByteArray newer = original;
        newer[newer.size() / 2] = char(newer[newer.size() / 2] ^ 0x55);

        for (int attempt = 0; attempt < 10; ++attempt) {
            // An attempt whose save fell in another second was refused after its backup: that
            // backup would otherwise push this attempt's to the next free name.
            for (const QString& name : namesIn(point)) {
                if (name.startsWith(QStringLiteral("Cours.backup")))
                    QVERIFY(QFile::remove(point + QLatin1Char('/') + name));
            }
            QFile file(doc);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(original), original.size());
            file.close();
            bool sameSecond = false;
            ReplacementHooks::setHook([&](ReplacementHooks::Point point, int step, const QString&) {
                const QByteArray name = QFile::encodeName(doc);
                if (point == ReplacementHooks::Point::stepEnded && step == 1) {
                    QCOMPARE(::chmod(name.constData(), 0644), 0);
                } else if (point == ReplacementHooks::Point::stepEnded && step == savedAfterStep) {
                    struct stat before {}, after {};
                    QCOMPARE(::stat(name.constData(), &before), 0);
                    // No fraction of a second is kept here.
                    QCOMPARE(before.st_mtim.tv_nsec, 0L);
                    QCOMPARE(before.st_ctim.tv_nsec, 0L);
                    QFile saving(doc);
                    QVERIFY(saving.open(QIODevice::ReadWrite));
                    QCOMPARE(saving.write(newer), newer.size());
                    saving.close();
                    const struct timespec times[2] = {before.st_atim, before.st_mtim};
                    QCOMPARE(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
                    QCOMPARE(::stat(name.constData(), &after), 0);
                    sameSecond = after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_size == before.st_size
                        && after.st_mtim.tv_sec == before.st_mtim.tv_sec;
                }
            });
            const auto unhook = qScopeGuard([] { ReplacementHooks::setHook({}); });
            const ReplacementResult result = replace(doc);
            if (QTest::currentTestFailed())
                return;
            if (!sameSecond)
                continue;
            QVERIFY(!result.estSucces());
            QCOMPARE(result.messageErreur().value_or(QString()),
                     QStringLiteral("« Cours.goodnotes » a été modifié par une autre application pendant l'opération ; "
                                    "cette version plus récente a été conservée — opération annulée."));
            QCOMPARE(readBytes(doc), newer);
            if (backedUp) {
                QCOMPARE(readBytes(point + QStringLiteral("/Cours.backup.goodnotes")), original);
                QCOMPARE(namesIn(point), (QStringList{"Cours.backup.goodnotes", "Cours.goodnotes", "lost+found"}));
            } else {
                QCOMPARE(namesIn(point), (QStringList{"Cours.goodnotes", "lost+found"}));
            }
            return;
        }
        QSKIP("no save fell within the second of the document's last change");
    }

    // A killed run's working folder beside the document, removed by the user, who then makes a
    // folder of the same name. Without birth times, and with inode numbers given again at once,
    // the new folder is the old one by device and inode: it is the user's all the same, and
    // stays with what it holds.
    void remadeFolderIsNotAKilledRunsWork()
    {
        if (!m_refused.isEmpty())
            QSKIP(qPrintable(m_refused));
        QString why;
        const QString point = mountSmallInodes(QStringLiteral("reused"), &why);
        if (point.isEmpty())
            QSKIP(qPrintable(why));
        const auto unmount = qScopeGuard([&] { ::umount(QFile::encodeName(point).constData()); });
        const QString doc = point + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(doc, PdfFixtures::makeBlankPdf({{595, 842}, {595, 842}}), 20000));

        QString remade;
        for (int attempt = 0; attempt < 5 && remade.isEmpty(); ++attempt) {
            const QString left = killedRunsFolder(doc);
            QVERIFY(!left.isEmpty());
            QCOMPARE(QFileInfo(left).absolutePath(), point);
            const ino_t inode = inodeOf(left);
            QVERIFY(QDir(left).removeRecursively());
            QVERIFY(QDir().mkdir(left));
            QFile mine(left + QStringLiteral("/mine.txt"));
            QVERIFY(mine.open(QIODevice::WriteOnly));
            mine.write("the user's");
            mine.close();
            if (inodeOf(left) == inode)
                remade = left;
        }
        if (remade.isEmpty())
            QSKIP("this filesystem gave the re-made folder another inode");

        const QString made = FileServices::itemReplacementDirectory(doc);
        FileServices::removeItem(made);
        QCOMPARE(readBytes(remade + QStringLiteral("/mine.txt")), QByteArray("the user's"));
        QVERIFY(QDir(remade).removeRecursively());
        // The folders of the killed runs that were not re-made are gone.
        QCOMPARE(namesIn(point), (QStringList{"Cours.goodnotes", "lost+found"}));
    }

    // exFAT through its user-space driver numbers inodes anew at every mount: a killed run's
    // working folder, found after a remount, is still known as its own and removed.
    void killedRunsFolderAfterARemount()
    {
        if (!m_refused.isEmpty())
            QSKIP(qPrintable(m_refused));
        QString why;
        const QString point = mountImage(QStringLiteral("remounted"), {QStringLiteral("mkfs.exfat")}, 32,
                                         {QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("exfat-fuse"),
                                          QStringLiteral("-o"), QStringLiteral("loop")},
                                         &why);
        if (point.isEmpty())
            QSKIP(qPrintable(why));
        const auto unmount = qScopeGuard([&] { ::umount(QFile::encodeName(point).constData()); });
        const QString doc = point + QStringLiteral("/Cours.goodnotes");
        QVERIFY(DocumentFixtures::write(doc, PdfFixtures::makeBlankPdf({{595, 842}, {595, 842}}), 20000));
        const QString left = killedRunsFolder(doc);
        QVERIFY(!left.isEmpty());
        const ino_t before = inodeOf(left);

        QCOMPARE(::umount(QFile::encodeName(point).constData()), 0);
        if (!run(QStringLiteral("mount"),
                 {QStringLiteral("-t"), QStringLiteral("exfat-fuse"), QStringLiteral("-o"), QStringLiteral("loop"),
                  m_root.filePath(QStringLiteral("remounted.img")), point},
                 &why))
            QSKIP(qPrintable(why));
        QVERIFY(FileServices::fileExists(left));
        if (inodeOf(left) == before)
            QSKIP("the driver kept the folder's inode over the remount");

        const QString made = FileServices::itemReplacementDirectory(doc);
        FileServices::removeItem(made);
        QCOMPARE(namesIn(point), QStringList{"Cours.goodnotes"});
    }

    // A filesystem with room for the document and its rebuilt copy but not for the backup:
    // the working folder lies beside the document, and the failed backup leaves nothing.
    void backupOnAFullFilesystem()
    {
        if (!m_refused.isEmpty())
            QSKIP(qPrintable(m_refused));
        const QString staging = m_root.filePath(QStringLiteral("staging.goodnotes"));
        QVERIFY(DocumentFixtures::write(staging, PdfFixtures::makeBlankPdf({{595, 842}, {595, 842}}), 1000 * 1000));
        const QByteArray original = readBytes(staging);
        const qint64 pages = (original.size() * 5 / 2) / 4096 + 1;

        const QString small = m_root.filePath(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        if (!mount(QStringLiteral("tmpfs"), small, "tmpfs", 0, "size=" + QByteArray::number(pages * 4096)))
            QSKIP(qPrintable(m_refused));
        const QString doc = small + QStringLiteral("/Cours.goodnotes");
        QVERIFY(QFile::copy(staging, doc));

        const ReplacementResult result =
            ReplacementService::replace(QUuid::createUuid(), doc, DocumentFixtures::backgroundPath, m_newPdf, 2);

        QVERIFY(!result.estSucces());
        QCOMPARE(*result.outcome.error(),
                 GoodNotesError::erreurSysteme(QStringLiteral("Création de la sauvegarde impossible : ")
                                               + FileServices::FileError::fromErrno(ENOSPC).description()));
        QCOMPARE(readBytes(doc), original);
        QCOMPARE(namesIn(small), QStringList{"Cours.goodnotes"});
        QVERIFY(::umount(QFile::encodeName(small).constData()) == 0);
    }
};

int main(int argc, char** argv)
{
    // Before anything can start a thread.
    const QString refused = Mounts::enterPrivateNamespace();
    QCoreApplication app(argc, argv);
    TestMounts test(refused);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mounts.moc"
