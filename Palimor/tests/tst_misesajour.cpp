/*
 * Tests MisesAJour, which takes ownership of an Updater and mirrors its peutVerifier,
 * derniereVerification and verificationAuto values, each with its own change signal. Each test
 * starts from cleared settings and builds a MisesAJour over a CountingUpdater or over a plain
 * Updater pointed at a local feed server. The tests check four things: that the updater's reports
 * are handled on a later event-loop turn, that a report which changes nothing emits nothing, and
 * that setVerificationAuto writes through to the updater once, without a write-back loop. The last
 * two run real checks and follow the date and result the updater records.
 */
#include "FeedServer.h"
#include "MisesAJour.h"
#include "TestSettings.h"

#include <QNetworkProxy>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace palimor;

namespace {

// An updater that counts the writes of its automatic-check setting.
class CountingUpdater : public Updater {
public:
    using Updater::Updater;
    // Incremented by every call through this override, including those MisesAJour makes, so a test
    // can tell whether the wrapper pushed a value back into the updater.
    int writes = 0;

    // Counts the call, then forwards it to the base, so the stored value and the base's change
    // signal behave as they would without the counting.
    void setAutomaticallyChecksForUpdates(bool on) override
    {
        ++writes;
        Updater::setAutomaticallyChecksForUpdates(on);
    }
};

// Writes the key directly before any updater exists, so a MisesAJour built afterwards starts from
// the stored value rather than the default.
void storeAutomaticChecks(bool on)
{
    QSettings settings(QStringLiteral("Tarnwick"), QStringLiteral("Palimor"));
    settings.setValue(QStringLiteral("SUEnableAutomaticChecks"), on);
    settings.sync();
}

} // namespace

class TestMisesAJour : public QObject {
    Q_OBJECT

private slots:
    // Version 1.0.0 is below the 1.1.0 that mirrorsACheck's feed offers, which is why that check
    // ends in updateAvailable; no proxy lets the local feed server be reached directly.
    void initTestCase()
    {
        test::useTemporarySettings();
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    }

    // Clearing before each test keeps a value stored by one test from leaking into the next; with
    // nothing stored, automatic checks start on, as startsFromTheUpdater shows.
    void init()
    {
        test::clearSettings();
    }

    void startsFromTheUpdater()
    {
        auto* updater = new CountingUpdater(QUrl());
        MisesAJour mises(updater);
        QCOMPARE(mises.controleur(), updater);
        // The wrapper becomes the updater's parent, so the updater is deleted with it at the end
        // of the scope.
        QCOMPARE(updater->parent(), &mises);
        QVERIFY(!mises.peutVerifier());
        QVERIFY(!mises.derniereVerification().isValid());
        QVERIFY(mises.verificationAuto());
        // Lets any queued report from the updater arrive; merely reading the initial values must
        // write nothing back.
        QTest::qWait(50);
        QCOMPARE(updater->writes, 0);
    }

    void automaticChecksOffAtLaunchAreOnlyRead()
    {
        storeAutomaticChecks(false);
        auto* updater = new CountingUpdater(QUrl());
        MisesAJour mises(updater);
        QVERIFY(!mises.verificationAuto());
        QTest::qWait(50);
        QCOMPARE(updater->writes, 0);
        // The stored false is read and kept on both sides, not replaced by a default.
        QVERIFY(!updater->automaticallyChecksForUpdates());
    }

    void switchingOffWritesOnceAndSettles()
    {
        auto* updater = new CountingUpdater(QUrl());
        MisesAJour mises(updater);
        QSignalSpy changed(&mises, &MisesAJour::verificationAutoChanged);

        mises.setVerificationAuto(false);
        // The signal fires synchronously and the value is pushed to the updater exactly once.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(updater->writes, 1);
        QVERIFY(!updater->automaticallyChecksForUpdates());

        // The updater's report comes back, finds both equal and changes nothing.
        QTest::qWait(50);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(updater->writes, 1);
        QVERIFY(!mises.verificationAuto());

        // The same value again: stored silently, nothing to push.
        mises.setVerificationAuto(false);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(updater->writes, 1);
    }

    void followsTheUpdaterOnTheEventLoop()
    {
        auto* updater = new CountingUpdater(QUrl());
        MisesAJour mises(updater);
        QSignalSpy changed(&mises, &MisesAJour::verificationAutoChanged);

        // This direct call is itself the one write counted below.
        updater->setAutomaticallyChecksForUpdates(false);
        // Handled later, never inside the updater's own call.
        QVERIFY(mises.verificationAuto());
        // QTRY_VERIFY spins the event loop until the queued report has been handled.
        QTRY_VERIFY(!mises.verificationAuto());
        QCOMPARE(changed.count(), 1);
        QTest::qWait(50);
        // Adopting the updater's value does not push it back, so the count stays at the one direct
        // call.
        QCOMPARE(updater->writes, 1);
        QCOMPARE(changed.count(), 1);
    }

    void reportsWithoutChangeNotifyNobody()
    {
        auto* updater = new CountingUpdater(QUrl());
        MisesAJour mises(updater);
        QSignalSpy peut(&mises, &MisesAJour::peutVerifierChanged);
        QSignalSpy date(&mises, &MisesAJour::derniereVerificationChanged);
        QSignalSpy automatic(&mises, &MisesAJour::verificationAutoChanged);

        // Signals with no change behind them: the wrapper rereads each value, finds it equal to
        // its copy and stays silent.
        emit updater->canCheckForUpdatesChanged();
        emit updater->lastUpdateCheckDateChanged();
        emit updater->automaticallyChecksForUpdatesChanged();
        QTest::qWait(50);
        QCOMPARE(peut.count(), 0);
        QCOMPARE(date.count(), 0);
        QCOMPARE(automatic.count(), 0);
        QCOMPARE(updater->writes, 0);
    }

    void mirrorsACheck()
    {
        storeAutomaticChecks(false);
        test::FeedServer server;
        server.respond(200, test::FeedServer::appcast({"1.1.0"}));
        // Holding the reply until release keeps the check running long enough to see peutVerifier
        // turn false.
        server.setHeld(true);
        MisesAJour mises(new Updater(server.url()));
        QVERIFY(mises.peutVerifier());
        QVERIFY(!mises.derniereVerification().isValid());
        QSignalSpy date(&mises, &MisesAJour::derniereVerificationChanged);
        QSignalSpy finished(mises.controleur(), &Updater::checkFinished);

        mises.controleur()->checkForUpdates();
        // While the check runs, no other can start.
        QTRY_VERIFY(!mises.peutVerifier());
        server.release();
        // The wrapper's own copies are updated on later turns after checkFinished, hence the QTRY
        // checks that follow.
        QVERIFY(finished.wait(10000));
        QTRY_VERIFY(mises.peutVerifier());
        QTRY_COMPARE(date.count(), 1);
        QVERIFY(mises.derniereVerification().isValid());
        QCOMPARE(mises.derniereVerification(), mises.controleur()->lastUpdateCheckDate());
        QCOMPARE(mises.controleur()->lastResult().kind, UpdateCheckResult::Kind::updateAvailable);
    }

    void aFailedCheckLeavesTheDate()
    {
        storeAutomaticChecks(false);
        // An unreachable feed makes the check end without success: peutVerifier returns to true
        // but no date is recorded.
        MisesAJour mises(new Updater(test::FeedServer::unreachableURL()));
        QSignalSpy date(&mises, &MisesAJour::derniereVerificationChanged);
        QSignalSpy finished(mises.controleur(), &Updater::checkFinished);
        mises.controleur()->checkForUpdates();
        QVERIFY(finished.wait(10000));
        QTRY_VERIFY(mises.peutVerifier());
        QCOMPARE(date.count(), 0);
        QVERIFY(!mises.derniereVerification().isValid());
    }
};

QTEST_GUILESS_MAIN(TestMisesAJour)
#include "tst_misesajour.moc"
