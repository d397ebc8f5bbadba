/*
 * Checks the backup and restore operations around a document: picking the next free backup name,
 * listing existing backups with their numbers, labelling them, working out and checking disk
 * space, copying a document into a backup and restoring one over it. Every test works in a fresh
 * case folder under one temporary root, and TMPDIR points at a sibling folder that cleanup
 * requires to be empty again, so no operation may leave temporary files behind. ReplacementHooks
 * lets a test act at named points of a copy or a restore, for example resizing a fresh copy or
 * saving a newer document in between; cleanup clears the hook and the default locale after every
 * test.
 */
#include "palimor/BackupInfo.h"
#include "palimor/BackupManager.h"
#include "palimor/ByteCount.h"
#include "palimor/DiskSpace.h"
#include "palimor/FileServices.h"
#include "palimor/GoodNotesError.h"

#include "../src/ReplacementHooks.h"

#include "palimor/ApercuFinder.h"
#include "ApercuSupport.h"
#include "ArchiveFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

using namespace palimor;

using Sizes = QList<quint64>;
using OptionalBytes = std::optional<quint64>;
// Registering both aliases lets them serve as QTest data columns in requiredBytes and
// placeInsuffisante, and lets QCOMPARE compare and print them.
Q_DECLARE_METATYPE(Sizes)
Q_DECLARE_METATYPE(OptionalBytes)

namespace {

// Replaces the whole content of the file. A failing QVERIFY2 or QCOMPARE here returns only from
// this helper, but it still marks the running test as failed.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Gives an empty array when the file cannot be opened, so a missing file reads the same as an
// empty one.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small archive standing for one version of a document.
QByteArray archiveBytes(const QByteArray& text)
{
    // The archive is built in its own temporary folder. Because of the TMPDIR set in initTestCase,
    // that folder lands in m_tmp, and it is removed when dir goes out of scope, before cleanup
    // checks m_tmp.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.goodnotes"));
    // Builds one folder entry and two files, with the page padded by 4000 bytes. If writing fails,
    // the empty result makes later comparisons fail instead of crashing.
    if (!ArchiveFixtures::write(path, {ArchiveFixtures::directory(QStringLiteral("notes/")),
                                       ArchiveFixtures::file(QStringLiteral("notes/page"), text + QByteArray(4000, 'p')),
                                       ArchiveFixtures::file(QStringLiteral("index"), text, false)}))
        return QByteArray();
    return readBytes(path);
}

// Builds the expected text of a system error: the operation's prefix followed by FileServices'
// description of that errno, for example ENOENT after "Restauration impossible : ".
QString prefixed(const QString& prefix, int error)
{
    return prefix + FileServices::FileError::fromErrno(error).description();
}

} // namespace

// Slots with a _data sibling run once per row. The members hold the shared root, the TMPDIR folder
// and a counter that names the case folders.
class TestBackups : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_tmp; // TMPDIR of this test: must be empty again after every test
    QString m_dir; // a fresh folder per test
    // Only grows, so each init makes a new folder and no test sees files left by another.
    int m_counter = 0;

private slots:
    // Runs once before all tests. TMPDIR is set before any temporary folder is made, so every
    // folder that relies on it falls inside m_tmp.
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        m_tmp = m_root.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(m_tmp));
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
    }

    void init()
    {
        // If the counter was 3, this makes case-4 under the root.
        m_dir = m_root.filePath(QStringLiteral("case-%1").arg(++m_counter));
        QVERIFY(QDir().mkpath(m_dir));
    }

    void cleanup()
    {
        // No operation may leave its temporary folder behind, whatever its outcome.
        QCOMPARE(QDir(m_tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // backupInfoLabels changes the default locale and several tests install hooks. Resetting
        // both here keeps one row's setting from reaching the next.
        QLocale::setDefault(QLocale::system());
        ReplacementHooks::setHook({});
    }

    // The rows show the naming rule. The first backup is Name.backup.ext and later ones are
    // Name.backup-N.ext, with the lowest free N from 2 upward. Only the last extension moves
    // behind the marker, a name without extension keeps a trailing dot, and a folder takes up a
    // name just as a file does.
    void plannedBackupURL_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no backup yet") << "Cours.goodnotes" << QStringList() << "Cours.backup.goodnotes";
        QTest::newRow("after 1 and 2")
            << "Cours.goodnotes" << QStringList{"Cours.backup.goodnotes", "Cours.backup-2.goodnotes"}
            << "Cours.backup-3.goodnotes";
        // With only backup-2 present, the unnumbered name is free again and is chosen first.
        QTest::newRow("first name free again")
            << "Cours.goodnotes" << QStringList{"Cours.backup-2.goodnotes"} << "Cours.backup.goodnotes";
        QTest::newRow("gap in the series")
            << "Cours.goodnotes" << QStringList{"Cours.backup.goodnotes", "Cours.backup-3.goodnotes"}
            << "Cours.backup-2.goodnotes";
        QTest::newRow("only the last extension") << "Cours.v2.goodnotes" << QStringList() << "Cours.v2.backup.goodnotes";
        QTest::newRow("no extension") << "Notes" << QStringList() << "Notes.backup.";
        QTest::newRow("no extension, second") << "Notes" << QStringList{"Notes.backup."} << "Notes.backup-2.";
        QTest::newRow("a folder takes the name")
            << "Cours.goodnotes" << QStringList{"Cours.backup.goodnotes/"} << "Cours.backup-2.goodnotes";
    }
    void plannedBackupURL()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        const QString doc = m_dir + '/' + document;
        writeBytes(doc, "document");
        // Names ending in a slash are made as folders and the rest as small files.
        for (const QString& name : present) {
            if (name.endsWith('/'))
                QVERIFY(QDir(m_dir).mkdir(name.chopped(1)));
            else
                writeBytes(m_dir + '/' + name, "backup");
        }
        // Planning a name must create nothing, so the folder's listing must be the same before and
        // after the call.
        const QStringList before = QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(BackupManager::plannedBackupURL(doc), m_dir + '/' + expected);
        QCOMPARE(QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    // `accepted` maps each name that must be listed to its number.
    void existingBackups_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QVariantMap>("accepted");
        // Only the document's exact name and extension count, with case kept. The number after the
        // dash may carry a plus sign and must be at least 2, and the unnumbered name counts as 1.
        // So backup-1, backup-0, backup-x and backup- are refused, while backup-+3 counts as 3.
        QTest::newRow("numbered and refused names")
            << "Cours.goodnotes"
            << QStringList{"Cours.backup.goodnotes", "Cours.backup-2.goodnotes", "Cours.backup-10.goodnotes",
                           "Cours.backup-1.goodnotes", "Cours.backup-0.goodnotes", "Cours.backup-x.goodnotes",
                           "Cours.backup-.goodnotes", "Cours.backup.pdf", "cours.backup.goodnotes",
                           "Cours.backupX.goodnotes", "Cours.backup-+3.goodnotes", "Cours.backup.GOODNOTES",
                           "Cours 2.backup.goodnotes", "Cours.backup.goodnotes.backup.goodnotes"}
            << QVariantMap{{"Cours.backup.goodnotes", 1}, {"Cours.backup-2.goodnotes", 2},
                           {"Cours.backup-10.goodnotes", 10}, {"Cours.backup-+3.goodnotes", 3}};
        // Leading zeros and a plus sign give the same value, so the five names in this row all
        // count as 2. Among themselves they must keep the folder's listing order.
        QTest::newRow("equal numbers keep listing order")
            << "Cours.goodnotes"
            << QStringList{"Cours.backup-2.goodnotes", "Cours.backup-02.goodnotes", "Cours.backup-002.goodnotes",
                           "Cours.backup-+2.goodnotes", "Cours.backup-+0002.goodnotes", "Cours.backup-3.goodnotes",
                           "Cours.backup-03.goodnotes", "Cours.backup.goodnotes"}
            << QVariantMap{{"Cours.backup-2.goodnotes", 2}, {"Cours.backup-02.goodnotes", 2},
                           {"Cours.backup-002.goodnotes", 2}, {"Cours.backup-+2.goodnotes", 2},
                           {"Cours.backup-+0002.goodnotes", 2}, {"Cours.backup-3.goodnotes", 3},
                           {"Cours.backup-03.goodnotes", 3}, {"Cours.backup.goodnotes", 1}};
        // Only ASCII digits count, with no minus sign, no double sign, no spaces and no trailing
        // letters. The value must fit a signed 64-bit integer: 9223372036854775807 is accepted,
        // while one more or twenty nines are refused. A long run of leading zeros still gives 7.
        QTest::newRow("signs, spaces, digits and range")
            << "Cours.goodnotes"
            << QStringList{"Cours.backup--3.goodnotes", "Cours.backup-+-3.goodnotes", "Cours.backup-+.goodnotes",
                           "Cours.backup--0.goodnotes", "Cours.backup-+1.goodnotes", "Cours.backup- 3.goodnotes",
                           "Cours.backup-3 .goodnotes", "Cours.backup-3a.goodnotes", "Cours.backup-\u0663.goodnotes",
                           "Cours.backup-\uff13.goodnotes", "Cours.backup-9223372036854775807.goodnotes",
                           "Cours.backup-9223372036854775808.goodnotes",
                           "Cours.backup-99999999999999999999.goodnotes",
                           "Cours.backup-000000000000000000000000007.goodnotes",
                           "Cours.backup--9223372036854775808.goodnotes", "Cours.backup-2-3.goodnotes"}
            << QVariantMap{{"Cours.backup-9223372036854775807.goodnotes", Q_INT64_C(9223372036854775807)},
                           {"Cours.backup-000000000000000000000000007.goodnotes", 7}};
        // Without an extension, a backup name must end in a dot. Names without that dot, or with
        // another extension, are refused.
        QTest::newRow("document without extension")
            << "Notes"
            << QStringList{"Notes.backup.", "Notes.backup-2.", "Notes.backup", "Notes.backup-3",
                           "Notes.backup.goodnotes", "Notes.backup-4.x"}
            << QVariantMap{{"Notes.backup.", 1}, {"Notes.backup-2.", 2}};
        // Prefix "A.backup" and suffix ".backup" overlap in the document's own name.
        QTest::newRow("prefix and suffix do not overlap")
            << "A.backup" << QStringList{"A.backup.backup", "A.backup-2.backup", "A.backupbackup"}
            << QVariantMap{{"A.backup.backup", 1}, {"A.backup-2.backup", 2}};
    }
    void existingBackups()
    {
        QFETCH(QString, document);
        QFETCH(QStringList, present);
        QFETCH(QVariantMap, accepted);
        const QString doc = m_dir + '/' + document;
        writeBytes(doc, "the document");
        // File i is i + 1 bytes long, so each listed byteSize can be traced back to its name in
        // present.
        for (qsizetype i = 0; i < present.size(); ++i)
            writeBytes(m_dir + '/' + present[i], QByteArray(int(i) + 1, 'b')); // sizes tell them apart

        const QList<BackupInfo> backups = BackupManager::existingBackups(doc);

        QStringList names;
        for (const BackupInfo& info : backups)
            names.append(info.nom());
        // Sorting both lists compares only the set of names; the order is checked separately
        // below.
        QStringList expectedNames = accepted.keys();
        QStringList sortedNames = names;
        expectedNames.sort();
        sortedNames.sort();
        QCOMPARE(sortedNames, expectedNames);

        // Ascending numbers; among equal numbers, the folder's own listing order.
        const QStringList listing = *FileServices::contentsOfDirectory(m_dir);
        // Each neighbouring pair must not decrease in number. On a tie, the positions of both
        // names in contentsOfDirectory's listing decide the expected order.
        for (qsizetype i = 1; i < names.size(); ++i) {
            const qint64 previous = accepted.value(names[i - 1]).toLongLong();
            const qint64 current = accepted.value(names[i]).toLongLong();
            QVERIFY2(previous <= current, qPrintable(names.join(", ")));
            if (previous == current)
                QVERIFY2(listing.indexOf(names[i - 1]) < listing.indexOf(names[i]), qPrintable(names.join(", ")));
        }

        // Each entry's url is the case folder plus its name.
        for (const BackupInfo& info : backups) {
            QCOMPARE(info.url, m_dir + '/' + info.nom());
            // estOriginalVierge holds exactly for the entry numbered 1, which is the unnumbered
            // name.
            QCOMPARE(info.estOriginalVierge, accepted.value(info.nom()).toLongLong() == 1);
            // indexOf + 1 is the size used when writing, for example 3 bytes for the third name in
            // present.
            QCOMPARE(info.byteSize, quint64(present.indexOf(info.nom()) + 1));
            if (info.creationDate) // only where the filesystem records birth times
                QVERIFY(qAbs(info.creationDate->secsTo(QDateTime::currentDateTime())) < 600);
        }
    }

    void existingBackupsOfUnreadableFolder_data()
    {
        QTest::addColumn<QString>("document");
        QTest::newRow("folder missing") << "missing/Cours.goodnotes";
        QTest::newRow("folder is a file") << "file/Cours.goodnotes";
    }
    // A missing folder and a path through a regular file both give an empty list rather than an
    // error. The file named "file" is written first so that the second row has a file in the
    // folder's place.
    void existingBackupsOfUnreadableFolder()
    {
        QFETCH(QString, document);
        writeBytes(m_dir + "/file", "not a folder");
        QVERIFY(BackupManager::existingBackups(m_dir + '/' + document).isEmpty());
    }

    // The rows fix the label per locale: day, abbreviated month, year, hours and minutes, with the
    // 30 seconds dropped. With no date the label is the same French text whatever the locale.
    void backupInfoLabels_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("expected");
        const QDateTime date(QDate(2024, 1, 12), QTime(15, 45, 30));
        QTest::newRow("no date") << "fr_FR" << QDateTime() << "date inconnue";
        QTest::newRow("no date, English") << "en_US" << QDateTime() << "date inconnue";
        QTest::newRow("French") << "fr_FR" << date << "12 janv. 2024 15:45";
        QTest::newRow("English") << "en_US" << date << "Jan 12, 2024 3:45 PM";
        QTest::newRow("German") << "de_DE" << date << "12. Jan. 2024 15:45";
        QTest::newRow("Spanish") << "es_ES" << date << "12 de ene de 2024 15:45";
    }
    void backupInfoLabels()
    {
        QFETCH(QString, locale);
        QFETCH(QDateTime, date);
        QFETCH(QString, expected);
        // dateLabel follows the default locale set here; cleanup puts it back.
        QLocale::setDefault(QLocale(locale));
        const BackupInfo info{m_dir + "/Cours.backup-2.goodnotes",
                              date.isValid() ? std::optional<QDateTime>(date) : std::nullopt, 2000, false};
        QCOMPARE(info.dateLabel(), expected);
        QCOMPARE(info.nom(), QStringLiteral("Cours.backup-2.goodnotes"));
        // sizeLabel must match formatByteCount for the same 2000 bytes, and id is the url itself.
        QCOMPARE(info.sizeLabel(), formatByteCount(2000));
        QCOMPARE(info.id(), info.url);
    }

    // The rows agree with twice the largest size plus newPDF, plus the sum of all sizes: 2 × (300
    // + 50) + 400 = 1100, and 2 × (300 + 0) + 600 = 1200. With no documents nothing is required,
    // whatever newPDF is. A result past the 64-bit range stops at its maximum.
    void requiredBytes_data()
    {
        QTest::addColumn<Sizes>("sizes");
        QTest::addColumn<quint64>("newPDF");
        QTest::addColumn<quint64>("expected");
        constexpr quint64 max = std::numeric_limits<quint64>::max();
        QTest::newRow("two documents") << Sizes{100, 300} << quint64(50) << quint64(1100);
        QTest::newRow("largest not first") << Sizes{300, 100, 200} << quint64(0) << quint64(1200);
        QTest::newRow("no documents") << Sizes{} << quint64(50) << quint64(0);
        QTest::newRow("empty document") << Sizes{0} << quint64(7) << quint64(14);
        // 2 × (max / 2 + 10) goes past max, so the result must be clamped rather than wrapped to a
        // small number.
        QTest::newRow("saturates instead of wrapping") << Sizes{max / 2, 10} << quint64(10) << max;
        QTest::newRow("sum saturates") << Sizes{max / 4, max / 4, max / 4} << quint64(0) << max;
    }
    void requiredBytes()
    {
        QFETCH(Sizes, sizes);
        QFETCH(quint64, newPDF);
        QFETCH(quint64, expected);
        QCOMPARE(DiskSpace::requiredBytes(sizes, newPDF), expected);
    }

    // Space is short only when a known, non-zero free figure is below the requirement. 999 against
    // 1000 is short and equal is enough, while an unknown or zero figure never blocks.
    void placeInsuffisante_data()
    {
        QTest::addColumn<quint64>("requis");
        QTest::addColumn<OptionalBytes>("disponible");
        QTest::addColumn<bool>("expected");
        QTest::newRow("one byte short") << quint64(1000) << OptionalBytes(999) << true;
        QTest::newRow("exactly enough") << quint64(1000) << OptionalBytes(1000) << false;
        QTest::newRow("more than enough") << quint64(1000) << OptionalBytes(5000) << false;
        QTest::newRow("reported as 0") << quint64(1000) << OptionalBytes(0) << false;
        QTest::newRow("unknown") << quint64(1000) << OptionalBytes() << false;
        QTest::newRow("nothing required") << quint64(0) << OptionalBytes(1) << false;
    }
    void placeInsuffisante()
    {
        QFETCH(quint64, requis);
        QFETCH(OptionalBytes, disponible);
        QFETCH(bool, expected);
        QCOMPARE(DiskSpace::placeInsuffisante(requis, disponible), expected);
    }

    // Against the real volume: other programs change its free space, so the cases stay far
    // from the edge.
    void check_data()
    {
        QTest::addColumn<QString>("where"); // relative to the case folder
        QTest::addColumn<bool>("withDocuments");
        QTest::addColumn<bool>("tooMuch");
        QTest::addColumn<bool>("throws");
        // With no documents the requirement is zero, so even a newPDF as large as the free space
        // passes. Under a missing folder the free space is unknown, which also raises no error.
        QTest::newRow("room enough") << "Cours.goodnotes" << true << false << false;
        QTest::newRow("twice the free space") << "Cours.goodnotes" << true << true << true;
        QTest::newRow("no documents") << "Cours.goodnotes" << false << true << false;
        QTest::newRow("free space unknown") << "missing/Cours.goodnotes" << true << true << false;
    }
    void check()
    {
        QFETCH(QString, where);
        QFETCH(bool, withDocuments);
        QFETCH(bool, tooMuch);
        QFETCH(bool, throws);
        const QString doc = m_dir + '/' + where;
        // Measured through a document path that need not exist, on the case folder's own volume.
        // The next line shows that a path whose folder is missing gives no figure at all.
        const OptionalBytes available = DiskSpace::availableBytes(m_dir + "/Cours.goodnotes");
        QVERIFY(available && *available > 0);
        QCOMPARE(DiskSpace::availableBytes(m_dir + "/missing/Cours.goodnotes"), OptionalBytes());

        // Required: 2 × (0 + newPDF) + 0 — twice the free space, or a single kilobyte.
        const quint64 newPDF = tooMuch ? *available : 512;
        QStringList originals;
        Sizes sizes;
        if (withDocuments) {
            originals << doc << m_dir + "/Other.goodnotes";
            sizes << 0 << 0;
        }
        // When the check refuses, the error must carry the requirement and the free space it
        // measured, which must be positive and below that requirement.
        try {
            DiskSpace::check(originals, sizes, newPDF);
            QVERIFY2(!throws, "no error");
        } catch (const GoodNotesError& error) {
            QVERIFY2(throws, qPrintable(error.errorDescription()));
            QCOMPARE(error.kind(), GoodNotesError::Kind::espaceDisqueInsuffisant);
            QCOMPARE(error.requis(), 2 * newPDF);
            QVERIFY(error.disponible() > 0 && error.disponible() < error.requis());
        }
    }

    // Two backups in a row get the first and second names. Each holds the document as it was at
    // that moment, and the document itself is left unchanged.
    void createBackup()
    {
        const QString doc = m_dir + "/Cours.goodnotes";
        const QByteArray first = QByteArray(300000, 'a') + "end";
        writeBytes(doc, first);
        QVERIFY(QFile::setPermissions(doc, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

        const QString backup1 = BackupManager::createBackup(doc);
        QCOMPARE(backup1, m_dir + "/Cours.backup.goodnotes");
        writeBytes(doc, "changed");
        const QString backup2 = BackupManager::createBackup(doc);
        QCOMPARE(backup2, m_dir + "/Cours.backup-2.goodnotes");

        QCOMPARE(readBytes(backup1), first);
        QCOMPARE(readBytes(backup2), QByteArray("changed"));
        QCOMPARE(readBytes(doc), QByteArray("changed"));
        QCOMPARE(BackupManager::fileSize(backup1), quint64(first.size()));
        // fileSize gives 0 for a path that does not exist instead of failing.
        QCOMPARE(BackupManager::fileSize(m_dir + "/missing"), quint64(0));
    }

    // `copyBecomes`: what the copy is turned into before its size is checked (-1: left alone).
    void createBackupFailures_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("missing");
        QTest::addColumn<int>("copyBecomes");
        QTest::addColumn<QString>("error");
        // An empty document is refused with 0 expected and 0 copied, even without a hook.
        QTest::newRow("empty document")
            << QByteArray() << false << -1
            << GoodNotesError::sauvegardeIncomplete(0, 0).errorDescription();
        // In these three rows the hook changes the copy's size, and the error must name both the
        // document's size and the copy's size.
        QTest::newRow("copy comes out empty")
            << QByteArray(2000, 'x') << false << 0
            << GoodNotesError::sauvegardeIncomplete(2000, 0).errorDescription();
        QTest::newRow("copy comes out short")
            << QByteArray(2000, 'x') << false << 10
            << GoodNotesError::sauvegardeIncomplete(2000, 10).errorDescription();
        QTest::newRow("copy comes out long")
            << QByteArray(2000, 'x') << false << 2001
            << GoodNotesError::sauvegardeIncomplete(2000, 2001).errorDescription();
        // A missing document fails at the copy, with the errno description after the prefix.
        QTest::newRow("document missing")
            << QByteArray() << true << -1 << prefixed("Création de la sauvegarde impossible : ", ENOENT);
    }
    void createBackupFailures()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, missing);
        QFETCH(int, copyBecomes);
        QFETCH(QString, error);
        const QString doc = m_dir + "/Cours.goodnotes";
        if (!missing)
            writeBytes(doc, document);
        if (copyBecomes >= 0) {
            // Called at every replacement point, but only backupCopied is acted on. There it
            // receives the path of the fresh copy and resizes it to copyBecomes bytes, for example
            // 10 of 2000.
            ReplacementHooks::setHook([copyBecomes](ReplacementHooks::Point point, int, const QString& file) {
                if (point == ReplacementHooks::Point::backupCopied)
                    QFile::resize(file, copyBecomes);
            });
        }
        try {
            BackupManager::createBackup(doc);
            QFAIL("no error");
        } catch (const GoodNotesError& thrown) {
            QCOMPARE(thrown.errorDescription(), error);
        }
        // Nothing that looks like a backup is left behind.
        QCOMPARE(QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 missing ? QStringList() : QStringList{"Cours.goodnotes"});
    }

    // After a restore the document holds the backup's bytes and the backup stays as it was. The
    // document keeps its own mode, 0640 rather than the backup's 0600. Where user extended
    // attributes exist, it keeps its own tags but takes the backup's preview reference.
    void restore()
    {
        const QString doc = m_dir + "/Cours.goodnotes";
        const QString backup = m_dir + "/Cours.backup.goodnotes";
        const QByteArray previous = archiveBytes("previous version");
        writeBytes(doc, archiveBytes("current version"));
        writeBytes(backup, previous);
        // Giving the two files different modes shows which one the restored document ends up with.
        QVERIFY(::chmod(QFile::encodeName(doc).constData(), 0640) == 0);
        QVERIFY(::chmod(QFile::encodeName(backup).constData(), 0600) == 0);
        const bool attributes = ApercuSupport::filesystemHasUserAttributes(m_dir);
        if (attributes) {
            // The document keeps its own tags; the preview reference comes with the content.
            QVERIFY(FileServices::setExtendedAttribute(doc, "user.xdg.tags", "rouge"));
            QVERIFY(FileServices::setExtendedAttribute(doc, ApercuFinder::nomAttribut(), "current reference"));
            QVERIFY(FileServices::setExtendedAttribute(backup, "user.xdg.tags", "stale"));
            QVERIFY(FileServices::setExtendedAttribute(backup, ApercuFinder::nomAttribut(), "previous reference"));
        }

        QString copy;
        // Records the copy's path at restoreCopied, so that its folder can be checked after the
        // restore.
        ReplacementHooks::setHook([&](ReplacementHooks::Point point, int, const QString& file) {
            if (point == ReplacementHooks::Point::restoreCopied)
                copy = file;
        });
        BackupManager::restore(backup, doc);

        QCOMPARE(readBytes(doc), previous);
        QCOMPARE(readBytes(backup), previous);
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(doc).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        // The copy was made in a folder of its own, which is gone now.
        QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("Cours.goodnotes"));
        // The copy sat in a folder other than the document's, and that folder is gone once restore
        // returns.
        QVERIFY(QFileInfo(copy).path() != m_dir);
        QVERIFY(!QFileInfo::exists(QFileInfo(copy).path()));
        QCOMPARE(QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"Cours.backup.goodnotes", "Cours.goodnotes"}));
        // The skip comes after the content checks, so those checks still run on filesystems
        // without user attributes.
        if (!attributes)
            QSKIP("no user extended attributes on this filesystem");
        QCOMPARE(FileServices::extendedAttribute(doc, "user.xdg.tags", 64), QByteArray("rouge"));
        QCOMPARE(FileServices::extendedAttribute(doc, ApercuFinder::nomAttribut(), 64), QByteArray("previous reference"));
    }

    // A restore changes the document as a replacement does: it waits for a lock held elsewhere
    // only so long, and swaps only over the version it locked, never over one another program
    // put in its place meanwhile.
    void restoreRespectsOtherPrograms_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("document held by another program") << true;
        QTest::newRow("document saved over while the backup is copied") << false;
    }
    void restoreRespectsOtherPrograms()
    {
        QFETCH(bool, held);
        const QString doc = m_dir + "/Cours.goodnotes";
        const QString backup = m_dir + "/Cours.backup.goodnotes";
        const QByteArray current = archiveBytes("current version");
        const QByteArray newer = archiveBytes("newer version, saved meanwhile");
        writeBytes(doc, current);
        writeBytes(backup, archiveBytes("previous version"));
        // holder keeps a descriptor on the current document. In the held row it also takes a
        // shared flock, and the scope guard closes it whatever the outcome.
        const int holder = ::open(QFile::encodeName(doc).constData(), O_RDONLY);
        QVERIFY(holder >= 0);
        const auto letGo = qScopeGuard([holder] { ::close(holder); });
        const auto limit = FileServices::lockWaitLimit();
        // The lock wait limit is global, so it is put back when the test ends, even if the test
        // fails.
        const auto restoreLimit = qScopeGuard([limit] { FileServices::setLockWaitLimit(limit); });
        if (held) {
            // LOCK_NB makes the call fail at once instead of waiting if the file is already
            // locked.
            QCOMPARE(::flock(holder, LOCK_SH | LOCK_NB), 0);
            // Far longer than any test: a restore, which the user waits for in the window,
            // gives the document up within moments all the same.
            FileServices::setLockWaitLimit(std::chrono::hours(1));
        } else {
            // In the other row, once the backup's copy exists, a newer version is written beside
            // the document and renamed over it. The restore must then notice the change and keep
            // the newer file.
            ReplacementHooks::setHook([&](ReplacementHooks::Point point, int, const QString&) {
                if (point != ReplacementHooks::Point::restoreCopied)
                    return;
                writeBytes(m_dir + "/saving", newer);
                QCOMPARE(::rename(QFile::encodeName(m_dir + "/saving").constData(), QFile::encodeName(doc).constData()), 0);
            });
        }

        try {
            BackupManager::restore(backup, doc);
            QFAIL("restored over another program's document");
        } catch (const GoodNotesError& error) {
            QCOMPARE(error.kind(), GoodNotesError::Kind::erreurSysteme);
            QCOMPARE(error.message(),
                     held ? QStringLiteral("« Cours.goodnotes » est utilisé par une autre application ; réessayez quand "
                                           "elle l'aura libéré — opération annulée.")
                          : QStringLiteral("« Cours.goodnotes » a été modifié par une autre application pendant "
                                           "l'opération ; cette version plus récente a été conservée — opération annulée."));
        }
        // The held row keeps the current version; the other row keeps the newer version the hook
        // put in place.
        QCOMPARE(readBytes(doc), held ? current : newer);
        QCOMPARE(QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"Cours.backup.goodnotes", "Cours.goodnotes"}));
    }

    // Anything but a regular file with a backup's name is no backup: it is not listed, and a
    // restore from it is refused at once (a pipe would otherwise wait for a writer forever, on
    // the interface's thread). Run in a child that an alarm ends, should it hang all the same.
    void pipesAndSocketsAreNoBackups_data()
    {
        QTest::addColumn<bool>("socket");
        QTest::newRow("pipe") << false;
        QTest::newRow("socket") << true;
    }
    void pipesAndSocketsAreNoBackups()
    {
        QFETCH(bool, socket);
        const QString doc = m_dir + "/Cours.goodnotes";
        const QString fake = m_dir + "/Cours.backup-2.goodnotes";
        writeBytes(doc, archiveBytes("current version"));
        writeBytes(m_dir + "/Cours.backup.goodnotes", archiveBytes("previous version"));
        int listening = -1;
        if (socket) {
            listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
            QVERIFY(listening >= 0);
            struct sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(fake);
            // sun_path must hold the path and its terminating zero, so a path as long as the field
            // is skipped.
            if (size_t(name.size()) >= sizeof address.sun_path)
                QSKIP("the test folder's path is too long for a socket");
            // The address was zero-filled, so copying only the path's bytes still leaves it
            // terminated.
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            QCOMPARE(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        } else {
            QCOMPARE(::mkfifo(QFile::encodeName(fake).constData(), 0600), 0);
        }
        const auto closeSocket = qScopeGuard([listening] {
            if (listening >= 0)
                ::close(listening);
        });

        // Only the regular backup is listed; the pipe or socket carrying backup-2's name is left
        // out.
        QStringList listed;
        for (const BackupInfo& info : BackupManager::existingBackups(doc))
            listed.append(info.nom());
        QCOMPARE(listed, QStringList{"Cours.backup.goodnotes"});

        // Child exit codes: 0 means the expected unreadable-file error, 2 another GoodNotesError,
        // and 1 any other exception or none. A kill by the alarm after 120 seconds fails
        // WIFEXITED. _exit skips atexit handlers and stdio flushing in the child.
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(120);
            try {
                BackupManager::restore(fake, doc);
            } catch (const GoodNotesError& error) {
                ::_exit(error == GoodNotesError::fichierIllisible("Cours.backup-2.goodnotes") ? 0 : 2);
            } catch (...) {
            }
            ::_exit(1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFEXITED(status), "the restore hung");
        QCOMPARE(WEXITSTATUS(status), 0);
        // Whatever the child did, the document must still hold its current version.
        QCOMPARE(readBytes(doc), archiveBytes("current version"));
    }

    // A backup that is not a whole archive would destroy the document it is meant to save.
    void restoreRefusesADamagedBackup_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("cut short") << "truncated";
        QTest::newRow("cut just before its end") << "last byte";
        QTest::newRow("an entry's CRC wrong") << "crc";
        QTest::newRow("empty") << "empty";
        QTest::newRow("not an archive") << "text";
    }
    void restoreRefusesADamagedBackup()
    {
        QFETCH(QString, damage);
        const QString doc = m_dir + "/Cours.goodnotes";
        const QString backup = m_dir + "/Cours.backup.goodnotes";
        const QByteArray current = archiveBytes("current version");
        writeBytes(doc, current);
        QByteArray bytes = archiveBytes("previous version");
        // Each row damages the archive in its own way: half of it, all but the last byte, nothing
        // at all, or plain text. The crc row keeps every byte and changes a stored checksum of
        // notes/page after writing.
        if (damage == QLatin1String("truncated"))
            bytes.truncate(bytes.size() / 2);
        else if (damage == QLatin1String("last byte"))
            bytes.chop(1);
        else if (damage == QLatin1String("empty"))
            bytes.clear();
        else if (damage == QLatin1String("text"))
            bytes = "previous version, not an archive";
        writeBytes(backup, bytes);
        if (damage == QLatin1String("crc"))
            QVERIFY(ArchiveFixtures::corruptCrc(backup, QStringLiteral("notes/page")));
        // Read back after the damage, so the final check compares against what the backup really
        // holds, including in the crc row.
        const QByteArray backupBytes = readBytes(backup);

        try {
            BackupManager::restore(backup, doc);
            QFAIL("restored a damaged backup");
        } catch (const GoodNotesError& thrown) {
            // Every kind of damage gives the same unreadable-file error naming the backup, and
            // neither the two files nor the folder listing change.
            QCOMPARE(thrown, GoodNotesError::fichierIllisible(QStringLiteral("Cours.backup.goodnotes")));
        }
        QCOMPARE(readBytes(doc), current);
        QCOMPARE(readBytes(backup), backupBytes);
        QCOMPARE(QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"Cours.backup.goodnotes", "Cours.goodnotes"}));
    }

    // A document reached through a link is the file it points to; the link stays a link.
    void documentThroughALink_data()
    {
        QTest::addColumn<QString>("through");
        QTest::newRow("link to the document") << "Lien.goodnotes";
        QTest::newRow("document in a linked folder") << "dossier-lie/Cours.goodnotes";
    }
    void documentThroughALink()
    {
        QFETCH(QString, through);
        QVERIFY(QDir().mkpath(m_dir + "/vrai"));
        // canonicalFilePath resolves any links in the temporary root itself, so the expected paths
        // compare with the resolved paths the code returns.
        const QString real = QFileInfo(m_dir + "/vrai").canonicalFilePath();
        const QString doc = real + "/Cours.goodnotes";
        const QByteArray first = archiveBytes("first version");
        writeBytes(doc, first);
        // The link targets are relative: Lien.goodnotes points at the document and dossier-lie at
        // its folder.
        QCOMPARE(::symlink("vrai/Cours.goodnotes", QFile::encodeName(m_dir + "/Lien.goodnotes").constData()), 0);
        QCOMPARE(::symlink("vrai", QFile::encodeName(m_dir + "/dossier-lie").constData()), 0);
        const QString link = m_dir + '/' + through;

        QCOMPARE(BackupManager::fileSize(link), quint64(first.size()));
        // Backups are planned and made beside the real file, never beside the link.
        QCOMPARE(BackupManager::plannedBackupURL(link), real + "/Cours.backup.goodnotes");
        const QString backup = BackupManager::createBackup(link);
        QCOMPARE(backup, real + "/Cours.backup.goodnotes");
        QCOMPARE(readBytes(backup), first);
        const QList<BackupInfo> listed = BackupManager::existingBackups(link);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.constFirst().url, backup);
        QCOMPARE(listed.constFirst().byteSize, quint64(first.size()));

        writeBytes(doc, archiveBytes("second version"));
        // Restoring through the link writes into the real document and leaves both links as links.
        BackupManager::restore(backup, link);
        QCOMPARE(readBytes(doc), first);
        QVERIFY(QFileInfo(m_dir + "/Lien.goodnotes").isSymLink());
        QVERIFY(QFileInfo(m_dir + "/dossier-lie").isSymLink());
        QCOMPARE(QFileInfo(link).canonicalFilePath(), QFileInfo(doc).canonicalFilePath());
        // Nothing was made beside the link.
        QCOMPARE(QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 (QStringList{"Lien.goodnotes", "dossier-lie", "vrai"}));
        QCOMPARE(QDir(real).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
                 (QStringList{"Cours.backup.goodnotes", "Cours.goodnotes"}));
    }

    void restoreFailures_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("backup");
        QTest::addColumn<QString>("error");
        // A missing backup and a backup that is a folder fail with the restore prefix. A document
        // whose folder is missing fails with the temporary-folder message instead.
        QTest::newRow("backup missing") << "Cours.goodnotes" << "Cours.backup.goodnotes"
                                        << prefixed("Restauration impossible : ", ENOENT);
        QTest::newRow("backup is a folder") << "Cours.goodnotes" << "folder"
                                            << prefixed("Restauration impossible : ", EISDIR);
        QTest::newRow("document's folder missing") << "missing/Cours.goodnotes" << "Cours.backup.goodnotes"
                                                   << prefixed("Dossier temporaire indisponible : ", ENOENT);
    }
    void restoreFailures()
    {
        QFETCH(QString, document);
        QFETCH(QString, backup);
        QFETCH(QString, error);
        writeBytes(m_dir + "/Cours.goodnotes", "current version");
        QVERIFY(QDir(m_dir).mkdir("folder"));
        try {
            BackupManager::restore(m_dir + '/' + backup, m_dir + '/' + document);
            QFAIL("no error");
        } catch (const GoodNotesError& thrown) {
            QCOMPARE(thrown.kind(), GoodNotesError::Kind::erreurSysteme);
            QCOMPARE(thrown.message(), error);
        }
        // In every row the document and the folder listing stay as they were.
        QCOMPARE(readBytes(m_dir + "/Cours.goodnotes"), QByteArray("current version"));
        QCOMPARE(QDir(m_dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"Cours.goodnotes", "folder"}));
    }
};

// Runs with a core application only, since nothing here draws on screen.
QTEST_GUILESS_MAIN(TestBackups)
#include "tst_backups.moc"
