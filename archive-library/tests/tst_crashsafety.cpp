// A replacement killed at any moment leaves the document either as it was or as the proven
// new archive, byte for byte; every backup name holds a whole copy of the original or nothing;
// and what the killed run left behind is removed by the next run.
//
// A child process (palimor-replace-child) runs the replacement and is killed with SIGKILL:
// first at every point the replacement announces (the child stops itself there), including
// every chunk of the backup copy and of the restore copy, with the temporary folder in TMPDIR
// and beside the document; then at random moments over many runs.

#include "palimor/ArchiveVerifier.h"
#include "palimor/FileServices.h"

#include "../src/ReplacementHooks.h"

#include "DocumentFixtures.h"
#include "PdfFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

using namespace palimor;

namespace {

const int kPages = 2;

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Run {
    QString dir;    // holds the document and its backups
    QString doc;
    QString proven; // the child's copy of the proven archive, made just before the swap
    QString tmp;    // the child's TMPDIR, where its temporary folders go
    bool besideDocument = false; // TMPDIR is missing: the temporary folder goes beside the document
};

bool isWorkName(const QString& name, const QString& prefix)
{
    return name.startsWith(prefix) && name.size() == prefix.size() + 6;
}

struct Child {
    pid_t pid = -1;
    int output = -1; // read end of the child's standard output
};

} // namespace

class TestCrashSafety : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_originalPath;
    QByteArray m_original;
    QString m_pdfPath;
    int m_runs = 0;

    Run prepare(bool besideDocument = false)
    {
        const QString name = QStringLiteral("run-%1").arg(++m_runs);
        Run run{m_root.filePath(name), m_root.filePath(name) + "/Cours.goodnotes",
                m_root.filePath(name + "-proven"), m_root.filePath(name + "-tmp"), besideDocument};
        QDir().mkpath(run.dir);
        QDir().mkpath(run.tmp);
        QFile::copy(m_originalPath, run.doc);
        return run;
    }

    void discard(const Run& run)
    {
        FileServices::removeItemQuietly(run.dir);
        FileServices::removeItemQuietly(run.tmp);
        FileServices::removeItemQuietly(run.proven);
    }

    Child spawn(const Run& run, int stopAt, bool failSwap)
    {
        std::vector<std::string> args{PALIMOR_REPLACE_CHILD,
                                      QFile::encodeName(run.doc).toStdString(),
                                      DocumentFixtures::backgroundPath.toStdString(),
                                      QFile::encodeName(m_pdfPath).toStdString(),
                                      std::to_string(kPages),
                                      QFile::encodeName(run.proven).toStdString(),
                                      std::to_string(stopAt),
                                      failSwap ? "1" : "0"};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0)
                env.emplace_back(*e);
        env.push_back("TMPDIR=" + QFile::encodeName(run.besideDocument ? run.tmp + "/absent" : run.tmp).toStdString());
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        int fds[2];
        if (::pipe(fds) != 0)
            return {};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], STDOUT_FILENO);
            if (!qEnvironmentVariableIsSet("PALIMOR_CHILD_STDERR")) {
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, STDERR_FILENO);
            }
            ::close(fds[0]);
            ::close(fds[1]);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        return {pid, fds[0]};
    }

    // Waits for the byte the child writes just before the replacement starts.
    static bool awaitStart(const Child& child)
    {
        char byte = 0;
        return ::read(child.output, &byte, 1) == 1;
    }

    static int reap(const Child& child, int options = 0)
    {
        int status = 0;
        while (::waitpid(child.pid, &status, options) < 0 && errno == EINTR) { }
        return status;
    }

    static void kill(const Child& child)
    {
        ::kill(child.pid, SIGKILL);
        reap(child);
        ::close(child.output);
    }

    // The invariant after any kill. `replaced` tells which version the document holds.
    void verifyState(const Run& run, bool* replaced)
    {
        const QByteArray doc = readBytes(run.doc);
        *replaced = doc != m_original;
        if (*replaced) {
            QVERIFY2(QFileInfo::exists(run.proven), "the document changed before the swap");
            QVERIFY2(doc == readBytes(run.proven), "the document is neither the old nor the new archive");
            QVERIFY2(readBytes(run.dir + "/Cours.backup.goodnotes") == m_original,
                     "the document was replaced without a complete backup");
        }
        const QStringList names = *FileServices::contentsOfDirectory(run.dir);
        for (const QString& name : names) {
            if (name == QLatin1String("Cours.goodnotes"))
                continue;
            // Work in progress, under a hidden name, is what a kill may leave; the next run
            // removes it (checked by the callers that run one).
            if (isWorkName(name, QStringLiteral(".palimor-")))
                continue;
            QVERIFY2(name.startsWith(QLatin1String("Cours.backup")), qPrintable("stray file " + name));
            QVERIFY2(readBytes(run.dir + '/' + name) == m_original,
                     qPrintable(name + " is not a whole copy of the document"));
        }
    }

    // Whether a kill left work of its run behind: a hidden item beside the document, or
    // anything in the temporary folder.
    bool leftWork(const Run& run)
    {
        const QStringList beside = FileServices::contentsOfDirectory(run.dir).value_or(QStringList());
        const bool hidden = std::any_of(beside.cbegin(), beside.cend(),
                                        [](const QString& name) { return name.startsWith(QLatin1Char('.')); });
        return hidden || !FileServices::contentsOfDirectory(run.tmp).value_or(QStringList()).isEmpty();
    }

    // After a kill, the next run removes what the killed one left, and nothing is left but the
    // document and its backups. `whole`: a whole replacement in a child (which must succeed);
    // otherwise only the first thing every run does, getting its working folder, here.
    void verifyNextRunCleansUp(const Run& run, bool whole)
    {
        if (whole) {
            const Child child = spawn(run, 0, false);
            QVERIFY(child.pid > 0);
            QVERIFY(awaitStart(child));
            const int status = reap(child);
            ::close(child.output);
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the run after a kill failed");
            QCOMPARE(readBytes(run.doc), readBytes(run.proven));
        } else {
            const QByteArray saved = qgetenv("TMPDIR");
            qputenv("TMPDIR", QFile::encodeName(run.besideDocument ? run.tmp + "/absent" : run.tmp));
            QString folder;
            try {
                folder = FileServices::itemReplacementDirectory(run.doc);
            } catch (const FileServices::FileError& error) {
                QFAIL(qPrintable(error.description()));
            }
            qputenv("TMPDIR", saved);
            FileServices::removeItem(folder);
        }
        const QStringList names = FileServices::contentsOfDirectory(run.dir).value_or(QStringList());
        for (const QString& name : names)
            QVERIFY2(name == QLatin1String("Cours.goodnotes") || name.startsWith(QLatin1String("Cours.backup")),
                     qPrintable("left behind: " + name));
        QCOMPARE(FileServices::contentsOfDirectory(run.tmp).value_or(QStringList()), QStringList());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // The records of working items are shared by the runs and the children that make them.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_root.filePath("cache")));
        m_originalPath = m_root.filePath("original.goodnotes");
        // Large enough that the copies and the rebuild take a while to kill into.
        QVERIFY(DocumentFixtures::write(m_originalPath, PdfFixtures::makeBlankPdf({{595, 842}, {595, 842}}),
                                        1500 * 1000));
        m_original = readBytes(m_originalPath);
        m_pdfPath = m_root.filePath("new.pdf");
        QFile pdf(m_pdfPath);
        QVERIFY(pdf.open(QIODevice::WriteOnly));
        pdf.write(PdfFixtures::makeBlankPdf({{612, 792}, {612, 792}}));
    }

    void killAtEveryAnnouncedPoint_data()
    {
        QTest::addColumn<bool>("failSwap");
        QTest::addColumn<bool>("besideDocument");
        QTest::newRow("swap succeeds") << false << false;
        QTest::newRow("swap fails, backup put back") << true << false;
        QTest::newRow("swap succeeds, folder beside the document") << false << true;
        QTest::newRow("swap fails, folder beside the document") << true << true;
    }
    void killAtEveryAnnouncedPoint()
    {
        QFETCH(bool, failSwap);
        QFETCH(bool, besideDocument);
        int points = 0, insideBackupCopy = 0, insideRestoreCopy = 0, leftovers = 0;
        for (int stopAt = 1;; ++stopAt) {
            QVERIFY2(stopAt < 400, "the child never finished");
            const Run run = prepare(besideDocument);
            const Child child = spawn(run, stopAt, failSwap);
            QVERIFY(child.pid > 0);
            QVERIFY(awaitStart(child));
            const int status = reap(child, WUNTRACED);
            bool replaced = false;
            if (WIFSTOPPED(status)) {
                unsigned char where[3] = {};
                const bool told = ::read(child.output, where, sizeof where) == ssize_t(sizeof where);
                kill(child);
                QVERIFY(told);
                ++points;
                if (where[0] == static_cast<unsigned char>(ReplacementHooks::Point::copyWriting))
                    (where[2] == 6 ? insideBackupCopy : insideRestoreCopy)++;
                verifyState(run, &replaced);
                // A whole run after the first kill that left work behind; the cheaper check after
                // the others.
                if (leftWork(run) && !QTest::currentTestFailed())
                    verifyNextRunCleansUp(run, leftovers++ == 0);
                discard(run);
                if (QTest::currentTestFailed())
                    QFAIL(qPrintable(QString("after a kill at point %1").arg(stopAt)));
                continue;
            }
            // Past the last point: the child ran to its end.
            ::close(child.output);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), failSwap ? 3 : 0);
            verifyState(run, &replaced);
            QCOMPARE(replaced, !failSwap);
            if (!failSwap) // the archive the test compares against is the proven one indeed
                ArchiveVerifier::verify(run.proven, m_originalPath, DocumentFixtures::backgroundPath,
                                        readBytes(m_pdfPath), kPages);
            discard(run);
            break;
        }
        QVERIFY2(points >= 15, qPrintable(QString::number(points)));
        QVERIFY2(leftovers >= 1, "no kill left work behind to clean up");
        // The kills reached into the copies, not only between the steps.
        QVERIFY2(insideBackupCopy >= 1, qPrintable(QString::number(insideBackupCopy)));
        if (failSwap)
            QVERIFY2(insideRestoreCopy >= 1, qPrintable(QString::number(insideRestoreCopy)));
    }

    void killAtRandomMoments()
    {
        // How long one replacement takes here, from the child's start signal to its end.
        qint64 duration = 0;
        for (int i = 0; i < 3; ++i) {
            const Run run = prepare();
            const Child child = spawn(run, 0, false);
            QVERIFY(awaitStart(child));
            QElapsedTimer timer;
            timer.start();
            const int status = reap(child);
            duration = qMax(duration, timer.nsecsElapsed() / 1000);
            ::close(child.output);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            discard(run);
        }

        QRandomGenerator random(4242);
        QElapsedTimer budget;
        budget.start();
        int kills = 0, replacedCount = 0, keptCount = 0;
        // Up to twice the measured time to begin with; widened while no kill has come late
        // enough to find the document replaced, narrowed while none has come early enough to
        // find it kept, so that both outcomes occur however much slower or faster the machine
        // runs the replacements now than while measuring.
        quint64 window = quint64(duration) * 2 + 1;
        // At most 300 runs; past 25 seconds, only until both outcomes have been seen. A quarter
        // of them on the failed-swap path.
        for (; kills < 300 && (budget.elapsed() < 25000 || replacedCount == 0 || keptCount == 0); ++kills) {
            const bool failSwap = kills % 4 == 3;
            const Run run = prepare();
            const Child child = spawn(run, 0, failSwap);
            QVERIFY(awaitStart(child));
            ::usleep(useconds_t(random.bounded(window)));
            kill(child);
            bool replaced = false;
            verifyState(run, &replaced);
            discard(run);
            if (QTest::currentTestFailed())
                return;
            (replaced ? replacedCount : keptCount)++;
            if (kills % 8 == 7) {
                if (replacedCount == 0)
                    window = std::min<quint64>(window * 2, 60'000'000);
                else if (keptCount == 0)
                    window = window / 2 + 1;
            }
        }
        // Both outcomes must occur, or the kills missed the replacement altogether.
        QVERIFY2(replacedCount > 0 && keptCount > 0, qPrintable(QString("%1 / %2").arg(replacedCount).arg(keptCount)));
    }
};

QTEST_MAIN(TestCrashSafety)
#include "tst_crashsafety.moc"
