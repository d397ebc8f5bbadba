/*
 * Checks the FileServices layer against a real filesystem: item attributes and listings,
 * writability, copies, tree removal, folder creation, the private working folders used to replace
 * a document, replacement with its metadata and staleness checks, cross-process locks, extended
 * attributes and whole-file I/O. Each test builds its items in a fresh QTemporaryDir with the
 * small POSIX helpers below, then compares what FileServices reports with what lstat, getfacl or
 * the raw bytes show. ReplacementHooks is installed to watch or interrupt work at named points,
 * and each test clears it with a scope guard so that later tests run unhooked. Several tests fork
 * children to drop privileges, to stand in for a run killed mid-work, or to contend for a lock
 * from a separate process.
 */
#include "palimor/FileServices.h"

#include "ApercuSupport.h"

#include "../src/ReplacementHooks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>

using namespace palimor;
using FileServices::FileError;

namespace {

// A name in the user namespace, which the owner of a regular file can set without privileges;
// tests that use it first check that the filesystem supports user attributes.
const QString testAttribute = QStringLiteral("user.palimor.test");

QByteArray encoded(const QString& path)
{
    // POSIX calls take bytes, so paths go through Qt's file-name encoding and non-ASCII names
    // reach the kernel as Qt itself would write them.
    return QFile::encodeName(path);
}

QString systemText(int error)
{
    // Expected errors are written as errno values such as ENOENT and compared through this text,
    // so the tests do not depend on the locale's wording of FileError::description.
    return QString::fromLocal8Bit(std::strerror(error));
}

void writeBytes(const QString& path, const QByteArray& data, mode_t mode = 0644)
{
    QFile file(path);
    // Truncate so that rewriting an existing path leaves none of its old, longer content.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(data), data.size());
    file.close();
    // The mode is set after the write because creation goes through the umask; chmod sets it
    // exactly, so a requested 0640 stays 0640 under a 022 umask.
    QCOMPARE(::chmod(encoded(path).constData(), mode), 0);
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, so callers cannot tell it from an empty
    // file by the result alone.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

struct stat statOf(const QString& path)
{
    // lstat reports a link itself, not its target; on failure the struct stays zeroed, so st_dev,
    // st_ino and st_mode read 0.
    struct stat st {};
    ::lstat(encoded(path).constData(), &st);
    return st;
}

mode_t modeOf(const QString& path)
{
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so the
    // result compares directly with literals like 0640.
    return statOf(path).st_mode & 07777;
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run, so a failed comparison can be reproduced.
    QRandomGenerator generator(1234);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(generator.bounded(256));
    return data;
}

// A temporary folder on a filesystem other than the system temp folder's, or nothing.
std::unique_ptr<QTemporaryDir> folderOnOtherFilesystem()
{
    const QString shm = QStringLiteral("/dev/shm");
    // A second filesystem is assumed only when /dev/shm exists and its device number differs from
    // the temp folder's; otherwise callers get null and skip.
    if (!QFileInfo(shm).isDir() || statOf(shm).st_dev == statOf(QDir::tempPath()).st_dev)
        return nullptr;
    // QTemporaryDir fills in the XXXXXX and removes the folder when the unique_ptr is destroyed.
    auto dir = std::make_unique<QTemporaryDir>(shm + QStringLiteral("/palimor-test-XXXXXX"));
    if (!dir->isValid())
        return nullptr;
    return dir;
}

// cannotTell lets a test skip rather than fail when the question could not be put as an ordinary
// user.
enum class Probe { writable, notWritable, cannotTell };

// The superuser passes every permission check, so as root the question is asked by an
// unprivileged child process that owns the items.
Probe isWritableAsOwner(const QString& folder, const QString& path)
{
    // An ordinary user who made the items already owns them, so the library can be asked directly.
    if (::geteuid() != 0)
        return FileServices::isWritable(path) ? Probe::writable : Probe::notWritable;

    // The same number serves as both user and group id below.
    const uid_t nobody = 65534;
    // Both the folder and the item go to that user, so the child asks as their owner, just as an
    // ordinary user does in the branch above.
    if (::chown(encoded(folder).constData(), nobody, nobody) != 0)
        return Probe::cannotTell;
    // For the missing row only the folder changes owner, since there is no item to hand over.
    if (QFileInfo::exists(path) && ::chown(encoded(path).constData(), nobody, nobody) != 0)
        return Probe::cannotTell;
    // Dropping privileges cannot be undone, so it happens in a child and the test process stays
    // the superuser.
    const pid_t child = ::fork();
    if (child < 0)
        return Probe::cannotTell;
    if (child == 0) {
        // Supplementary groups and the group id go first: once setresuid gives up root, the
        // process may no longer change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0
            || ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(2);
        ::_exit(FileServices::isWritable(path) ? 1 : 0);
    }
    int status = 0;
    // A child that died by a signal or could not be waited for gives no answer.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return Probe::cannotTell;
    // The child exits 0 for not writable, 1 for writable and 2 when it could not drop privileges;
    // 2 and any other code map to cannotTell.
    switch (WEXITSTATUS(status)) {
    case 0:
        return Probe::notWritable;
    case 1:
        return Probe::writable;
    default:
        return Probe::cannotTell;
    }
}

} // namespace

// Each private slot is a QtTest function; a slot ending in _data supplies the rows for the slot of
// the same name without the suffix, which then runs once per row.
class TestFileServices : public QObject {
    Q_OBJECT

private slots:
    void attributes_data();
    void attributes();
    void existenceAndListing();
    void writability_data();
    void writability();
    void copyKeepsBytesModeAndAttributes_data();
    void copyKeepsBytesModeAndAttributes();
    void copyFailures_data();
    void copyFailures();
    void copyTakesItsNameOnlyWhole();
    void copyNeverReplacesAnItemThatAppears();
    void removalOfATreeDoesNotFollowLinks();
    void createDirectory();
    void replacementDirectory_data();
    void replacementDirectory();
    void replacementDirectoryForAMissingFolder();
    void abandonedWorkIsRemoved();
    void killAfterTheRenameProbe();
    void resolvedPath();
    void replaceSwapsInTheNewFile();
    void replaceFailuresLeaveTheOriginal_data();
    void replaceFailuresLeaveTheOriginal();
    void replaceCarriesTheDocumentsOwnMetadata();
    void accessListsTravel_data();
    void accessListsTravel();
    void replaceLeavesANewerOriginal_data();
    void replaceLeavesANewerOriginal();
    void lockIsHeldAcrossProcesses();
    void lockWaitsEnd_data();
    void lockWaitsEnd();
    void extendedAttributes();
    void volumeCapacity();
    void wholeFiles();
    void wholeFileFailures_data();
    void wholeFileFailures();
};

void TestFileServices::attributes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("present");
    QTest::addColumn<quint64>("size");

    // Five bytes, the length of the "hello" written for this kind.
    QTest::newRow("file") << "file" << true << quint64(5);
    QTest::newRow("empty file") << "empty" << true << quint64(0);
    // A link stands for the file it points to.
    QTest::newRow("link to a file") << "file link" << true << quint64(5);
    // A dangling link has only itself: its size is the length of the target path.
    QTest::newRow("dangling link") << "link" << true << quint64(strlen("nowhere"));
    // A missing item gives no attributes at all rather than zeroed ones.
    QTest::newRow("missing") << "missing" << false << quint64(0);
}

void TestFileServices::attributes()
{
    QFETCH(QString, kind);
    QFETCH(bool, present);
    QFETCH(quint64, size);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("item"));
    // Five seconds of slack before the test allows for coarse filesystem timestamps when the
    // creation date is bounded below.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-5);
    // A modification date far from now, to tell it from the creation date.
    const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1614834367500);
    if (kind == QLatin1String("file") || kind == QLatin1String("empty") || kind == QLatin1String("file link")) {
        const QString file = kind == QLatin1String("file link") ? dir.filePath(QStringLiteral("target")) : path;
        writeBytes(file, kind == QLatin1String("empty") ? QByteArray() : QByteArray("hello"));
        // UTIME_OMIT leaves the access time alone; the modification time becomes 1614834367 s plus
        // 500000000 ns, which is the 1614834367500 ms of modified, so the sub-second part is
        // checked as well.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1614834367, 500000000}};
        QCOMPARE(::utimensat(AT_FDCWD, encoded(file).constData(), times, 0), 0);
        // The link target is relative and so resolves against the link's own folder, where target
        // was just written.
        if (file != path)
            QCOMPARE(::symlink("target", encoded(path).constData()), 0);
    } else if (kind == QLatin1String("link")) {
        QCOMPARE(::symlink("nowhere", encoded(path).constData()), 0);
    }

    // The rows expect a link to a file to report the file's size and a dangling link to report
    // itself.
    const auto attributes = FileServices::attributesOfItem(path);
    QCOMPARE(attributes.has_value(), present);
    if (!present)
        return;
    QCOMPARE(attributes->size, size);
    QVERIFY(attributes->modificationDate.has_value());
    // A dangling link's modification time is the moment it was made, not the fixed date, so only
    // its presence is checked.
    if (kind != QLatin1String("link"))
        QCOMPARE(*attributes->modificationDate, modified);
    // Birth time where the filesystem keeps one (Qt reads it on its own): the moment the item
    // was made, untouched by the modification date.
    if (kind != QLatin1String("link")) { // QFileInfo follows links
        // For a link to a file this reads the target's birth time, which matches because
        // attributesOfItem also reports the target.
        const QDateTime birth = QFileInfo(path).birthTime();
        QCOMPARE(attributes->creationDate.has_value(), birth.isValid());
        if (birth.isValid())
            QCOMPARE(*attributes->creationDate, birth);
    }
    // Whatever the source, a creation date must fall within five seconds of the test's run.
    if (attributes->creationDate) {
        QVERIFY(*attributes->creationDate >= before);
        QVERIFY(*attributes->creationDate <= QDateTime::currentDateTime().addSecs(5));
    }
}

void TestFileServices::existenceAndListing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeBytes(dir.filePath(QStringLiteral("a.goodnotes")), "a");
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    QCOMPARE(::symlink("nowhere", encoded(dir.filePath(QStringLiteral("dangling"))).constData()), 0);

    QVERIFY(FileServices::fileExists(dir.filePath(QStringLiteral("a.goodnotes"))));
    QVERIFY(FileServices::fileExists(dir.filePath(QStringLiteral("sub"))));
    // A dangling link still takes its name.
    QVERIFY(FileServices::fileExists(dir.filePath(QStringLiteral("dangling"))));
    QVERIFY(!FileServices::fileExists(dir.filePath(QStringLiteral("b.goodnotes"))));

    // Listing order is not guaranteed, hence the sort; the expected list shows that . and .. are
    // left out and a dangling link is included.
    auto names = FileServices::contentsOfDirectory(dir.path());
    QVERIFY(names.has_value());
    names->sort();
    QCOMPARE(*names, QStringList({"a.goodnotes", "dangling", "sub"}));
    // An empty folder gives an empty list, not nothing.
    QCOMPARE(FileServices::contentsOfDirectory(dir.filePath(QStringLiteral("sub"))), QStringList());
    // A missing path and a path that is a file both give nothing rather than an empty list.
    QVERIFY(!FileServices::contentsOfDirectory(dir.filePath(QStringLiteral("none"))).has_value());
    QVERIFY(!FileServices::contentsOfDirectory(dir.filePath(QStringLiteral("a.goodnotes"))).has_value());
}

void TestFileServices::writability_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("writable");

    QTest::newRow("writable document") << "file" << 0644 << true;
    QTest::newRow("read-only document") << "file" << 0444 << false;
    QTest::newRow("writable folder") << "folder" << 0755 << true;
    QTest::newRow("read-only folder") << "folder" << 0555 << false;
    // A missing item counts as not writable.
    QTest::newRow("missing") << "missing" << 0 << false;
}

void TestFileServices::writability()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(bool, writable);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("item"));
    // The missing kind creates nothing, leaving only the folder.
    if (kind == QLatin1String("file"))
        writeBytes(path, "x", mode_t(mode));
    else if (kind == QLatin1String("folder"))
        QCOMPARE(::mkdir(encoded(path).constData(), mode_t(mode)), 0);
    // mkdir goes through the umask, so the folder's mode is set again exactly.
    if (kind == QLatin1String("folder"))
        QCOMPARE(::chmod(encoded(path).constData(), mode_t(mode)), 0);

    // Run as an ordinary user this asks directly; as root it hands the items to another user and
    // asks from a child.
    const Probe probe = isWritableAsOwner(dir.path(), path);
    if (probe == Probe::cannotTell)
        QSKIP("running as the superuser and unable to ask as an ordinary user");
    QCOMPARE(probe == Probe::writable, writable);
}

void TestFileServices::copyKeepsBytesModeAndAttributes_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherFilesystem");

    // An empty file checks that a zero-length copy still creates the destination with the source's
    // mode.
    QTest::newRow("empty, private") << qsizetype(0) << 0600 << false;
    // Larger than any one chunk of the copy loop.
    QTest::newRow("3 MiB, group-readable") << qsizetype(3 * 1024 * 1024 + 17) << 0640 << false;
    QTest::newRow("small, executable") << qsizetype(100) << 0755 << false;
    // Where the kernel cannot copy between the two filesystems itself.
    QTest::newRow("3 MiB, to another filesystem") << qsizetype(3 * 1024 * 1024 + 17) << 0640 << true;
}

void TestFileServices::copyKeepsBytesModeAndAttributes()
{
    QFETCH(qsizetype, size);
    QFETCH(int, mode);
    QFETCH(bool, otherFilesystem);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    std::unique_ptr<QTemporaryDir> other;
    if (otherFilesystem) {
        other = folderOnOtherFilesystem();
        if (!other)
            QSKIP("no second filesystem available");
    }
    const QString from = dir.filePath(QStringLiteral("Cours.goodnotes"));
    // The copy goes to the second filesystem when one was found, otherwise beside the source.
    const QString to = (other ? other.get() : &dir)->filePath(QStringLiteral("Cours.backup.goodnotes"));
    const QByteArray data = randomBytes(size);
    writeBytes(from, data, mode_t(mode));
    // Attributes are checked only when both the source and destination filesystems support user
    // attributes.
    const bool attributes = ApercuSupport::filesystemHasUserAttributes(dir.path())
        && ApercuSupport::filesystemHasUserAttributes(QFileInfo(to).absolutePath());
    if (attributes)
        QVERIFY(FileServices::setExtendedAttribute(from, testAttribute, QByteArray("ref\0x", 5)));

    FileServices::copyItem(from, to);

    QCOMPARE(bytesOf(to), data);
    QCOMPARE(modeOf(to), mode_t(mode));
    QCOMPARE(bytesOf(from), data);
    // A different inode shows a real copy rather than a hard link to the source.
    QVERIFY(statOf(to).st_ino != statOf(from).st_ino);
    if (attributes) {
        // Five is the largest size accepted, which matches the value exactly.
        const auto value = FileServices::extendedAttribute(to, testAttribute, 5);
        QCOMPARE(value, QByteArray("ref\0x", 5));
    }
}

void TestFileServices::copyFailures_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("error");

    // An existing destination must be refused, never overwritten.
    QTest::newRow("existing destination") << "doc" << "existing" << EEXIST;
    // The destination name counts as taken even though the link points nowhere.
    QTest::newRow("dangling link at destination") << "doc" << "dangling" << EEXIST;
    QTest::newRow("missing source") << "none" << "copy" << ENOENT;
    QTest::newRow("missing destination folder") << "doc" << "none/copy" << ENOENT;
    // Fails after the destination was made: the partial copy must go.
    QTest::newRow("source is a folder") << "folder" << "copy" << EISDIR;
}

void TestFileServices::copyFailures()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    writeBytes(dir.filePath(QStringLiteral("doc")), "document");
    writeBytes(dir.filePath(QStringLiteral("existing")), "keep me");
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    const QString linkTarget = dir.filePath(QStringLiteral("target"));
    // An absolute link target, so that a copy which followed the link would create linkTarget and
    // be caught below.
    QCOMPARE(::symlink(encoded(linkTarget).constData(), encoded(dangling).constData()), 0);
    // A snapshot of the folder's names, to show afterwards that no partial copy or working folder
    // is left.
    const QStringList before = *FileServices::contentsOfDirectory(dir.path());

    try {
        FileServices::copyItem(dir.filePath(source), dir.filePath(destination));
        QFAIL("copy succeeded");
    } catch (const FileError& e) {
        QCOMPARE(e.description(), systemText(error));
    }

    QCOMPARE(bytesOf(dir.filePath(QStringLiteral("existing"))), QByteArray("keep me"));
    // Following the dangling link would have created its target; it must still be missing.
    QVERIFY(!QFileInfo::exists(linkTarget));
    auto after = *FileServices::contentsOfDirectory(dir.path());
    // Comparing counts catches leftovers under any name, including hidden working folders.
    QCOMPARE(after.size(), before.size());
}

void TestFileServices::copyTakesItsNameOnlyWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString from = dir.filePath(QStringLiteral("Cours.goodnotes"));
    const QString to = dir.filePath(QStringLiteral("Cours.backup.goodnotes"));
    // Several chunks, so that the copy is seen in the middle of its work.
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 17);
    writeBytes(from, data, 0640);

    int chunks = 0;
    QStringList seenWhileWriting;
    // The hook is called at each named point with a step number and the path of the file being
    // worked on.
    ReplacementHooks::setHook([&](ReplacementHooks::Point point, int, const QString& file) {
        if (point != ReplacementHooks::Point::copyWriting)
            return;
        ++chunks;
        // Until the copy is whole, its name is free and the bytes go to a hidden working folder
        // beside it.
        if (FileServices::fileExists(to))
            seenWhileWriting.append(QStringLiteral("named"));
        // work is the folder that holds the partial copy; its own parent must be the destination's
        // folder and its name must start with the hidden prefix.
        const QFileInfo work(QFileInfo(file).absolutePath());
        if (work.absolutePath() != QFileInfo(to).absolutePath()
            || !work.fileName().startsWith(QLatin1String(".palimor-")))
            seenWhileWriting.append(file);
        // Locked meanwhile, so that no run of any version takes it for a killed run's.
        const int fd = ::open(encoded(file).constData(), O_RDONLY);
        // flock locks belong to the open file description, so this fresh descriptor conflicts with
        // the copy's lock even within one process; success here means the copy was not locked.
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            seenWhileWriting.append(QStringLiteral("unlocked"));
        if (fd >= 0)
            ::close(fd);
    });
    // Clears the process-wide hook however the test ends, so later tests are not affected.
    const auto unhook = qScopeGuard([] { ReplacementHooks::setHook({}); });

    FileServices::copyItem(from, to);

    // At least three hook calls confirm the copy was seen mid-work; the count is printed when it
    // is too low.
    QVERIFY2(chunks >= 3, qPrintable(QString::number(chunks)));
    QCOMPARE(seenWhileWriting, QStringList());
    QCOMPARE(bytesOf(to), data);
    QCOMPARE(modeOf(to), mode_t(0640));
    // Hidden entries are listed as well, so a leftover working folder would show here.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"Cours.backup.goodnotes", "Cours.goodnotes"}));
}

void TestFileServices::copyNeverReplacesAnItemThatAppears()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString from = dir.filePath(QStringLiteral("Cours.goodnotes"));
    const QString to = dir.filePath(QStringLiteral("Cours.backup.goodnotes"));
    writeBytes(from, randomBytes(100000));

    // Another backup takes the name while this copy is being written.
    ReplacementHooks::setHook([&](ReplacementHooks::Point point, int step, const QString&) {
        // Step 0 is the first chunk, so the name is taken after the copy started and before it
        // could be named.
        if (point == ReplacementHooks::Point::copyWriting && step == 0)
            writeBytes(to, "another backup");
    });
    const auto unhook = qScopeGuard([] { ReplacementHooks::setHook({}); });

    try {
        FileServices::copyItem(from, to);
        QFAIL("copy succeeded");
    } catch (const FileError& e) {
        // The copy fails with EEXIST instead of replacing what appeared under its name.
        QCOMPARE(e.description(), systemText(EEXIST));
    }
    // The other backup's bytes are intact, and the listing below shows the copy's working folder
    // is gone.
    QCOMPARE(bytesOf(to), QByteArray("another backup"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{"Cours.backup.goodnotes", "Cours.goodnotes"}));
}

void TestFileServices::removalOfATreeDoesNotFollowLinks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outside = dir.filePath(QStringLiteral("outside"));
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/inner")));
    writeBytes(outside + QStringLiteral("/inner/keep.txt"), "keep");

    const QString tree = dir.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/a/b/c")));
    writeBytes(tree + QStringLiteral("/top.bin"), "1");
    // A read-only file inside the tree must still go, since removing it depends on its folder's
    // permissions, not its own.
    writeBytes(tree + QStringLiteral("/a/b/c/deep.bin"), "2", 0400);
    // A link to a folder outside the tree; following it would delete outside's contents.
    QCOMPARE(::symlink(encoded(outside).constData(), encoded(tree + QStringLiteral("/a/to-folder")).constData()), 0);
    QCOMPARE(::symlink(encoded(outside + QStringLiteral("/inner/keep.txt")).constData(),
                       encoded(tree + QStringLiteral("/a/b/to-file")).constData()),
             0);

    FileServices::removeItem(tree);

    QVERIFY(!FileServices::fileExists(tree));
    // The file reached by both links survives the removal of the tree.
    QCOMPARE(bytesOf(outside + QStringLiteral("/inner/keep.txt")), QByteArray("keep"));

    // A link given directly goes, its target stays.
    const QString link = dir.filePath(QStringLiteral("link"));
    QCOMPARE(::symlink(encoded(outside).constData(), encoded(link).constData()), 0);
    FileServices::removeItem(link);
    QVERIFY(!FileServices::fileExists(link));
    QVERIFY(QFileInfo::exists(outside + QStringLiteral("/inner/keep.txt")));

    // Removing an item that is already gone is an error, reported as ENOENT.
    try {
        FileServices::removeItem(tree);
        QFAIL("removal of a missing item succeeded");
    } catch (const FileError& e) {
        QCOMPARE(e.description(), systemText(ENOENT));
    }
    // The quiet variant takes the same missing item without throwing.
    FileServices::removeItemQuietly(tree);
}

void TestFileServices::createDirectory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString nested = dir.filePath(QStringLiteral("a/b/c"));

    try {
        // false asks for no intermediate folders, so a missing parent fails with ENOENT.
        FileServices::createDirectory(nested, false);
        QFAIL("created a folder without its parents");
    } catch (const FileError& e) {
        QCOMPARE(e.description(), systemText(ENOENT));
    }

    FileServices::createDirectory(nested, true);
    QVERIFY(QFileInfo(nested).isDir());
    // With intermediates allowed, an existing folder is accepted.
    FileServices::createDirectory(nested, true); // already there: fine with intermediates

    try {
        // Without intermediates, an existing folder is refused with EEXIST.
        FileServices::createDirectory(nested, false);
        QFAIL("created an existing folder");
    } catch (const FileError& e) {
        QCOMPARE(e.description(), systemText(EEXIST));
    }

    writeBytes(dir.filePath(QStringLiteral("file")), "x");
    // A file in the way fails even with intermediates allowed.
    QVERIFY_THROWS_EXCEPTION(FileError,
                             FileServices::createDirectory(dir.filePath(QStringLiteral("file")), true));
}

void TestFileServices::replacementDirectory_data()
{
    QTest::addColumn<bool>("otherFilesystem");

    QTest::newRow("document on the temp folder's filesystem") << false;
    QTest::newRow("document on another filesystem") << true;
}

void TestFileServices::replacementDirectory()
{
    QFETCH(bool, otherFilesystem);

    std::unique_ptr<QTemporaryDir> dir;
    if (otherFilesystem) {
        dir = folderOnOtherFilesystem();
        if (!dir)
            QSKIP("no second filesystem available");
    } else {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }
    const QString document = dir->filePath(QStringLiteral("Cours.goodnotes"));
    writeBytes(document, "doc");

    // Two calls for one document must give two separate folders.
    const QString first = FileServices::itemReplacementDirectory(document);
    const QString second = FileServices::itemReplacementDirectory(document);
    // The folders stay locked while in use and are removed even when a check fails.
    const auto cleanUp = qScopeGuard([&] {
        FileServices::removeItemQuietly(first);
        FileServices::removeItemQuietly(second);
    });

    QVERIFY(first != second);
    for (const QString& folder : {first, second}) {
        const struct stat st = statOf(folder);
        QVERIFY(S_ISDIR(st.st_mode));
        // The folder is on the document's device, so a rename can move finished work into the
        // document's place.
        QCOMPARE(st.st_dev, statOf(document).st_dev);
        // 0700 keeps the work private to its owner.
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        // Empty but for the proof that this system made it: a hidden file named with 128
        // random bits, another for each folder.
        const QStringList held = FileServices::contentsOfDirectory(folder).value_or(QStringList{"unreadable"});
        QCOMPARE(held.size(), 1);
        // Thirty-two hex digits are 128 bits.
        QVERIFY2(QRegularExpression(QStringLiteral("^\\.palimor-[0-9a-f]{32}$")).match(held.first()).hasMatch(),
                 qPrintable(held.first()));
        // Each folder holds its own random name, so the two markers differ.
        QVERIFY(held != FileServices::contentsOfDirectory(folder == first ? second : first));
        // Locked while in use: earlier versions of Palimor take an unlocked folder of this
        // name for a killed run's and remove it.
        const int fd = ::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        // The library's lock on the folder blocks this fresh descriptor; the lock must come from
        // elsewhere, not merely fail.
        const bool lockedElsewhere = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        QVERIFY(lockedElsewhere);
        const QFileInfo info(folder);
        // On another filesystem the folder goes hidden beside the document; otherwise it goes in
        // the temp folder.
        if (otherFilesystem) {
            QCOMPARE(info.absolutePath(), QFileInfo(document).absolutePath());
            QVERIFY2(info.fileName().startsWith(QLatin1String(".palimor-")), qPrintable(folder));
        } else {
            // absoluteFilePath normalizes tempPath so the two paths compare equal.
            QCOMPARE(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        }
    }
}

void TestFileServices::replacementDirectoryForAMissingFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    try {
        FileServices::itemReplacementDirectory(dir.filePath(QStringLiteral("none/Cours.goodnotes")));
        QFAIL("made a folder for a document in a missing folder");
    } catch (const FileError& e) {
        // A document whose folder is missing gives ENOENT instead of a working folder somewhere
        // else.
        QCOMPARE(e.description(), systemText(ENOENT));
    }
}

void TestFileServices::abandonedWorkIsRemoved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    const QString folder = dir.filePath(QStringLiteral("documents"));
    QVERIFY(QDir().mkpath(tmp));
    QVERIFY(QDir().mkpath(folder));
    // The variables are saved so that the guard below can put them back after the test.
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    // TMPDIR and XDG_CACHE_HOME both point into the test folder, so the temp folder the library
    // picks is the tmp made here.
    qputenv("TMPDIR", encoded(tmp));
    qputenv("XDG_CACHE_HOME", encoded(dir.filePath(QStringLiteral("cache"))));
    const auto restoreEnvironment = qScopeGuard([&] {
        qputenv("TMPDIR", savedTmp);
        qputenv("XDG_CACHE_HOME", savedCache);
    });
    const QString document = folder + QStringLiteral("/Cours.goodnotes");
    writeBytes(document, "doc");
    const auto namesIn = [](const QString& path) {
        return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    };

    // The user's own folders and files that merely carry names like ours.
    for (const QString& name : {QStringLiteral(".palimor-a1B2c3"), QStringLiteral(".palimor-config")})
        QVERIFY(QDir().mkpath(folder + QLatin1Char('/') + name + QStringLiteral("/sub")));
    // This file and the folders above share the hidden prefix but do not carry the 32-hex-digit
    // marker name, so they must survive the cleanup.
    writeBytes(folder + QStringLiteral("/.palimor-Zz9yY8"), "user's");
    QVERIFY(QDir().mkpath(tmp + QStringLiteral("/palimor-backup")));
    writeBytes(tmp + QStringLiteral("/palimor-backup/Cours.goodnotes"), "user's");
    writeBytes(tmp + QStringLiteral("/palimor-q7W8e9"), "user's");
    // Snapshots of the user's own items, against which leftovers are counted and the final state
    // is checked.
    const QStringList usersBeside = namesIn(folder);
    const QStringList usersTmp = namesIn(tmp);

    // A run killed in the middle of its work: a folder in the temporary folder, one beside the
    // document, and a copy not yet named.
    const pid_t child = ::fork();
    // The child has its own copy of the process, so its hook and its environment change leave the
    // test process alone.
    if (child == 0) {
        // Exiting from inside the hook kills the copy mid-write with no cleanup or destructors
        // run, as a killed run would.
        ReplacementHooks::setHook([](ReplacementHooks::Point point, int, const QString&) {
            if (point == ReplacementHooks::Point::copyWriting)
                ::_exit(0);
        });
        try {
            // The first folder lands in tmp, the temp folder at this point.
            const QString inTmp = FileServices::itemReplacementDirectory(document);
            FileServices::writeFile(inTmp + QStringLiteral("/Cours.goodnotes"), "partial");
            // With TMPDIR pointing at a missing folder, the next folder is made beside the
            // document instead.
            qputenv("TMPDIR", encoded(tmp + QStringLiteral("/absent")));
            const QString beside = FileServices::itemReplacementDirectory(document);
            FileServices::writeFile(beside + QStringLiteral("/Cours.goodnotes"), "partial");
            // The copy is interrupted by the hook, leaving its working folder beside the document.
            FileServices::copyItem(document, folder + QStringLiteral("/Cours.backup.goodnotes"));
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // Exit code 0 shows the hook fired; code 1 would mean the run ended some other way.
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Two leftovers beside the document: the second working folder and the copy's working folder.
    QCOMPARE(namesIn(folder).size(), usersBeside.size() + 2);
    // One leftover in tmp: the first working folder.
    QCOMPARE(namesIn(tmp).size(), usersTmp.size() + 1);

    // One of them was removed and the user made a folder of the same name since: it is not the
    // item the dead run made, and stays.
    QString reused;
    // The only name in tmp that is not the user's is the dead run's folder.
    for (const QString& name : namesIn(tmp))
        if (!usersTmp.contains(name))
            reused = tmp + QLatin1Char('/') + name;
    // The dead run's folder is removed and a plain folder is made under its name; it carries no
    // marker or lock, so it must be kept.
    FileServices::removeItem(reused);
    QVERIFY(QDir().mkpath(reused + QStringLiteral("/mine")));

    // This call is expected to clear the dead run's work while making its own folder in tmp.
    const QString made = FileServices::itemReplacementDirectory(document);
    // A second run meanwhile leaves the first one's folder alone.
    const QString second = FileServices::itemReplacementDirectory(document);
    QVERIFY(FileServices::fileExists(made));
    QVERIFY(FileServices::fileExists(second));
    FileServices::removeItem(second);
    QCOMPARE(QFileInfo(made).absolutePath(), QFileInfo(tmp).absoluteFilePath());

    // tmp should hold the user's items, the reused name and the live folder, with the listing
    // sorted by name like namesIn.
    QStringList expectedTmp = usersTmp + QStringList{QFileInfo(reused).fileName(), QFileInfo(made).fileName()};
    expectedTmp.sort();
    // Everything the dead run left beside the document is gone, and only the user's items remain.
    QCOMPARE(namesIn(folder), usersBeside);
    QCOMPARE(namesIn(tmp), expectedTmp);
    QVERIFY(FileServices::fileExists(reused + QStringLiteral("/mine")));
    QVERIFY(FileServices::fileExists(folder + QStringLiteral("/.palimor-a1B2c3/sub")));
    QCOMPARE(bytesOf(folder + QStringLiteral("/.palimor-Zz9yY8")), QByteArray("user's"));

    // Once released, the folder is gone and nothing claims its name any more.
    FileServices::removeItem(made);
    // A plain folder under the released folder's name has no marker and no lock, so the next call
    // must not remove it.
    QVERIFY(QDir().mkpath(made));
    const QString third = FileServices::itemReplacementDirectory(document);
    FileServices::removeItem(third);
    QVERIFY(FileServices::fileExists(made));
}

// Before it settles for the temporary folder, a run moves a file from it into the document's
// folder, to see that a rename between the two works. A run killed right after that move leaves
// nothing that the next run does not remove.
void TestFileServices::killAfterTheRenameProbe()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    const QString folder = dir.filePath(QStringLiteral("documents"));
    QVERIFY(QDir().mkpath(tmp));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("TMPDIR", encoded(tmp));
    qputenv("XDG_CACHE_HOME", encoded(dir.filePath(QStringLiteral("cache"))));
    const auto restoreEnvironment = qScopeGuard([&] {
        qputenv("TMPDIR", savedTmp);
        qputenv("XDG_CACHE_HOME", savedCache);
    });
    const QString document = folder + QStringLiteral("/Cours.goodnotes");
    writeBytes(document, "doc");
    const auto namesIn = [](const QString& path) {
        return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    };

    const pid_t child = ::fork();
    if (child == 0) {
        ReplacementHooks::setHook([](ReplacementHooks::Point point, int, const QString&) {
            // Exits right after the rename probe, before any further cleanup step could run.
            if (point == ReplacementHooks::Point::renameProbed)
                ::_exit(0);
        });
        try {
            FileServices::itemReplacementDirectory(document);
        } catch (...) {
        }
        ::_exit(1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The document plus whatever the probe left behind.
    QCOMPARE(namesIn(folder).size(), 2);
    QCOMPARE(namesIn(tmp).size(), 1);

    // The next run makes its own folder and is expected to clear the probe's leftovers; its folder
    // is then removed, leaving both folders as before.
    FileServices::removeItem(FileServices::itemReplacementDirectory(document));
    QCOMPARE(namesIn(folder), QStringList{"Cours.goodnotes"});
    QCOMPARE(namesIn(tmp), QStringList());
}

void TestFileServices::resolvedPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The canonical path avoids a link in the temp path itself, so resolved results compare equal
    // to document.
    const QString real = QFileInfo(dir.path()).canonicalFilePath();
    QVERIFY(QDir().mkpath(real + QStringLiteral("/real")));
    writeBytes(real + QStringLiteral("/real/Cours.goodnotes"), "doc");
    // A relative link to a folder, resolved against the link's own folder.
    QCOMPARE(::symlink("real", encoded(real + QStringLiteral("/linked")).constData()), 0);
    QCOMPARE(::symlink("real/Cours.goodnotes", encoded(real + QStringLiteral("/link.goodnotes")).constData()), 0);

    const QString document = real + QStringLiteral("/real/Cours.goodnotes");
    QCOMPARE(FileServices::resolvedPath(real + QStringLiteral("/link.goodnotes")), document);
    QCOMPARE(FileServices::resolvedPath(real + QStringLiteral("/linked/Cours.goodnotes")), document);
    QCOMPARE(FileServices::resolvedPath(document), document);
    const QString missing = real + QStringLiteral("/linked/none");
    // A path that cannot be resolved comes back unchanged, even though a linked folder sits in the
    // middle.
    QCOMPARE(FileServices::resolvedPath(missing), missing);
}

void TestFileServices::replaceSwapsInTheNewFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString original = dir.filePath(QStringLiteral("Cours.goodnotes"));
    // The old content is longer, so any of its tail left behind would show in the comparison.
    writeBytes(original, "old content, longer than the new one", 0640);

    const QString folder = FileServices::itemReplacementDirectory(original);
    const auto cleanUp = qScopeGuard([&] { FileServices::removeItemQuietly(folder); });
    const QString replacement = folder + QStringLiteral("/Cours.goodnotes");
    // The replacement is 0600 but the original ends up 0640: the document's mode wins.
    writeBytes(replacement, "new content", 0600);
    const bool attributes = ApercuSupport::filesystemHasUserAttributes(folder);
    if (attributes)
        QVERIFY(FileServices::setExtendedAttribute(replacement, testAttribute, "reference"));
    // Equal inodes afterwards show the new file was moved into place, not copied over the old one.
    const ino_t newInode = statOf(replacement).st_ino;

    FileServices::replaceItem(original, replacement);

    QCOMPARE(bytesOf(original), QByteArray("new content"));
    QCOMPARE(modeOf(original), mode_t(0640));
    QCOMPARE(statOf(original).st_ino, newInode);
    // The replacement's name is gone once it has become the document.
    QVERIFY(!FileServices::fileExists(replacement));
    // Skipping after the main checks still lets them run; only the attribute check needs the
    // support.
    if (!attributes)
        QSKIP("no user extended attributes on this filesystem");
    QCOMPARE(FileServices::extendedAttribute(original, testAttribute, 9), QByteArray("reference"));
}

void TestFileServices::replaceFailuresLeaveTheOriginal_data()
{
    QTest::addColumn<QString>("replacementKind");
    QTest::addColumn<int>("error");

    QTest::newRow("missing replacement") << "missing" << ENOENT;
    // Rename cannot cross filesystems, so replacing fails with EXDEV instead of copying.
    QTest::newRow("replacement on another filesystem") << "other filesystem" << EXDEV;
    // Renaming a folder over a file fails with ENOTDIR.
    QTest::newRow("replacement is a folder") << "folder" << ENOTDIR;
}

void TestFileServices::replaceFailuresLeaveTheOriginal()
{
    QFETCH(QString, replacementKind);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString original = dir.filePath(QStringLiteral("Cours.goodnotes"));
    writeBytes(original, "old", 0640);
    // The inode is checked afterwards to show the original was not swapped out.
    const ino_t originalInode = statOf(original).st_ino;

    std::unique_ptr<QTemporaryDir> other;
    QString replacement = dir.filePath(QStringLiteral("new.goodnotes"));
    if (replacementKind == QLatin1String("other filesystem")) {
        other = folderOnOtherFilesystem();
        if (!other)
            QSKIP("no second filesystem available");
        replacement = other->filePath(QStringLiteral("new.goodnotes"));
        writeBytes(replacement, "new");
    } else if (replacementKind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(replacement));
    }

    try {
        FileServices::replaceItem(original, replacement);
        QFAIL("replace succeeded");
    } catch (const FileError& e) {
        QCOMPARE(e.description(), systemText(error));
    }

    QCOMPARE(bytesOf(original), QByteArray("old"));
    QCOMPARE(modeOf(original), mode_t(0640));
    QCOMPARE(statOf(original).st_ino, originalInode);
    // A failed cross-filesystem replace leaves the replacement where it was.
    if (replacementKind == QLatin1String("other filesystem"))
        QCOMPARE(bytesOf(replacement), QByteArray("new"));
}

void TestFileServices::replaceCarriesTheDocumentsOwnMetadata()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!ApercuSupport::filesystemHasUserAttributes(dir.path()))
        QSKIP("no user extended attributes on this filesystem");
    const QString original = dir.filePath(QStringLiteral("Cours.goodnotes"));
    writeBytes(original, "old", 0640);
    const QString own = QStringLiteral("user.palimor.own");
    QVERIFY(FileServices::setExtendedAttribute(original, QStringLiteral("user.xdg.tags"), "rouge,cours"));
    QVERIFY(FileServices::setExtendedAttribute(original, QStringLiteral("user.xdg.origin.url"), "https://example.org/c"));
    // A 3000-byte value, read back below with a 4000-byte limit.
    QVERIFY(FileServices::setExtendedAttribute(original, QStringLiteral("user.xdg.comment"), QByteArray(3000, 'c')));
    QVERIFY(FileServices::setExtendedAttribute(original, own, "the old file's"));
    // As root the original changes owner, to show that replacing keeps the owner and group.
    const bool otherOwner = ::geteuid() == 0;
    if (otherOwner)
        QCOMPARE(::chown(encoded(original).constData(), 65534, 65534), 0);

    const auto replaceWith = [&](bool ownValue) {
        const QString folder = FileServices::itemReplacementDirectory(original);
        const auto cleanUp = qScopeGuard([&] { FileServices::removeItemQuietly(folder); });
        const QString replacement = folder + QStringLiteral("/Cours.goodnotes");
        writeBytes(replacement, "new", 0600);
        // A stale value on the replacement; the expectation below is that the original's value
        // wins.
        QVERIFY(FileServices::setExtendedAttribute(replacement, QStringLiteral("user.xdg.tags"), "stale"));
        if (ownValue)
            QVERIFY(FileServices::setExtendedAttribute(replacement, own, "the new file's"));
        // The first option slot takes the identity read earlier (none here, so no staleness check)
        // and the second names attributes that belong to the new file.
        FileServices::replaceItem(original, replacement, {std::nullopt, {own}});
        QCOMPARE(bytesOf(original), QByteArray("new"));
    };

    replaceWith(true);
    // The original's attributes are carried over, and the stale tags set on the replacement are
    // replaced.
    QCOMPARE(FileServices::extendedAttribute(original, QStringLiteral("user.xdg.tags"), 64), QByteArray("rouge,cours"));
    QCOMPARE(FileServices::extendedAttribute(original, QStringLiteral("user.xdg.origin.url"), 64),
             QByteArray("https://example.org/c"));
    QCOMPARE(FileServices::extendedAttribute(original, QStringLiteral("user.xdg.comment"), 4000), QByteArray(3000, 'c'));
    // The attribute named as the new file's own keeps the new file's value.
    QCOMPARE(FileServices::extendedAttribute(original, own, 64), QByteArray("the new file's"));
    QCOMPARE(modeOf(original), mode_t(0640));
    if (otherOwner) {
        QCOMPARE(statOf(original).st_uid, uid_t(65534));
        QCOMPARE(statOf(original).st_gid, gid_t(65534));
    }

    // An attribute that belongs to the new file alone is not brought back from the old one.
    replaceWith(false);
    // When the new file lacks its own attribute, the original's copy is not brought back.
    QVERIFY(!FileServices::extendedAttributeSize(original, own).has_value());
    QCOMPARE(FileServices::extendedAttribute(original, QStringLiteral("user.xdg.tags"), 64), QByteArray("rouge,cours"));
}

namespace {

// The access list of a file, as getfacl writes it (without its header); nothing when the tools
// or the filesystem do not offer lists.
std::optional<QString> accessListOf(const QString& path)
{
    // --omit-header drops the lines naming the file, so lists from two paths compare equal; --
    // keeps a path that starts with a dash from being read as an option.
    QProcess getfacl;
    getfacl.start(QStringLiteral("getfacl"), {QStringLiteral("--omit-header"), QStringLiteral("--"), path});
    // A missing tool, a timeout, a crash or a filesystem without lists all give nothing.
    if (!getfacl.waitForFinished(60000) || getfacl.exitStatus() != QProcess::NormalExit || getfacl.exitCode() != 0)
        return std::nullopt;
    return QString::fromLocal8Bit(getfacl.readAllStandardOutput());
}

bool setAccessList(const QString& path, const QString& entries)
{
    QProcess setfacl;
    // -m adds entries to the existing list rather than replacing it.
    setfacl.start(QStringLiteral("setfacl"), {QStringLiteral("-m"), entries, QStringLiteral("--"), path});
    return setfacl.waitForFinished(60000) && setfacl.exitStatus() == QProcess::NormalExit && setfacl.exitCode() == 0;
}

} // namespace

void TestFileServices::accessListsTravel_data()
{
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("entries");
    // A private file that one other user may read and write: the group bits hold the list's
    // mask (rw), which must not become the owning group's rights.
    QTest::newRow("copy") << false << "u:nobody:rw";
    QTest::newRow("replace") << true << "u:nobody:rw";
    // A named group entry, to check that named groups travel as well as users.
    QTest::newRow("replace, a named group") << true << "g:nogroup:r";
}

void TestFileServices::accessListsTravel()
{
    QFETCH(bool, replace);
    QFETCH(QString, entries);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString source = dir.filePath(QStringLiteral("Cours.goodnotes"));
    writeBytes(source, "doc", 0600);
    if (!setAccessList(source, entries))
        QSKIP("setfacl is missing, or this filesystem keeps no access lists");
    const std::optional<QString> expected = accessListOf(source);
    QVERIFY(expected);
    // The part between the first and second colons is the user or group named, which must appear
    // in the list read back.
    QVERIFY2(expected->contains(entries.section(QLatin1Char(':'), 1, 1)), qPrintable(*expected));

    QString result;
    QString folder;
    if (replace) {
        folder = FileServices::itemReplacementDirectory(source);
        result = source;
        const QString replacement = folder + QStringLiteral("/Cours.goodnotes");
        // The replacement is 0644, yet the result must show the source's list and no rights for
        // others.
        writeBytes(replacement, "rebuilt", 0644);
        FileServices::replaceItem(source, replacement);
        QCOMPARE(bytesOf(source), QByteArray("rebuilt"));
    } else {
        result = dir.filePath(QStringLiteral("Cours.backup.goodnotes"));
        FileServices::copyItem(source, result);
    }
    const auto cleanUp = qScopeGuard([&] {
        if (!folder.isEmpty())
            FileServices::removeItemQuietly(folder);
    });
    // The whole list, mask included, must equal the source's.
    QCOMPARE(accessListOf(result), expected);
    // The owning group and others have nothing, as before.
    QCOMPARE(accessListOf(result)->contains(QStringLiteral("\ngroup::---")), true);
    // Others have no rights, despite the replacement's 0644.
    QCOMPARE(modeOf(result) & 07, mode_t(0));
}

void TestFileServices::replaceLeavesANewerOriginal_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("unchanged") << "none";
    QTest::newRow("rewritten in place") << "in place";
    QTest::newRow("same size, touched") << "touched";
    // Rewritten with the same size, its modification time then put back (as rsync --inplace -t,
    // cp -p or touch -r leave it): only the change time, which no program can set, tells.
    QTest::newRow("same size, time put back") << "time put back";
    QTest::newRow("saved as a new file over it") << "renamed over";
}

void TestFileServices::replaceLeavesANewerOriginal()
{
    QFETCH(QString, change);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString original = dir.filePath(QStringLiteral("Cours.goodnotes"));
    writeBytes(original, "as read", 0640);
    // The identity taken now is what replaceItem later checks the original against.
    const std::optional<FileServices::FileIdentity> read = FileServices::identityOf(original);
    QVERIFY(read.has_value());

    QByteArray newer("as read");
    if (change == QLatin1String("in place")) {
        // A longer write in place keeps the inode but changes the size.
        newer = "saved again, longer";
        QFile file(original);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // ReadWrite opens without truncation, so the same inode is written to.
        file.write(newer);
    } else if (change == QLatin1String("touched")) {
        // Only the modification time changes; size, inode and content stay the same.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1614834367, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, encoded(original).constData(), times, 0), 0);
    } else if (change == QLatin1String("time put back")) {
        // The same length as "as read", seven bytes, so the size cannot give the change away.
        newer = "as SAVE";
        const struct stat before = statOf(original);
        QFile file(original);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(newer), newer.size());
        file.close();
        // The access and modification times are put back; the change time still moves, and the
        // kernel does not let it be set.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, encoded(original).constData(), times, 0), 0);
        // The nanosecond part matches too, so only the change time is left to reveal the write.
        QCOMPARE(statOf(original).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(statOf(original).st_size, before.st_size);
    } else if (change == QLatin1String("renamed over")) {
        newer = "as saved";
        writeBytes(dir.filePath(QStringLiteral("saving")), newer);
        // Renaming over the document gives it a new inode.
        QCOMPARE(::rename(encoded(dir.filePath(QStringLiteral("saving"))).constData(), encoded(original).constData()), 0);
    }

    const QString folder = FileServices::itemReplacementDirectory(original);
    const auto cleanUp = qScopeGuard([&] { FileServices::removeItemQuietly(folder); });
    const QString replacement = folder + QStringLiteral("/Cours.goodnotes");
    writeBytes(replacement, "rebuilt");

    const bool changed = change != QLatin1String("none");
    try {
        // Any change since read must be refused with OriginalChanged.
        FileServices::replaceItem(original, replacement, {read, {}});
        QVERIFY2(!changed, "replaced a newer file");
        QCOMPARE(bytesOf(original), QByteArray("rebuilt"));
    } catch (const FileServices::OriginalChanged&) {
        QVERIFY2(changed, "refused an unchanged file");
        QCOMPARE(bytesOf(original), newer);
        QCOMPARE(bytesOf(replacement), QByteArray("rebuilt"));
    }
}

void TestFileServices::lockIsHeldAcrossProcesses()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString document = dir.filePath(QStringLiteral("Cours.goodnotes"));
    writeBytes(document, "first");

    // Whether another process can take the document's lock right now: 1 yes, 0 no.
    const auto othersMayLock = [&]() {
        // Each probe is a new process opening its own descriptor, so it can never share the test's
        // lock.
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(encoded(document).constData(), O_RDONLY);
            ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // -1 marks a child that did not exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    // The process that will wait is started first: a child forked while the lock is held would
    // share the holder's descriptor, and with it the lock.
    int go[2], report[2];
    // go lets the parent release the waiter, and report carries back the inode the waiter locked.
    QCOMPARE(::pipe(go), 0);
    QCOMPARE(::pipe(report), 0);
    const pid_t waiter = ::fork();
    if (waiter == 0) {
        char byte = 0;
        // The waiter blocks here until the parent already holds the lock.
        if (::read(go[0], &byte, 1) != 1)
            ::_exit(1);
        // The constructor waits for the lock and then reports the file it holds.
        const FileServices::FileLock theirs(document);
        // 0 stands in when the lock reports no identity, which fails the comparison below.
        const ino_t inode = theirs.identity() ? theirs.identity()->inode : 0;
        ::_exit(::write(report[1], &inode, sizeof inode) == ssize_t(sizeof inode) ? 0 : 1);
    }
    ::close(go[0]);
    ::close(report[1]);

    // Nobody holds the lock yet, so another process can take it.
    QCOMPARE(othersMayLock(), 1);
    std::optional<FileServices::FileLock> lock;
    // Kept in an optional so that reset() can release it at a chosen moment.
    lock.emplace(document);
    QCOMPARE(lock->identity(), FileServices::identityOf(document));
    // While the lock is held, another process cannot take it.
    QCOMPARE(othersMayLock(), 0);

    // The holder puts a new file in the document's place, then lets go: a process that waited
    // meanwhile ends up holding the new file, not the one that left.
    QCOMPARE(::write(go[1], "g", 1), ssize_t(1));
    ::close(go[1]);
    writeBytes(dir.filePath(QStringLiteral("saving")), "second");
    // The rename gives the document's name to a new inode while the waiter is blocked on the old
    // one.
    QCOMPARE(::rename(encoded(dir.filePath(QStringLiteral("saving"))).constData(), encoded(document).constData()), 0);
    // Releasing wakes the waiter, which is expected to end up holding the file now at the path.
    lock.reset();
    ino_t locked = 0;
    QCOMPARE(::read(report[0], &locked, sizeof locked), ssize_t(sizeof locked));
    ::close(report[0]);
    int status = 0;
    ::waitpid(waiter, &status, 0);
    // The inode the waiter reports is the new file's, not that of the one replaced.
    QCOMPARE(locked, statOf(document).st_ino);
    // The waiter's exit released its lock.
    QCOMPARE(othersMayLock(), 1);
}

void TestFileServices::lockWaitsEnd_data()
{
    QTest::addColumn<bool>("abandoned");

    // Short enough for a test, however loaded the machine.
    QTest::newRow("at the limit") << false;
    // A limit no test would wait out: only abandoning the waits ends it.
    QTest::newRow("when abandoned") << true;
}

void TestFileServices::lockWaitsEnd()
{
    QFETCH(bool, abandoned);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString document = dir.filePath(QStringLiteral("Cours.goodnotes"));
    writeBytes(document, "doc");
    // A shared lock needs only read access: any reader can hold the document this way.
    const int held = ::open(encoded(document).constData(), O_RDONLY);
    QVERIFY(held >= 0);
    const auto letGo = qScopeGuard([held] { ::close(held); });
    // A shared lock blocks the exclusive one FileLock asks for.
    QCOMPARE(::flock(held, LOCK_SH | LOCK_NB), 0);
    // The limit and the abandon flag are process-wide, so the guard restores both for later tests.
    const auto limit = FileServices::lockWaitLimit();
    const auto restore = qScopeGuard([limit] {
        FileServices::setLockWaitLimit(limit);
        FileServices::abandonLockWaits(false);
    });
    FileServices::setLockWaitLimit(abandoned ? std::chrono::milliseconds(std::chrono::hours(1))
                                             : std::chrono::milliseconds(20));

    std::atomic<int> outcome{-1};
    std::thread waiter([&] {
        const FileServices::FileLock lock(document);
        // 1 means the lock reported the file in use and gave no identity, that is, the wait ended
        // without the lock.
        outcome = lock.inUse() && !lock.identity() ? 1 : 0;
    });
    if (abandoned) {
        // With an hour's limit the thread must still be waiting after 50 ms.
        QTest::qWait(50);
        QCOMPARE(outcome.load(), -1);
        // Abandoning is expected to end the wait well before the limit.
        FileServices::abandonLockWaits(true);
    }
    // Up to two minutes for either ending, on a loaded machine.
    QTRY_VERIFY_WITH_TIMEOUT(outcome.load() != -1, 120000);
    waiter.join();
    QCOMPARE(outcome.load(), 1);

    // Once the other program lets go, the lock is had at once.
    ::flock(held, LOCK_UN);
    // With the shared lock gone, the lock is had without waiting and reports the document's
    // identity.
    const FileServices::FileLock lock(document);
    QVERIFY(!lock.inUse());
    QCOMPARE(lock.identity(), FileServices::identityOf(document));
}

void TestFileServices::extendedAttributes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!ApercuSupport::filesystemHasUserAttributes(dir.path()))
        QSKIP("no user extended attributes on this filesystem");
    const QString path = dir.filePath(QStringLiteral("doc"));
    writeBytes(path, "doc");
    // Eleven bytes with an embedded NUL and a high byte, so values are handled as binary.
    const QByteArray value("bplist00\0\x01\xff", 11);

    // Before it is set, the attribute has neither a size nor a value.
    QVERIFY(!FileServices::extendedAttributeSize(path, testAttribute).has_value());
    QVERIFY(!FileServices::extendedAttribute(path, testAttribute, 16).has_value());

    QVERIFY(FileServices::setExtendedAttribute(path, testAttribute, value));
    // The size is the value's length, 11.
    QCOMPARE(FileServices::extendedAttributeSize(path, testAttribute), qsizetype(11));
    QCOMPARE(FileServices::extendedAttribute(path, testAttribute, 11), value);
    // A larger buffer gives the value's own bytes, no more (callers compare the count).
    QCOMPARE(FileServices::extendedAttribute(path, testAttribute, 64), value);
    // A buffer too small for the value (it grew since the size was asked) gives nothing.
    QVERIFY(!FileServices::extendedAttribute(path, testAttribute, 10).has_value());
    // The name is used as given: without its namespace it names no attribute.
    QVERIFY(!FileServices::extendedAttributeSize(path, QStringLiteral("palimor.test")).has_value());

    // Setting again replaces the value.
    QVERIFY(FileServices::setExtendedAttribute(path, testAttribute, "ab"));
    // Setting "ab" replaces the 11-byte value, so the size is now 2.
    QCOMPARE(FileServices::extendedAttributeSize(path, testAttribute), qsizetype(2));
    QCOMPARE(FileServices::extendedAttribute(path, testAttribute, 2), QByteArray("ab"));

    // An empty value is present with size 0, unlike a missing attribute, which gives nothing.
    QVERIFY(FileServices::setExtendedAttribute(path, testAttribute, QByteArray()));
    QCOMPARE(FileServices::extendedAttributeSize(path, testAttribute), qsizetype(0));
    QCOMPARE(FileServices::extendedAttribute(path, testAttribute, 0), QByteArray());

    const QString missing = dir.filePath(QStringLiteral("none"));
    // On a missing file, setting fails and the size gives nothing.
    QVERIFY(!FileServices::setExtendedAttribute(missing, testAttribute, value));
    QVERIFY(!FileServices::extendedAttributeSize(missing, testAttribute).has_value());
}

void TestFileServices::volumeCapacity()
{
    // The temp folder's volume must report some free space.
    const auto available = FileServices::volumeAvailableCapacity(FileServices::temporaryDirectory());
    QVERIFY(available.has_value());
    QVERIFY(*available > 0);
    // A path that does not exist gives no capacity rather than zero.
    QVERIFY(!FileServices::volumeAvailableCapacity(QDir::tempPath() + QStringLiteral("/palimor-none/x")).has_value());
}

void TestFileServices::wholeFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("export.pdf"));
    const QByteArray first = randomBytes(200000);
    // Ten bytes with an embedded NUL, much shorter than the first write.
    const QByteArray second("%PDF\0short", 10);

    FileServices::writeFile(path, first);
    QCOMPARE(FileServices::readFile(path), first);
    // A write over a longer file leaves nothing of its tail.
    FileServices::writeFile(path, second);
    QCOMPARE(FileServices::readFile(path), second);
    // Writing nothing leaves an empty file that reads back as empty.
    FileServices::writeFile(path, QByteArray());
    QCOMPARE(FileServices::readFile(path), QByteArray());
}

void TestFileServices::wholeFileFailures_data()
{
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("error");

    QTest::newRow("read missing") << false << "none" << ENOENT;
    // Reading a folder fails with EISDIR.
    QTest::newRow("read folder") << false << "folder" << EISDIR;
    QTest::newRow("write into missing folder") << true << "none/out.pdf" << ENOENT;
    // Writing over a folder fails with EISDIR rather than replacing it.
    QTest::newRow("write over folder") << true << "folder" << EISDIR;
}

void TestFileServices::wholeFileFailures()
{
    QFETCH(bool, write);
    QFETCH(QString, name);
    QFETCH(int, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder that the two folder rows aim at.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    try {
        if (write)
            FileServices::writeFile(dir.filePath(name), "data");
        else
            FileServices::readFile(dir.filePath(name));
        QFAIL("succeeded");
    } catch (const FileError& e) {
        QCOMPARE(e.description(), systemText(error));
        // what() carries the same text as description().
        QCOMPARE(QString::fromStdString(e.what()), systemText(error));
    }
}

// QTEST_GUILESS_MAIN starts a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestFileServices)
#include "tst_fileservices.moc"
