/*
 * Tests the rebuild of a ZIP document in which one attachment entry is swapped for a new PDF, and
 * the six-step proof that checks a copy against its source. Most slots write a source archive into
 * one shared temporary folder with the fixture helpers, sometimes damage it, and call
 * BackgroundReplacer::rebuild. They then read the result back through the fixture inspector,
 * ArchiveVerifier::verify and, in several slots, the external unzip and Python zipfile readers.
 * Data-driven slots pair a _data method that fills columns with a slot that fetches them. main
 * enters a private mount namespace before the application object can start threads, and hands any
 * failure reason to the test object so that mount-dependent rows skip.
 */
#include "ArchiveFixtures.h"
#include "Mounts.h"
#include "PdfFixtures.h"

#include "palimor/ArchiveVerifier.h"
#include "palimor/BackgroundReplacer.h"
#include "palimor/Digest.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace palimor;
namespace AF = palimor::ArchiveFixtures;
namespace GA = palimor::GoodNotesArchive;

// Registers the fixture entry list and the entry kind with Qt's meta-type system, so they can
// serve as QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(QList<palimor::ArchiveFixtures::Entry>)
Q_DECLARE_METATYPE(palimor::ArchiveFixtures::Kind)

namespace {

// Path of the entry every rebuild replaces. The expected messages show it shortened to its first
// eight characters followed by an ellipsis.
const QString kTarget = QStringLiteral("attachments/7C3B1E0A-5F2D-4E8B-9A61-2D4C8E9F0B17");

// Builds a blank PDF with the given number of pages, all of the same size. The verifier's
// page-count check compares against this number.
QByteArray pdf(int pages)
{
    return PdfFixtures::makeBlankPdf(QList<QSizeF>(pages, QSizeF(595, 842)));
}

// Random bytes that deflate cannot shrink. fillRange writes size / 4 words, so when size is not a
// multiple of four the last one to three bytes stay zero; every size used here is a multiple of
// four.
QByteArray noise(qsizetype size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Expected text of a failed numbered check. It comes from the same error type the code under test
// throws, so the comparisons follow its exact wording and punctuation.
QString verification(int numero, const QString& detail)
{
    return GoodNotesError::verificationEchouee(numero, detail).errorDescription();
}

// Whether Info-ZIP's unzip and Python's zipfile both accept every entry of the archive.
QString otherReadersComplaint(const QString& path)
{
    // Returns an empty string when both readers accept the file, else the first complaint. A
    // missing tool also counts as a complaint, so the assertion fails rather than passing
    // silently.
    for (const char* tool : {"unzip", "python3"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return QStringLiteral("%1 is not installed (scripts/install-deps.sh)").arg(tool);
    }
    QProcess unzip;
    // -t tests every entry's data against its CRC and -q limits the output to problems. A non-zero
    // exit, or a run longer than sixty seconds, is reported with both output streams.
    unzip.start("unzip", {"-tq", path});
    if (!unzip.waitForFinished(60000) || unzip.exitCode() != 0)
        return "unzip -t: " + QString::fromLocal8Bit(unzip.readAllStandardOutput() + unzip.readAllStandardError());
    QProcess python;
    // testzip reads every entry and returns the name of the first one whose CRC fails, or None.
    // The exit status carries that result out of the interpreter.
    python.start("python3", {"-c", "import sys, zipfile; sys.exit(0 if zipfile.ZipFile(sys.argv[1]).testzip() is None else 1)", path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return "zipfile.testzip: " + QString::fromLocal8Bit(python.readAllStandardError());
    return QString();
}

mode_t typeBits(AF::Kind kind)
{
    // Maps a fixture entry kind to the Unix file-type bits expected in the upper half of an
    // entry's external attributes. Files, and any value not listed, give S_IFREG.
    switch (kind) {
    case AF::Kind::directory:
        return S_IFDIR;
    case AF::Kind::symbolicLink:
        return S_IFLNK;
    case AF::Kind::file:
        break;
    }
    return S_IFREG;
}

// Lowers the file-size limit of this process for the lifetime of the object, so that writing
// past it fails with EFBIG like a full disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Saves the current limit and the SIGXFSZ disposition, then ignores the signal. With it
        // ignored, a write past the limit returns EFBIG instead of ending the process. Only the
        // soft limit is lowered, so the destructor can raise it back without privileges.
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        // Restores the saved limit before the saved handler, so a write can no longer exceed the
        // limit once the signal's former action is back.
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
};

} // namespace

// Test object whose private slots QtTest runs in declaration order; each _data slot feeds the slot
// of the same name without the suffix.
class TestArchiveRebuild : public QObject {
    Q_OBJECT

public:
    // Takes the reason mounting is impossible, computed in main before the application object
    // exists.
    explicit TestArchiveRebuild(QString noMounts) : m_noMounts(std::move(noMounts)) {}

private:
    // Why no filesystem of its own can be mounted here; empty when one can.
    QString m_noMounts;
    // One temporary folder for the whole run, removed with the object. Slots reuse file names, so
    // each write overwrites the archive left by the previous row.
    QTemporaryDir m_dir;

    QString write(const QString& name, const QList<AF::Entry>& entries)
    {
        // Writes the entries as an archive in the temporary folder. Returns the path, or an empty
        // string when the fixture writer fails, which callers turn into a test failure.
        const QString path = m_dir.filePath(name);
        return AF::write(path, entries) ? path : QString();
    }

    // A document with every kind of entry the rebuild must carry over.
    QList<AF::Entry> richDocument()
    {
        // The folder, the stored page and the setuid executable carry non-default permissions. The
        // stored page is dated 400 days, that is 34,560,000 seconds, before the default time.
        AF::Entry notesFolder = AF::directory("notes/");
        notesFolder.permissions = 0700;
        AF::Entry storedPage = AF::file("notes/page-1", QByteArray("stroke ").repeated(3000), false);
        storedPage.permissions = 0600;
        storedPage.modificationTime = AF::Entry::defaultTime() - 86400 * 400;
        AF::Entry dosPage = AF::file("notes/page-2", QByteArray("dos ").repeated(500));
        // No Unix permissions are recorded for this page, so the rebuild must give it the file
        // default, 0644.
        dosPage.permissions = std::nullopt;
        AF::Entry folderWithoutSlash = AF::directory("extra");
        AF::Entry executable = AF::file("tools/run", "#!/bin/sh\n");
        executable.permissions = 04755;
        // The empty file, the incompressible noise and the stored JPEG make sure that empty,
        // unshrinkable and stored data all come through the copy byte for byte.
        return {AF::directory("attachments/"), AF::file(kTarget, pdf(2)), notesFolder, storedPage, dosPage,
                AF::link("notes/link", "page-1"), folderWithoutSlash, executable, AF::file("empty", ""),
                AF::file("incompressible", noise(200000)), AF::file("thumbnail.jpg", AF::jpeg(), false)};
    }

private slots:
    // Every slot writes into m_dir, so an unusable temporary folder stops the run here.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void rebuildKeepsEverythingButTheTarget()
    {
        const QList<AF::Entry> entries = richDocument();
        const QString source = write("rich.goodnotes", entries);
        QVERIFY(!source.isEmpty());
        const QString into = m_dir.filePath("rich-out.goodnotes");
        const QByteArray replacement = pdf(3);

        BackgroundReplacer::rebuild(source, kTarget, replacement, into);

        const QList<AF::Recorded> written = AF::inspect(into);
        // Entries must come back in the same order and number, so index i of the copy is compared
        // with index i of the source.
        QCOMPARE(written.size(), entries.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const AF::Entry& e = entries[i];
            const AF::Recorded& r = written[i];
            QCOMPARE(r.path, e.path);
            QVERIFY2(r.readable, qPrintable(r.path));
            QCOMPARE(r.content, e.path == kTarget ? replacement : e.content);
            // Host system 3 means Unix in the ZIP format, which makes the upper sixteen bits of
            // the external attributes a Unix mode.
            QCOMPARE(r.system, quint8(3));
            const mode_t mode = r.externalAttributes >> 16;
            QCOMPARE(mode & S_IFMT, typeBits(e.kind));
            // Defaults when no permissions were recorded: 0644 for files, 0755 for folders and
            // 0777 for links. Masking with 07777 keeps the setuid bit, so 04755 must survive
            // intact.
            const quint16 defaultPermissions = e.kind == AF::Kind::file ? 0644 : e.kind == AF::Kind::directory ? 0755 : 0777;
            QCOMPARE(mode & 07777, mode_t(e.permissions.value_or(defaultPermissions)));
            QCOMPARE(r.modificationTime, e.modificationTime);
            // Files are deflated whatever they were; folders and links are stored.
            QCOMPARE(r.compressionMethod, quint16(e.kind == AF::Kind::file ? 8 : 0));
        }
        // The external readers first, then the six-step proof against the three-page replacement.
        QCOMPARE(otherReadersComplaint(into), QString());
        ArchiveVerifier::verify(into, source, kTarget, replacement, 3);
    }

    void rebuildIntoExistingFile()
    {
        const QString source = write("small.goodnotes", {AF::file(kTarget, pdf(1)), AF::file("notes/a", "ink")});
        const QString into = m_dir.filePath("occupied.goodnotes");
        // The destination already holds 100,000 bytes of filler. The copy written over it must
        // still read back and prove against the source.
        QFile occupied(into);
        QVERIFY(occupied.open(QIODevice::WriteOnly));
        occupied.write(QByteArray(100000, 'x'));
        occupied.close();

        BackgroundReplacer::rebuild(source, kTarget, pdf(2), into);
        ArchiveVerifier::verify(into, source, kTarget, pdf(2), 2);
    }

    void rebuildReplacesEveryOccurrenceOfTheTarget()
    {
        // The target appears twice, once deflated and once stored, and notes/a is duplicated as
        // well. Every target occurrence must take the replacement, and the duplicates must keep
        // their places.
        const QString source = write("twice.goodnotes", {AF::file(kTarget, "old one"), AF::file("notes/a", "ink"),
                                                          AF::file(kTarget, "old two", false), AF::file("notes/a", "ink")});
        const QString into = m_dir.filePath("twice-out.goodnotes");
        const QByteArray replacement = pdf(1);
        BackgroundReplacer::rebuild(source, kTarget, replacement, into);

        const QList<AF::Recorded> written = AF::inspect(into);
        QCOMPARE(written.size(), 4);
        QCOMPARE(written[0].path, kTarget);
        QCOMPARE(written[2].path, kTarget);
        QCOMPARE(written[0].content, replacement);
        QCOMPARE(written[2].content, replacement);
        QCOMPARE(written[3].path, QStringLiteral("notes/a"));
        QCOMPARE(otherReadersComplaint(into), QString());
        ArchiveVerifier::verify(into, source, kTarget, replacement, 1);
    }

    void rebuildWithoutTheTargetStillWritesTheCopy()
    {
        const QList<AF::Entry> entries{AF::directory("notes/"), AF::file("notes/a", "ink"), AF::link("l", "notes/a")};
        const QString source = write("notarget.goodnotes", entries);
        const QString into = m_dir.filePath("notarget-out.goodnotes");
        // With no target entry, the rebuild throws the check-3 error, yet the destination still
        // receives the copy, entry for entry the same as the source.
        try {
            BackgroundReplacer::rebuild(source, kTarget, pdf(1), into);
            QFAIL("rebuild succeeded");
        } catch (const GoodNotesError& e) {
            QCOMPARE(e.errorDescription(),
                     QStringLiteral("Vérification 3 : l'entrée « 7C3B1E0A\u2026 » est absente du document — opération annulée."));
        }
        QCOMPARE(GA::entryDigests(into), GA::entryDigests(source));

        // No entry at all: the copy is an empty archive.
        const QString empty = write("nothing.goodnotes", {});
        const QString emptyOut = m_dir.filePath("nothing-out.goodnotes");
        QVERIFY_THROWS_EXCEPTION(GoodNotesError, BackgroundReplacer::rebuild(empty, "x", "y", emptyOut));
        QVERIFY(GA::entryDigests(emptyOut).isEmpty());
    }

    void rebuildEmptyPdf()
    {
        const QString source = write("emptypdf.goodnotes", {AF::file(kTarget, pdf(1)), AF::file("notes/a", "ink")});
        const QString into = m_dir.filePath("emptypdf-out.goodnotes");
        // An empty replacement is written as given. Only the proof rejects it, at check 6.
        BackgroundReplacer::rebuild(source, kTarget, QByteArray(), into);
        QCOMPARE(GA::data(kTarget, into), QByteArray());
        try {
            ArchiveVerifier::verify(into, source, kTarget, QByteArray(), 1);
            QFAIL("verify succeeded");
        } catch (const GoodNotesError& e) {
            // Check 4 compared against the digest of empty input and passed.
            QCOMPARE(e.errorDescription(), verification(6, "l'entrée cible n'est pas un PDF lisible"));
        }
    }

    // An entry named like a folder that still carries bytes keeps them, whatever its
    // attributes say it is; the proof then holds for the right reason.
    void rebuildKeepsTheBytesOfEntriesNamedLikeFolders_data()
    {
        // The odd entry gets either file attributes, deflated or stored, or folder attributes,
        // while still holding bytes in every case.
        QTest::addColumn<AF::Kind>("kind");
        QTest::addColumn<bool>("deflate");
        QTest::newRow("file attributes, deflated") << AF::Kind::file << true;
        QTest::newRow("file attributes, stored") << AF::Kind::file << false;
        QTest::newRow("folder attributes") << AF::Kind::directory << false;
    }

    void rebuildKeepsTheBytesOfEntriesNamedLikeFolders()
    {
        QFETCH(AF::Kind, kind);
        QFETCH(bool, deflate);
        // 400 repetitions of an 11-byte phrase, 4,400 bytes in all, under a name that ends in a
        // slash.
        AF::Entry odd = AF::file("notes/odd/", QByteArray("hidden ink ").repeated(400), deflate);
        odd.kind = kind;
        const QList<AF::Entry> entries{AF::directory("notes/"), odd, AF::file(kTarget, pdf(1))};
        const QString source = write("slash.goodnotes", entries);
        QVERIFY(!source.isEmpty());
        // Confirms that the fixture really recorded those bytes before the rebuild is judged.
        QCOMPARE(AF::inspect(source).at(1).content, odd.content);

        const QString into = m_dir.filePath("slash-out.goodnotes");
        const QByteArray replacement = pdf(2);
        BackgroundReplacer::rebuild(source, kTarget, replacement, into);
        const QList<AF::Recorded> written = AF::inspect(into);
        QCOMPARE(written.size(), entries.size());
        QCOMPARE(written[1].path, odd.path);
        QVERIFY(written[1].readable);
        QCOMPARE(written[1].content, odd.content);
        // The genuine folder entry at index 0 stays empty.
        QCOMPARE(written[0].content, QByteArray());
        ArchiveVerifier::verify(into, source, kTarget, replacement, 2);

        // And a copy that had dropped those bytes would not pass.
        const QString emptied = write("slash-emptied.goodnotes", {AF::directory("notes/"), AF::directory("notes/odd/"),
                                                                   AF::file(kTarget, replacement)});
        try {
            ArchiveVerifier::verify(emptied, source, kTarget, replacement, 2);
            QFAIL("verify succeeded");
        } catch (const GoodNotesError& e) {
            QCOMPARE(e.errorDescription(), verification(5, "l'entrée odd a été modifiée"));
        }
    }

    // The date and time fields are copied as recorded, never through the local time of day:
    // neither an hour that does not exist here nor a date no calendar has may move.
    void rebuildKeepsRecordedDates_data()
    {
        // Each row runs the rebuild under a time zone and gives raw DOS date and time fields to
        // stamp on three entries.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<quint16>("date");
        QTest::addColumn<quint16>("time");

        // Zones written as rules, which need no time-zone database on the machine.
        const QByteArray paris("CET-1CEST,M3.5.0,M10.5.0/3");
        const QByteArray newYork("EST5EDT,M3.2.0,M11.1.0");
        // DOS dates pack the year since 1980 into bits 9 to 15, the month into bits 5 to 8 and the
        // day into bits 0 to 4. Times pack hours into bits 11 to 15, minutes into 5 to 10 and
        // halved seconds into 0 to 4. So dosDate(2021, 3, 4) is 41 << 9 | 3 << 5 | 4 = 21092, and
        // dosTime(5, 6, 8) is 10240 | 192 | 4 = 10436.
        auto dosDate = [](int year, int month, int day) { return quint16(((year - 1980) << 9) | (month << 5) | day); };
        auto dosTime = [](int hour, int minute, int second) { return quint16((hour << 11) | (minute << 5) | (second / 2)); };
        QTest::newRow("ordinary") << paris << dosDate(2021, 3, 4) << dosTime(5, 6, 8);
        // On that Sunday the Paris rule moves clocks from 2:00 to 3:00, so 2:30 never occurs in
        // local time.
        QTest::newRow("hour skipped by summer time") << paris << dosDate(2021, 3, 28)
                                                     << dosTime(2, 30, 0);
        QTest::newRow("hour skipped, New York") << newYork << dosDate(2022, 3, 13)
                                                << dosTime(2, 15, 58);
        // On the last Sunday of October 2021, 2:30 occurs twice under the Paris rule, once in
        // summer time and once after it.
        QTest::newRow("hour that occurs twice") << paris << dosDate(2021, 10, 31)
                                                << dosTime(2, 30, 0);
        // A zero date decodes to month 0 and day 0 of 1980, a date that does not exist.
        QTest::newRow("zero date and time") << paris << quint16(0) << quint16(0);
        QTest::newRow("zero date, UTC") << QByteArray("UTC0") << quint16(0) << dosTime(12, 0, 0);
        // UTC+14 in POSIX notation, where the sign is reversed. Local midnight on the format's
        // first day is still the previous day in UTC.
        QTest::newRow("first day of the format") << QByteArray("<+14>-14") << dosDate(1980, 1, 1)
                                                 << dosTime(0, 0, 0);
        // February 31 exists in no calendar; a conversion through local time would roll it over
        // into March.
        QTest::newRow("day 31 of a short month") << paris << dosDate(2023, 2, 31)
                                                 << dosTime(23, 59, 58);
    }

    void rebuildKeepsRecordedDates()
    {
        QFETCH(QByteArray, zone);
        QFETCH(quint16, date);
        QFETCH(quint16, time);
        // TZ is saved, replaced and re-read with tzset, so local-time conversions in this process
        // follow the row's rule. The guard restores the old value, or unsets TZ, on every exit
        // from the slot.
        const QByteArray savedZone = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        tzset();
        const auto restore = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", savedZone);
            else
                qunsetenv("TZ");
            tzset();
        });

        const QString source = write("dates.goodnotes", {AF::file(kTarget, pdf(1)), AF::file("notes/a", "ink"),
                                                          AF::directory("notes/"), AF::file("notes/b", "stored", false)});
        QVERIFY(!source.isEmpty());
        // The timestamps are stamped into the source after it is written, on the two notes and the
        // folder. The target keeps its default time.
        for (const char* path : {"notes/a", "notes/", "notes/b"})
            QVERIFY(AF::setDosTimestamp(source, path, date, time));
        const QString into = m_dir.filePath("dates-out.goodnotes");
        BackgroundReplacer::rebuild(source, kTarget, pdf(1), into);

        const QList<AF::Recorded> before = AF::inspect(source);
        const QList<AF::Recorded> after = AF::inspect(into);
        // Every entry, target included, must keep its raw date and time fields. Entry 1, notes/a,
        // must also hold exactly the row's values.
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i].path, before[i].path);
            QCOMPARE(after[i].dosDate, before[i].dosDate);
            QCOMPARE(after[i].dosTime, before[i].dosTime);
        }
        QCOMPARE(after[1].dosDate, date);
        QCOMPARE(after[1].dosTime, time);
        QCOMPARE(otherReadersComplaint(into), QString());
        ArchiveVerifier::verify(into, source, kTarget, pdf(1), 1);
    }

    // Names go over as their bytes and UTF-8 flag stand, whatever encoding they are in: another
    // reader decodes the copy's names exactly as it decoded the document's.
    void rebuildKeepsRecordedNames_data()
    {
        // Each row replaces the name notes/ab with eight bytes: a 0xC3 byte followed by a letter,
        // which is not valid UTF-8; a valid two-byte UTF-8 sequence; or plain ASCII. Each comes
        // with or without the UTF-8 flag.
        QTest::addColumn<QByteArray>("name");   // as many bytes as "notes/ab"
        QTest::addColumn<bool>("utf8Flag");
        QTest::addColumn<bool>("twice");        // two entries of that name

        QTest::newRow("CP437, no flag") << QByteArray("notes/\xC3" "a") << false << false;
        QTest::newRow("CP437, no flag, twice") << QByteArray("notes/\xC3" "a") << false << true;
        QTest::newRow("UTF-8 without the flag") << QByteArray("notes/\xC3\xA9") << false << false;
        QTest::newRow("UTF-8 with the flag") << QByteArray("notes/\xC3\xA9") << true << false;
        QTest::newRow("UTF-8 with the flag, twice") << QByteArray("notes/\xC3\xA9") << true << true;
        QTest::newRow("ASCII with the flag") << QByteArray("notes/ab") << true << false;
    }

    void rebuildKeepsRecordedNames()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, utf8Flag);
        QFETCH(bool, twice);
        QList<AF::Entry> entries{AF::file(kTarget, pdf(1)), AF::file("notes/ab", "ink")};
        if (twice)
            entries << AF::file("notes/ab", "ink");
        const QString source = write("names.goodnotes", entries);
        QVERIFY(!source.isEmpty());
        // setRecordedName is called once for each entry of that name, so twice when the row
        // doubles the entry.
        for (int i = twice ? 2 : 1; i > 0; --i)
            QVERIFY(AF::setRecordedName(source, "notes/ab", name, utf8Flag));
        const QString into = m_dir.filePath("names-out.goodnotes");
        BackgroundReplacer::rebuild(source, kTarget, pdf(2), into);
        // The copy's recorded name bytes and flags must equal the source's, in the same order.
        QCOMPARE(AF::recordedNames(into), AF::recordedNames(source));
        ArchiveVerifier::verify(into, source, kTarget, pdf(2), 2);
    }

    void rebuildFailures_data()
    {
        // Every kind of source damage must surface as the same unreadable-file error naming the
        // source. Only the last row, whose destination folder does not exist, expects a system
        // error whose text starts with the given prefix.
        QTest::addColumn<QList<AF::Entry>>("entries");
        // Entry whose CRC is corrupted; "size:" + entry whose size lies; "local-name:", "local-method:" or
        // "local-sizes:" + entry whose local header disagrees with the central directory; "empty:",
        // "emptyCrc:" or "emptyBoth:" + entry recorded as empty over its bytes (ArchiveFixtures::EmptyRecord);
        // "*" garbage file; "-" no file.
        QTest::addColumn<QString>("damaged");
        QTest::addColumn<QString>("into");      // relative to the test folder
        QTest::addColumn<QString>("error");     // expected text, or its beginning when it ends with " : "

        const QString unreadable = GoodNotesError::fichierIllisible("src.goodnotes").errorDescription();
        // A deflated target, a stored and a deflated 5,000-byte note, and an empty note, so each
        // kind of entry data can be damaged.
        const QList<AF::Entry> doc{AF::file(kTarget, pdf(1)), AF::file("notes/stored", QByteArray("s").repeated(5000), false),
                                   AF::file("notes/deflated", QByteArray("d").repeated(5000)), AF::file("notes/empty", "")};

        QTest::newRow("source is not a ZIP archive") << doc << "*" << "out.goodnotes" << unreadable;
        QTest::newRow("source missing") << doc << "-" << "out.goodnotes" << unreadable;
        QTest::newRow("bad CRC in a stored entry") << doc << "notes/stored" << "out.goodnotes" << unreadable;
        QTest::newRow("bad CRC in a deflated entry") << doc << "notes/deflated" << "out.goodnotes" << unreadable;
        QTest::newRow("recorded size lies, stored entry") << doc << "size:notes/stored" << "out.goodnotes" << unreadable;
        QTest::newRow("recorded size lies, deflated entry") << doc << "size:notes/deflated" << "out.goodnotes" << unreadable;
        QTest::newRow("local header names another entry") << doc << "local-name:notes/deflated" << "out.goodnotes" << unreadable;
        QTest::newRow("local header says stored") << doc << "local-method:notes/deflated" << "out.goodnotes" << unreadable;
        QTest::newRow("local header gives other sizes and CRC")
            << doc << "local-sizes:notes/stored" << "out.goodnotes" << unreadable;
        // A note recorded as empty whose bytes other readers give is not dropped from the copy.
        QTest::newRow("recorded as empty, deflated entry") << doc << "empty:notes/deflated" << "out.goodnotes" << unreadable;
        QTest::newRow("recorded as empty with the CRC of its bytes, deflated entry")
            << doc << "emptyCrc:notes/deflated" << "out.goodnotes" << unreadable;
        QTest::newRow("recorded as empty in both headers, stored entry")
            << doc << "emptyBoth:notes/stored" << "out.goodnotes" << unreadable;
        QTest::newRow("recorded as empty in both headers, deflated entry")
            << doc << "emptyBoth:notes/deflated" << "out.goodnotes" << unreadable;
        // Even an empty entry's CRC is checked.
        QTest::newRow("bad CRC in an empty entry") << doc << "notes/empty" << "out.goodnotes" << unreadable;
        QTest::newRow("archive cannot be created")
            << doc << "" << "no/such/folder/out.goodnotes" << "Impossible de créer l'archive temporaire : ";
    }

    void rebuildFailures()
    {
        QFETCH(QList<AF::Entry>, entries);
        QFETCH(QString, damaged);
        QFETCH(QString, into);
        QFETCH(QString, error);

        const QString source = write("src.goodnotes", entries);
        QVERIFY(!source.isEmpty());
        // Damage codes: "*" overwrites the source with text and "-" deletes it. The prefixes
        // select a fixture mutation of the named entry. Any other non-empty value corrupts that
        // entry's CRC, and an empty value leaves the source intact.
        if (damaged == "*") {
            QFile f(source);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("not a zip archive at all");
        } else if (damaged == "-") {
            QVERIFY(QFile::remove(source));
        } else if (damaged.startsWith("size:")) {
            // mid(5) drops "size:" and leaves the entry path.
            QVERIFY(AF::setRecordedSize(source, damaged.mid(5), 0xFFFFFFF0u));
        } else if (damaged.startsWith("local-")) {
            // For "local-method:notes/deflated" the colon is at index 12, so mid(6, 6) gives
            // "method" and mid(13) gives the path. Any word other than name or method selects the
            // sizes and CRC.
            const qsizetype colon = damaged.indexOf(':');
            const QString how = damaged.mid(6, colon - 6);
            QVERIFY(AF::disagreeLocally(source, damaged.mid(colon + 1),
                                        how == "name"     ? AF::LocalDisagreement::name
                                        : how == "method" ? AF::LocalDisagreement::method
                                                          : AF::LocalDisagreement::sizesAndCrc));
        } else if (damaged.startsWith("empty")) {
            // For "emptyCrc:notes/deflated", left(8) is "emptyCrc". A plain "empty" selects the
            // record made in the central directory only.
            const qsizetype colon = damaged.indexOf(':');
            const QString how = damaged.left(colon);
            QVERIFY(AF::recordAsEmpty(source, damaged.mid(colon + 1),
                                      how == "emptyCrc"    ? AF::EmptyRecord::centralKeepingCrc
                                      : how == "emptyBoth" ? AF::EmptyRecord::bothHeaders
                                                           : AF::EmptyRecord::central));
        } else if (!damaged.isEmpty()) {
            QVERIFY(AF::corruptCrc(source, damaged));
        }
        // Any destination left by an earlier row is deleted first, so a leftover file cannot hide
        // or cause a result.
        QFile::remove(m_dir.filePath(into));
        try {
            BackgroundReplacer::rebuild(source, kTarget, pdf(2), m_dir.filePath(into));
            QFAIL("rebuild succeeded");
        } catch (const GoodNotesError& e) {
            // An expected text ending in " : " is a prefix. The error must then be a system error,
            // and something, the system's reason, must follow the prefix.
            if (error.endsWith(" : ")) {
                QCOMPARE(e.kind(), GoodNotesError::Kind::erreurSysteme);
                QVERIFY2(e.errorDescription().startsWith(error) && e.errorDescription().size() > error.size(),
                         qPrintable(e.errorDescription()));
            } else {
                QCOMPARE(e.errorDescription(), error);
            }
        }
    }

    // Large enough for the source to be checked on several threads before it is copied.
    void rebuildLargeSourceWithABadEntry()
    {
        // Forty 256 KiB noise entries, 10 MiB in all, placed after the target and alternately
        // deflated (even numbers) and stored.
        QList<AF::Entry> entries{AF::file(kTarget, pdf(1))};
        for (int i = 0; i < 40; ++i)
            entries << AF::file("notes/" + QString::number(i), noise(256 * 1024), i % 2 == 0);
        const QString source = write("large.goodnotes", entries);
        QVERIFY(!source.isEmpty());
        const QString into = m_dir.filePath("large-out.goodnotes");
        // The undamaged source rebuilds and proves first, so the later failure comes from the
        // damage alone.
        BackgroundReplacer::rebuild(source, kTarget, pdf(2), into);
        ArchiveVerifier::verify(into, source, kTarget, pdf(2), 2);

        // The damaged entry lies near the end of the source, the 37th of the forty notes.
        QVERIFY(AF::corruptCrc(source, "notes/36"));
        try {
            BackgroundReplacer::rebuild(source, kTarget, pdf(2), into);
            QFAIL("rebuild succeeded");
        } catch (const GoodNotesError& e) {
            // The error names the source by its file name alone, without the folder.
            QCOMPARE(e, GoodNotesError::fichierIllisible("large.goodnotes"));
        }
    }

    void rebuildDoesNotReadTheTarget()
    {
        const QString source = write("badtarget.goodnotes", {AF::file(kTarget, pdf(1)), AF::file("notes/a", "ink")});
        // The target's CRC is corrupted, yet the rebuild succeeds: the old target bytes are
        // replaced without being checked.
        QVERIFY(AF::corruptCrc(source, kTarget));
        const QString into = m_dir.filePath("badtarget-out.goodnotes");
        BackgroundReplacer::rebuild(source, kTarget, pdf(2), into);
        QCOMPARE(GA::data(kTarget, into), pdf(2));
        // The source itself no longer reads back, so it cannot be proved against.
        QVERIFY_THROWS_EXCEPTION(GoodNotesError, ArchiveVerifier::verify(into, source, kTarget, pdf(2), 2));
    }

    // A write that fails inside an entry's bytes names that entry, wherever in those bytes the
    // disk runs out; in a header or past the last entry's bytes, the archive itself is what
    // could not be made.
    void rebuildWriteFailureNamesTheEntry_data()
    {
        // Rows counted from the start stop the limit that many bytes into the anchor's data, and
        // rows counted from the end stop it that many bytes short of the data's end. The negative
        // counts put the limit 10 bytes before the data, inside the local header, or 20 bytes past
        // the data's end.
        QTest::addColumn<QString>("anchor");   // the entry whose bytes the limit is placed against
        QTest::addColumn<qint64>("from");      // counted from the start ("+") or the end ("-") of those bytes
        QTest::addColumn<bool>("fromEnd");
        QTest::addColumn<bool>("named");       // the entry is named, else the archive

        const QString first = QStringLiteral("notes/0123456789ABCDEF");
        const QString last = QStringLiteral("notes/FEDCBA9876543210");
        QTest::newRow("first bytes of an entry") << first << qint64(1) << false << true;
        QTest::newRow("middle of an entry") << first << qint64(300 * 1024) << false << true;
        QTest::newRow("last bytes of an entry") << first << qint64(100) << true << true;
        QTest::newRow("last byte of an entry") << first << qint64(1) << true << true;
        QTest::newRow("last bytes of the last entry") << last << qint64(500) << true << true;
        QTest::newRow("header of the last entry") << last << qint64(-10) << false << false;
        QTest::newRow("after the last entry's bytes") << last << qint64(-20) << true << false;
    }

    void rebuildWriteFailureNamesTheEntry()
    {
        QFETCH(QString, anchor);
        QFETCH(qint64, from);
        QFETCH(bool, fromEnd);
        QFETCH(bool, named);
        const QString first = QStringLiteral("notes/0123456789ABCDEF");
        const QString last = QStringLiteral("notes/FEDCBA9876543210");
        // The first note is 1 MiB of stored noise and the last is 600 KiB of deflated noise, both
        // large enough for every row's offset to fall where intended.
        const QString source = write("big.goodnotes", {AF::file(kTarget, pdf(1)), AF::file(first, noise(1 << 20), false),
                                                        AF::file(last, noise(600 * 1024))});
        QVERIFY(!source.isEmpty());
        // Where each entry's bytes lie in the copy, from a copy made without a limit.
        const QString into = m_dir.filePath("big-out.goodnotes");
        BackgroundReplacer::rebuild(source, kTarget, pdf(2), into);
        // The range is measured in a copy made without a limit, so the limited rebuild is expected
        // to write the same bytes up to the point of failure.
        const std::optional<AF::DataRange> range = AF::dataRange(into, anchor);
        QVERIFY(range);
        // For example, "last bytes of an entry" puts the limit at end - 100, so the write fails
        // with 100 bytes of the first note's data still to come; "first bytes" puts it at begin +
        // 1.
        const qint64 limit = fromEnd ? range->end - from : range->begin + from;
        // The unlimited copy is removed, so the limited rebuild starts with no file at the
        // destination.
        QVERIFY(QFile::remove(into));

        zip_error_t tooLarge;
        // The reason text is produced by libzip itself for a write error carrying EFBIG, so the
        // expected message ends with exactly what libzip reports for the failed write.
        zip_error_init_with_code(&tooLarge, ZIP_ER_WRITE);
        tooLarge.sys_err = EFBIG;
        const QString reason = QString::fromLocal8Bit(zip_error_strerror(&tooLarge));
        zip_error_fini(&tooLarge);
        const QString expected = named
            ? QStringLiteral("Écriture de « ") + entryDisplayName(anchor) + QStringLiteral(" » impossible : ") + reason
            : QStringLiteral("Impossible de créer l'archive temporaire : ") + reason;
        try {
            // The limit lives inside the try block, so it is lifted as the exception leaves the
            // block, before the handler compares anything.
            const FileSizeLimit sizeLimit{rlim_t(limit)};
            BackgroundReplacer::rebuild(source, kTarget, pdf(2), into);
            QFAIL("rebuild succeeded");
        } catch (const GoodNotesError& e) {
            QCOMPARE(e.kind(), GoodNotesError::Kind::erreurSysteme);
            QCOMPARE(e.errorDescription(), expected);
        }
    }

    // Archives from other writers rebuild into archives every reader accepts.
    void rebuildForeignArchives_data()
    {
        QTest::addColumn<QString>("fixture");
        // One row per file in the fixtures folder matching foreign-*.goodnotes, each row named
        // after its file.
        for (const QString& name : QDir(PALIMOR_TEST_FIXTURES).entryList({"foreign-*.goodnotes"}, QDir::Files))
            QTest::newRow(qPrintable(name)) << name;
    }

    void rebuildForeignArchives()
    {
        QFETCH(QString, fixture);
        const QString source = QStringLiteral(PALIMOR_TEST_FIXTURES "/") + fixture;
        const QString into = m_dir.filePath("foreign-out.goodnotes");
        const QByteArray replacement = pdf(2);
        BackgroundReplacer::rebuild(source, kTarget, replacement, into);
        ArchiveVerifier::verify(into, source, kTarget, replacement, 2);
        QCOMPARE(otherReadersComplaint(into), QString());
        // Beyond the proof and the external readers, the page count must match, and every entry
        // must keep its time and its Unix mode.
        QCOMPARE(GA::nombreDePages(into), GA::nombreDePages(source));
        const QList<AF::Recorded> before = AF::inspect(source);
        const QList<AF::Recorded> after = AF::inspect(into);
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            QCOMPARE(after[i].modificationTime, before[i].modificationTime);
            QCOMPARE(after[i].externalAttributes >> 16, before[i].externalAttributes >> 16);
        }
    }

    void verify_data()
    {
        // The expected texts give the six checks: 1 the copy reads back, 2 the entry count, 3 the
        // paths in order, 4 the target is present and equals the given PDF, 5 every other entry is
        // unchanged, and 6 the target is a readable PDF with the expected page count. A source
        // that does not read gives its own unreadable-file error instead.
        QTest::addColumn<QList<AF::Entry>>("rebuilt");
        QTest::addColumn<QList<AF::Entry>>("source");
        // "rebuilt", "source", "both": garbage in place of that archive; "rebuilt-local": a local
        // header of the rebuilt archive disagrees; "empty:" + "rebuilt" or "source": its
        // "notes/page-1" recorded as empty over its bytes.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QByteArray>("newPDF");
        QTest::addColumn<int>("expectedPages");
        QTest::addColumn<QString>("error");       // empty: all checks pass

        const QByteArray three = pdf(3);
        const QByteArray four = pdf(4);
        const QString longPage = QStringLiteral("notes/0123456789ABCDEF");
        const QList<AF::Entry> source{AF::directory("attachments/"), AF::file(kTarget, pdf(1)),
                                      AF::file("notes/page-1", "ink"), AF::file(longPage, "more ink")};
        const QList<AF::Entry> good{AF::directory("attachments/"), AF::file(kTarget, three),
                                    AF::file("notes/page-1", "ink"), AF::file(longPage, "more ink")};
        // Copy of the good list with entry i replaced by e.
        auto changed = [&good](qsizetype i, const AF::Entry& e) {
            QList<AF::Entry> list = good;
            list[i] = e;
            return list;
        };
        const QString unreadableSource = GoodNotesError::fichierIllisible("source.goodnotes").errorDescription();

        QTest::newRow("all six pass") << good << source << "" << three << 3 << "";
        QTest::newRow("1: rebuilt is not an archive") << good << source << "rebuilt" << three << 3
                                                      << verification(1, "l'archive produite ne se relit pas");
        // With both archives turned to garbage, check 1 on the copy is the failure reported, so
        // the copy is read before the source.
        QTest::newRow("1: before the source's own failure") << good << source << "both" << three << 3
                                                            << verification(1, "l'archive produite ne se relit pas");
        QTest::newRow("1: a local header disagrees with the directory") << good << source << "rebuilt-local" << three << 3
                                                                        << verification(1, "l'archive produite ne se relit pas");
        QTest::newRow("source unreadable: its own error") << good << source << "source" << three << 3 << unreadableSource;
        QTest::newRow("1: an entry recorded as empty over its bytes") << good << source << "empty:rebuilt" << three << 3
                                                                      << verification(1, "l'archive produite ne se relit pas");
        QTest::newRow("source with an entry recorded as empty over its bytes: its own error")
            << good << source << "empty:source" << three << 3 << unreadableSource;
        // good.mid(0, 3) drops the last note, giving 3 entries against 4.
        QTest::newRow("2: one entry fewer") << good.mid(0, 3) << source << "" << three << 3
                                            << verification(2, "3 entrées au lieu de 4");
        // Five entries, one of them changed: the count is reported at check 2 before any content
        // is compared.
        QTest::newRow("2: before a modified entry")
            << QList<AF::Entry>(good.mid(0, 2)) + QList<AF::Entry>{AF::file("notes/page-1", "changed"), good[3], good[3]}
            << source << "" << three << 3 << verification(2, "5 entrées au lieu de 4");
        // Entries are numbered from 1 and shown by their last component, the long one cut to eight
        // characters and an ellipsis.
        QTest::newRow("3: path differs")
            << changed(3, AF::file("notes/page-2", "more ink")) << source << "" << three << 3
            << verification(3, QStringLiteral("l'entrée n°4 est « page-2 » au lieu de « 01234567\u2026 »"));
        QTest::newRow("3: order differs")
            << QList<AF::Entry>{good[0], good[2], good[1], good[3]} << source << "" << three << 3
            << verification(3, QStringLiteral("l'entrée n°2 est « page-1 » au lieu de « 7C3B1E0A\u2026 »"));
        // Both lists lack the target under the same path, so checks 2 and 3 pass and check 4 is
        // the first to fail.
        QTest::newRow("4: target absent")
            << changed(1, AF::file("attachments/other", three)) << changed(1, AF::file("attachments/other", "x"))
            << "" << three << 3 << verification(4, "l'entrée cible est absente de l'archive produite");
        QTest::newRow("4: target differs") << good << source << "" << four << 3
                                           << verification(4, "le PDF écrit ne correspond pas au PDF fourni");
        QTest::newRow("5: entry modified") << changed(2, AF::file("notes/page-1", "inq")) << source << "" << three << 3
                                           << verification(5, "l'entrée page-1 a été modifiée");
        // A folder entry that has been given bytes counts as modified.
        QTest::newRow("5: a folder given content")
            << changed(0, AF::file("attachments/", "x")) << source << "" << three << 3
            << verification(5, "l'entrée attachments a été modifiée");
        QTest::newRow("5: repeated path, second differs")
            << QList<AF::Entry>(good) + QList<AF::Entry>{AF::file("notes/page-1", "ink"), AF::file("notes/page-1", "other")}
            << QList<AF::Entry>(source) + QList<AF::Entry>{AF::file("notes/page-1", "ink"), AF::file("notes/page-1", "other")}
            << "" << three << 3 << verification(5, "l'entrée page-1 a été modifiée");
        // Every occurrence of the target must equal the new PDF, whatever the old content was, so
        // two matching occurrences pass.
        QTest::newRow("repeated target path passes")
            << QList<AF::Entry>(good) + QList<AF::Entry>{AF::file(kTarget, three)}
            << QList<AF::Entry>(source) + QList<AF::Entry>{AF::file(kTarget, "old")} << "" << three << 3 << "";
        // The new PDF is the very text written, so check 4 passes and only check 6 finds it
        // unreadable.
        QTest::newRow("6: not a PDF") << changed(1, AF::file(kTarget, "%PDF-1.4 nothing")) << source << ""
                                      << QByteArray("%PDF-1.4 nothing") << 1
                                      << verification(6, "l'entrée cible n'est pas un PDF lisible");
        // Three pages are expected, but four were written.
        QTest::newRow("6: page count") << changed(1, AF::file(kTarget, four)) << source << "" << four << 3
                                       << verification(6, "le PDF écrit fait 4 page(s) au lieu de 3");
    }

    void verify()
    {
        QFETCH(QList<AF::Entry>, rebuilt);
        QFETCH(QList<AF::Entry>, source);
        QFETCH(QString, damage);
        QFETCH(QByteArray, newPDF);
        QFETCH(int, expectedPages);
        QFETCH(QString, error);

        const QString rebuiltPath = write("rebuilt.goodnotes", rebuilt);
        const QString sourcePath = write("source.goodnotes", source);
        QVERIFY(!rebuiltPath.isEmpty() && !sourcePath.isEmpty());
        // Overwrites an archive with text that is not a ZIP file. Returns false if the file cannot
        // be opened or nothing is written.
        auto spoil = [](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write("garbage, not a zip") > 0;
        };
        if (damage == "rebuilt" || damage == "both")
            QVERIFY(spoil(rebuiltPath));
        if (damage == "rebuilt-local")
            QVERIFY(AF::disagreeLocally(rebuiltPath, "notes/page-1", AF::LocalDisagreement::sizesAndCrc));
        if (damage == "source" || damage == "both")
            QVERIFY(spoil(sourcePath));
        // "empty:rebuilt" marks the copy's page as empty; any other "empty:" suffix marks the
        // source's page.
        if (damage.startsWith("empty:"))
            QVERIFY(AF::recordAsEmpty(damage == "empty:rebuilt" ? rebuiltPath : sourcePath, "notes/page-1",
                                      AF::EmptyRecord::central));

        try {
            ArchiveVerifier::verify(rebuiltPath, sourcePath, kTarget, newPDF, expectedPages);
            // Reached only on success, which a row accepts only when its error text is empty.
            QCOMPARE(QString(), error);
        } catch (const GoodNotesError& e) {
            QCOMPARE(e.errorDescription(), error);
        }
    }

    // The verification that follows a rebuild proves the copy against the source as it is on
    // disk then: a source that changed after the rebuild read it is read again, whether another
    // file took its place or its own bytes changed, even where times keep whole seconds and the
    // change, of the same size, came within the second of the last one, its time put back.
    void verifyAfterTheSourceChanged_data()
    {
        QTest::addColumn<QString>("change");       // "replaced" or "inPlace"; empty: left as it is
        QTest::addColumn<bool>("wholeSeconds");    // on ext4 with 128-byte inodes, else in the test folder
        QTest::addColumn<QString>("error");        // empty: all checks pass

        const QString unreadable = GoodNotesError::fichierIllisible("changing.goodnotes").errorDescription();
        QTest::newRow("unchanged") << "" << false << "";
        QTest::newRow("another file in its place") << "replaced" << false << verification(5, "l'entrée page-1 a été modifiée");
        QTest::newRow("its bytes changed in place") << "inPlace" << false << unreadable;
        QTest::newRow("unchanged, whole seconds") << "" << true << "";
        QTest::newRow("its bytes changed in place within the second, time put back, whole seconds")
            << "inPlace" << true << unreadable;
    }

    void verifyAfterTheSourceChanged()
    {
        QFETCH(QString, change);
        QFETCH(bool, wholeSeconds);
        QFETCH(QString, error);
        // Rows that do not need whole seconds use the test folder itself. The others need a
        // freshly mounted filesystem whose timestamps keep no fractions, and they skip when no
        // mount is possible.
        QString folder = m_dir.path();
        if (wholeSeconds) {
            if (!m_noMounts.isEmpty())
                QSKIP(qPrintable(m_noMounts));
            QString why;
            folder = Mounts::mountSmallInodes(m_dir.path(), QStringLiteral("seconds"), &why);
            if (folder.isEmpty())
                QSKIP(qPrintable(why));
        }
        // Declared after the mount, so it unmounts only what this slot mounted, on every exit
        // including failures and skips.
        const auto unmount = qScopeGuard([&] {
            if (wholeSeconds)
                ::umount(QFile::encodeName(folder).constData());
        });
        const QList<AF::Entry> entries{AF::file(kTarget, pdf(1)), AF::file("notes/page-1", QByteArray("ink ").repeated(500)),
                                       AF::file("notes/page-2", "more ink")};
        const QString source = folder + QStringLiteral("/changing.goodnotes");
        const QString into = folder + QStringLiteral("/changing-out.goodnotes");

        // Where times keep whole seconds, the change must come within the second of the one
        // before it (the source written), or its times alone would tell: tried again when a
        // second ends in between.
        for (int attempt = 0; attempt < 10; ++attempt) {
            QVERIFY(AF::write(source, entries));
            struct stat written {};
            QCOMPARE(::stat(QFile::encodeName(source).constData(), &written), 0);
            if (wholeSeconds) {
                // Zero nanosecond parts show that the mount really keeps whole seconds.
                QCOMPARE(written.st_mtim.tv_nsec, 0L);
                QCOMPARE(written.st_ctim.tv_nsec, 0L);
            }
            // Filled by the rebuild with what it read of the source and handed to verify, which
            // must still detect a source that changed since.
            BackgroundReplacer::SourceDigests read;
            BackgroundReplacer::rebuild(source, kTarget, pdf(2), into, read);

            // Another archive, differing in one note, is renamed over the source. A different file
            // now sits at the same path, and check 5 reports that note as modified.
            if (change == "replaced") {
                QList<AF::Entry> other = entries;
                other[1] = AF::file("notes/page-1", QByteArray("inq ").repeated(500));
                const QString beside = folder + QStringLiteral("/changing-new.goodnotes");
                QVERIFY(AF::write(beside, other));
                QCOMPARE(::rename(QFile::encodeName(beside).constData(), QFile::encodeName(source).constData()), 0);
            } else if (change == "inPlace") {
                // Four bytes in the middle of the note's data are overwritten, keeping the file's
                // size. The access and modification times are then put back, so only the change
                // time can differ.
                const std::optional<AF::DataRange> range = AF::dataRange(source, "notes/page-1");
                QVERIFY(range && range->end - range->begin > 8);
                QFile file(source);
                QVERIFY(file.open(QIODevice::ReadWrite) && file.seek((range->begin + range->end) / 2));
                QCOMPARE(file.write(QByteArray(4, '\xff')), qint64(4));
                file.close();
                const struct timespec times[2] = {written.st_atim, written.st_mtim};
                QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
            }
            struct stat changed {};
            QCOMPARE(::stat(QFile::encodeName(source).constData(), &changed), 0);
            // utimensat cannot put back the change time. If its second moved on since the source
            // was written, the times alone would reveal the change, so the attempt is redone with
            // a fresh source.
            if (wholeSeconds && changed.st_ctim.tv_sec != written.st_ctim.tv_sec)
                continue;

            try {
                ArchiveVerifier::verify(into, source, kTarget, pdf(2), 2, read);
                QCOMPARE(QString(), error);
            } catch (const GoodNotesError& e) {
                QCOMPARE(e.errorDescription(), error);
            }
            // The first attempt that reaches the proof settles the row.
            return;
        }
        // Ten attempts each crossed a second boundary, so the row cannot be tried under its
        // conditions.
        QSKIP("no change fell within the second of the source's writing");
    }

    void verifyBadCrcInRebuilt()
    {
        // Both archives hold the same entries; only the copy's CRC for notes/a is corrupted, and
        // check 1 must report it.
        const QList<AF::Entry> entries{AF::file(kTarget, pdf(1)), AF::file("notes/a", QByteArray("ink").repeated(100))};
        const QString source = write("crc-source.goodnotes", entries);
        const QString rebuilt = write("crc-rebuilt.goodnotes", entries);
        QVERIFY(AF::corruptCrc(rebuilt, "notes/a"));
        try {
            ArchiveVerifier::verify(rebuilt, source, kTarget, pdf(1), 1);
            QFAIL("verify succeeded");
        } catch (const GoodNotesError& e) {
            QCOMPARE(e, GoodNotesError::verificationEchouee(1, "l'archive produite ne se relit pas"));
        }
    }
};

int main(int argc, char** argv)
{
    // Before anything can start a thread.
    const QString noMounts = Mounts::enterPrivateNamespace();
    QGuiApplication app(argc, argv);
    TestArchiveRebuild test(noMounts);
    // Records where this test's source lies, which QtTest uses to locate test data relative to the
    // source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_archiverebuild.moc"
