/*
 * Tests SurveillancePDF, which fingerprints a PDF file by size and modification time and polls it
 * with a one-second timer. It also checks the distantPast sentinel date and setters that emit
 * their signal only when a value changes. makeWatch builds each instance around the folder and
 * file under test. startMinuterie ties the timer and a callback to an owner object. stop(true)
 * removes the timer and the watched folder, and stop(false) removes only the timer.
 */
#include "SurveillancePDF.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using namespace palimor;

namespace {

// Returns the path so the call can be used inline, or an empty string when the file can't be
// opened. WriteOnly truncates any earlier content.
QString writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(content);
    return path;
}

} // namespace

class TestSurveillance : public QObject {
    Q_OBJECT

private:
    // Every argument except the folder and the file is fixed: a fresh id, a document path, an
    // attachment name, the current UTC time and 0.
    std::unique_ptr<SurveillancePDF> makeWatch(const QString& dossier, const QString& fichier)
    {
        return std::make_unique<SurveillancePDF>(QUuid::createUuid(), QStringLiteral("/docs/a.goodnotes"),
                                                 QStringLiteral("attachments/fond"), dossier, fichier,
                                                 QDateTime::currentDateTimeUtc(), 0);
    }

private slots:
    void fingerprintOfAFile()
    {
        QTemporaryDir folder;
        const QString path = writeFile(folder.filePath(QStringLiteral("fond.pdf")), QByteArray(1234, 'x'));
        // A whole-second UTC stamp set on the file lets the fingerprint's date be compared for
        // equality.
        const QDateTime stamp(QDate(2024, 3, 5), QTime(10, 20, 30), QTimeZone::utc());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(stamp, QFileDevice::FileModificationTime));
        file.close();

        const auto fingerprint = SurveillancePDF::fingerprint(path);
        QVERIFY(fingerprint);
        QCOMPARE(fingerprint->size, quint64(1234));
        QCOMPARE(fingerprint->date, stamp);

        // A save changes what the poll compares.
        writeFile(path, QByteArray(10, 'y'));
        const auto after = SurveillancePDF::fingerprint(path);
        QVERIFY(after);
        QCOMPARE(after->size, quint64(10));
        // Only operator== is used, so the inequality is written as its negation.
        QVERIFY(!(*after == *fingerprint));
    }

    void fingerprintOfAMissingFileIsNothing()
    {
        QTemporaryDir folder;
        QVERIFY(!SurveillancePDF::fingerprint(folder.filePath(QStringLiteral("absent.pdf"))));
        // An empty path, like a missing file, yields no fingerprint.
        QVERIFY(!SurveillancePDF::fingerprint(QString()));
    }

    void distantPastIsTheFirstDay()
    {
        QCOMPARE(SurveillancePDF::distantPast().date(), QDate(1, 1, 1));
        // distantPast must compare below the start of the Unix epoch, not just have year 1 as its
        // date.
        QVERIFY(SurveillancePDF::distantPast() < QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    }

    void equalValuesNotifyNobody()
    {
        const auto watch = makeWatch(QString(), QString());
        QSignalSpy occupe(watch.get(), &SurveillancePDF::occupeChanged);
        QSignalSpy stabilisation(watch.get(), &SurveillancePDF::attenteStabilisationChanged);
        QSignalSpy reinjections(watch.get(), &SurveillancePDF::reinjectionsChanged);
        QSignalSpy taille(watch.get(), &SurveillancePDF::derniereTailleChanged);
        QSignalSpy date(watch.get(), &SurveillancePDF::derniereDateChanged);

        // Each setter gets the value the watch already holds, so none of the five signals may
        // fire.
        watch->setOccupe(false);
        watch->setAttenteStabilisation(false);
        watch->setReinjections(0);
        watch->setDerniereTaille(0);
        watch->setDerniereDate(watch->derniereDate());
        QCOMPARE(occupe.count() + stabilisation.count() + reinjections.count() + taille.count() + date.count(), 0);

        // Each changed value must emit its own signal exactly once.
        watch->setOccupe(true);
        watch->setAttenteStabilisation(true);
        watch->setReinjections(1);
        watch->setDerniereTaille(42);
        watch->setDerniereDate(watch->derniereDate().addSecs(1));
        QCOMPARE(occupe.count(), 1);
        QCOMPARE(stabilisation.count(), 1);
        QCOMPARE(reinjections.count(), 1);
        QCOMPARE(taille.count(), 1);
        QCOMPARE(date.count(), 1);
    }

    void stopWithFolderRemovesItAndIsHarmlessTwice()
    {
        QTemporaryDir root;
        const QString dossier = root.filePath(QStringLiteral("watch"));
        QVERIFY(QDir().mkpath(dossier + QStringLiteral("/inner")));
        const QString fichier = writeFile(dossier + QStringLiteral("/fond.pdf"), "%PDF-1.4");
        writeFile(dossier + QStringLiteral("/inner/other"), "x");
        const auto watch = makeWatch(dossier, fichier);
        QObject owner;
        // The callback is empty because only the timer's existence and activity matter here.
        watch->startMinuterie(&owner, [] {});
        QVERIFY(watch->minuterie());
        QVERIFY(watch->minuterie()->isActive());

        // stop(true) drops the timer and deletes the folder with its subfolders and files.
        watch->stop(true);
        QVERIFY(!watch->minuterie());
        QVERIFY(!QFileInfo::exists(dossier));

        // A second stop finds no timer and no folder, and it must leave the parent directory
        // alone.
        watch->stop(true);
        QVERIFY(!watch->minuterie());
        QVERIFY(QFileInfo::exists(root.path()));
    }

    void stopWithoutFolderKeepsTheCopy()
    {
        QTemporaryDir root;
        const QString fichier = writeFile(root.filePath(QStringLiteral("fond.pdf")), "%PDF-1.4");
        const auto watch = makeWatch(root.path(), fichier);
        QObject owner;
        watch->startMinuterie(&owner, [] {});
        // QPointer becomes null if stop deletes the timer, so the later check accepts a timer that
        // is either deleted or just inactive.
        QPointer<QTimer> timer = watch->minuterie();

        watch->stop(false);
        QVERIFY(!watch->minuterie());
        QVERIFY(!timer || !timer->isActive());
        QVERIFY(QFileInfo::exists(fichier));
    }

    void timerTicksEverySecondUntilStoppedFromItsOwnTick()
    {
        QTemporaryDir root;
        const QString dossier = root.filePath(QStringLiteral("watch"));
        QVERIFY(QDir().mkpath(dossier));
        const auto watch = makeWatch(dossier, dossier + QStringLiteral("/fond.pdf"));
        QObject owner;
        int ticks = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 firstTick = 0;
        SurveillancePDF* raw = watch.get();
        // The callback stops the watch from inside its own tick, which must end both the timer and
        // the folder without further ticks.
        watch->startMinuterie(&owner, [&] {
            ++ticks;
            firstTick = clock.elapsed();
            raw->stop(true);
        });
        QCOMPARE(watch->minuterie()->interval(), 1000);
        QTRY_COMPARE_WITH_TIMEOUT(ticks, 1, 10000);
        // Checking for 900 rather than 1000 milliseconds leaves room for timer imprecision while
        // still ruling out an immediate tick.
        QVERIFY(firstTick >= 900);
        QVERIFY(!QFileInfo::exists(dossier));
        // Waiting past another interval shows that the tick which called stop had no successor.
        QTest::qWait(1300);
        QCOMPARE(ticks, 1);
    }

    void tickNeedsItsContext()
    {
        const auto watch = makeWatch(QString(), QString());
        int ticks = 0;
        {
            QObject owner;
            // owner is destroyed when the block ends, and the test expects that to cut the
            // callback off, so no tick arrives.
            watch->startMinuterie(&owner, [&] { ++ticks; });
        }
        QTest::qWait(1200);
        QCOMPARE(ticks, 0);
        // stop(false) clears the timer without trying to remove the empty folder path.
        watch->stop(false);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which gives the timers an event loop
// without a GUI.
QTEST_GUILESS_MAIN(TestSurveillance)
#include "tst_surveillance.moc"
