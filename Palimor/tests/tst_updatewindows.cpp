/*
 * Tests drive an Updater that has a StandardUserDriver attached against a local FeedServer, then
 * read the visible top-level widgets to see which window the updater put up. The server can hold
 * its answer back, so a test can inspect the running check's progress dialog before releasing it
 * and inspecting the message box that replaces it. Settings go to a temporary store once and are
 * cleared before each test. Cleanup fails if any window is still visible, so every test must
 * dismiss what it caused to be shown.
 */
#include "FeedServer.h"
#include "TestSettings.h"
#include "UserSettings.h"
#include "platform/UpdateWindows.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace palimor;

namespace {

// The windows shown now, but the stand-in for the application's own.
QList<QWidget*> shownWindows(const QWidget* except = nullptr)
{
    QList<QWidget*> shown;
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Only visible widgets count, so a window already closed but not yet deleted is not reported.
    for (QWidget* window : windows) {
        if (window != except && window->isVisible())
            shown.append(window);
    }
    return shown;
}

QWidget* onlyWindow(const QWidget* except = nullptr)
{
    const QList<QWidget*> shown = shownWindows(except);
    // Yields null both when nothing is shown and when two or more windows are. A QVERIFY on the
    // cast result therefore also fails if the updater opened a second window; for example, a
    // progress dialog plus a message box gives a size of 2 and null.
    return shown.size() == 1 ? shown.constFirst() : nullptr;
}

QPushButton* cancelButton(QProgressDialog* dialog)
{
    // Takes the first QPushButton child found; the tests treat it as the dialog's cancel button.
    return dialog ? dialog->findChild<QPushButton*>() : nullptr;
}

// An updater of the server's feed that shows its windows.
std::unique_ptr<Updater> updaterShowingWindows(const test::FeedServer& server, Langue langue = Langue::anglais)
{
    auto updater = std::make_unique<Updater>(server.url());
    updater->setLangue(langue);
    // The driver is created with the updater and never stored; the tests reach it only through the
    // windows it shows.
    new StandardUserDriver(updater.get());
    return updater;
}

} // namespace

class TestUpdateWindows : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Keeps the check date and first-launch time written by these tests out of the user's real
        // settings.
        test::useTemporarySettings();
        QCoreApplication::setApplicationName(QStringLiteral("Palimor"));
        // The updater compares feed versions against this version, and the expected messages quote
        // it: a feed whose newest entry is 1.4.0 means up to date, 2.0 means newer.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
    }

    void init()
    {
        // Without this, a check date recorded by one test could make the next test's schedule
        // treat a check as already done.
        test::clearSettings();
    }

    void cleanup()
    {
        // Destroys objects pending deleteLater inside this test rather than the next, before
        // requiring that nothing is left visible.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(shownWindows().isEmpty());
    }

    // A check the user started shows that it runs, then its outcome in that window's place,
    // all in the interface language; the outcome must be acknowledged before the
    // application's window takes input again, the running check need not.
    void outcomesInTheInterfaceLanguage_data()
    {
        QTest::addColumn<Langue>("langue");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QString>("checking");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        // The newest entry of "current" equals the application version; "newer" ends with 2.0,
        // above 1.4.0.
        const QByteArray current = test::FeedServer::appcast({"1.3", "1.4.0"});
        const QByteArray newer = test::FeedServer::appcast({"1.4.0", "2.0"});
        QTest::newRow("en, up to date")
            << Langue::anglais << 200 << current << "Checking for updates…" << "Cancel" << "You're up to date!"
            << "Palimor 1.4.0 is currently the newest version available.";
        QTest::newRow("en, newer") << Langue::anglais << 200 << newer << "Checking for updates…" << "Cancel"
                                   << "A new version of Palimor is available"
                                   << "Palimor 2.0 is available; you have 1.4.0. Install it with your package manager.";
        // Status 500 with no body is a download failure, whose message names the status.
        QTest::newRow("en, failed") << Langue::anglais << 500 << QByteArray() << "Checking for updates…" << "Cancel"
                                    << "Update Error!"
                                    << "The update feed could not be downloaded: the server answered 500.";
        QTest::newRow("de, up to date")
            << Langue::allemand << 200 << current << "Suche nach Updates…" << "Abbrechen"
            << "Sie sind auf dem neuesten Stand!" << "Palimor 1.4.0 ist derzeit die neueste verfügbare Version.";
        QTest::newRow("de, newer") << Langue::allemand << 200 << newer << "Suche nach Updates…" << "Abbrechen"
                                   << "Eine neue Version von Palimor ist verfügbar"
                                   << "Palimor 2.0 ist verfügbar; Sie haben 1.4.0. Installieren Sie die neue Version "
                                      "mit Ihrer Paketverwaltung.";
        QTest::newRow("fr, newer") << Langue::francais << 200 << newer << "Recherche de mises à jour…" << "Annuler"
                                   << "Une nouvelle version de Palimor est disponible"
                                   << "Palimor 2.0 est disponible\u00A0; vous avez la version 1.4.0. Installez la "
                                      "nouvelle version avec votre gestionnaire de paquets.";
        // Status 200 with an empty body is a different failure from a bad status: the feed was
        // downloaded but is empty.
        QTest::newRow("fr, failed") << Langue::francais << 200 << QByteArray() << "Recherche de mises à jour…"
                                    << "Annuler" << "Erreur de mise à jour\u00A0!" << "Le flux de mises à jour est vide.";
        QTest::newRow("es, up to date")
            << Langue::espagnol << 200 << current << "Buscando actualizaciones…" << "Cancelar" << "¡Está al día!"
            << "Palimor 1.4.0 es actualmente la versión más reciente disponible.";
        QTest::newRow("es, failed") << Langue::espagnol << 404 << QByteArray() << "Buscando actualizaciones…"
                                    << "Cancelar" << "¡Error de actualización!"
                                    << "No se pudo descargar el canal de actualizaciones: el servidor respondió 404.";
    }

    void outcomesInTheInterfaceLanguage()
    {
        QFETCH(Langue, langue);
        QFETCH(int, status);
        QFETCH(QByteArray, feed);
        QFETCH(QString, checking);
        QFETCH(QString, cancel);
        QFETCH(QString, title);
        QFETCH(QString, message);
        QWidget application;
        application.show();
        QVERIFY(QTest::qWaitForWindowExposed(&application));
        test::FeedServer server;
        server.respond(status, feed);
        // Holding the answer keeps the check running long enough to inspect its progress dialog.
        server.setHeld(true);
        const auto updater = updaterShowingWindows(server, langue);

        updater->checkForUpdates();
        auto* running = qobject_cast<QProgressDialog*>(onlyWindow(&application));
        QVERIFY(running);
        QCOMPARE(running->labelText(), checking);
        QCOMPARE(cancelButton(running)->text(), cancel);
        QCOMPARE(running->windowHandle()->transientParent(), application.windowHandle());
        // The progress dialog is transient for the application but not modal, so the application
        // still takes input while the check runs.
        QVERIFY(!QApplication::activeModalWidget());

        server.release();
        // The answer arrives asynchronously, so this polls until the progress dialog has been
        // replaced by a message box.
        QTRY_VERIFY(qobject_cast<QMessageBox*>(onlyWindow(&application)));
        auto* box = qobject_cast<QMessageBox*>(onlyWindow(&application));
        QCOMPARE(box->windowTitle(), title);
        QCOMPARE(box->text(), message);
        // Unlike the progress dialog, the outcome is modal and blocks the application window until
        // acknowledged.
        QCOMPARE(QApplication::activeModalWidget(), box);
        QCOMPARE(box->windowHandle()->transientParent(), application.windowHandle());

        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(shownWindows(&application).isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
    }

    // Asking again while a window of the updater is shown brings that window forward: no second
    // window, no second check. Once it is gone, asking starts a check again.
    void askingAgainBringsTheShownWindowForward()
    {
        test::FeedServer server;
        server.respond(200, test::FeedServer::appcast({"1.4.0"}));
        server.setHeld(true);
        const auto updater = updaterShowingWindows(server);
        QSignalSpy finished(updater.get(), &Updater::checkFinished);

        updater->checkForUpdates();
        QWidget* running = onlyWindow();
        QVERIFY(qobject_cast<QProgressDialog*>(running));
        // A second call while the progress dialog is shown must return without opening anything;
        // onlyWindow would give null for two windows.
        updater->checkForUpdates();
        QCOMPARE(onlyWindow(), running);

        server.release();
        // Waits up to 10 s for the single check to finish after release.
        QVERIFY(finished.wait(10000));
        auto* box = qobject_cast<QMessageBox*>(onlyWindow());
        QVERIFY(box);
        updater->checkForUpdates();
        updater->checkForUpdates();
        QCOMPARE(onlyWindow(), box);
        // The two calls made while the box was shown sent no request and finished no check.
        QCOMPARE(server.requestCount(), 1);
        QCOMPARE(finished.count(), 1);

        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(shownWindows().isEmpty());
        updater->checkForUpdates();
        QVERIFY(finished.wait(10000));
        // Once no window is shown, a call starts a real check again, so the server sees a second
        // request.
        QCOMPARE(server.requestCount(), 2);
        auto* again = qobject_cast<QMessageBox*>(onlyWindow());
        QVERIFY(again);
        again->button(QMessageBox::Ok)->click();
    }

    // The window of a running check follows the interface language; closing it in any way
    // ends the check with nothing to show and nothing recorded.
    void closingTheRunningCheckCancelsIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("button") << "button";
        QTest::newRow("escape") << "escape";
        QTest::newRow("window closed") << "close";
    }

    void closingTheRunningCheckCancelsIt()
    {
        QFETCH(QString, how);
        test::FeedServer server;
        server.respond(200, test::FeedServer::appcast({"2.0"}));
        server.setHeld(true);
        const auto updater = updaterShowingWindows(server, Langue::francais);
        QSignalSpy finished(updater.get(), &Updater::checkFinished);
        updater->checkForUpdates();
        auto* running = qobject_cast<QProgressDialog*>(onlyWindow());
        QVERIFY(running);
        // While a check runs the updater refuses another one.
        QVERIFY(!updater->canCheckForUpdates());
        // Changing the language mid-check retranslates the open dialog from French to German.
        updater->setLangue(Langue::allemand);
        QCOMPARE(running->labelText(), QStringLiteral("Suche nach Updates…"));
        QCOMPARE(cancelButton(running)->text(), QStringLiteral("Abbrechen"));
        // Waits until the request has reached the server, so the cancel happens with a request in
        // flight.
        QTRY_COMPARE(server.requestCount(), 1);

        if (how == QLatin1String("button"))
            cancelButton(running)->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(running, Qt::Key_Escape);
        else
            running->close();
        QTRY_VERIFY(shownWindows().isEmpty());
        // Cancelling releases the updater for a new check at once.
        QVERIFY(updater->canCheckForUpdates());

        // The server's late answer reaches no one.
        server.release();
        // Gives the late answer 300 ms to arrive; it must show no window, emit no checkFinished
        // and record no check date.
        QTest::qWait(300);
        QVERIFY(shownWindows().isEmpty());
        QCOMPARE(finished.count(), 0);
        QVERIFY(!updater->lastUpdateCheckDate().isValid());
    }

    // A check of the daily schedule shows nothing unless it finds a newer version.
    void automaticChecksShowOnlyANewerVersion_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<QString>("title"); // empty: no window
        QTest::newRow("newer") << 200 << test::FeedServer::appcast({"2.0"}) << "A new version of Palimor is available";
        QTest::newRow("up to date") << 200 << test::FeedServer::appcast({"1.4.0"}) << "";
        // A failing status with a body that is not a feed.
        QTest::newRow("failed") << 500 << QByteArray("down") << "";
    }

    void automaticChecksShowOnlyANewerVersion()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, feed);
        QFETCH(QString, title);
        test::FeedServer server;
        server.respond(status, feed);
        // Launched two days ago and never checked: a check is due at once.
        userSettings().setValue(QStringLiteral("SUFirstLaunchTime"), QDateTime::currentDateTimeUtc().addDays(-2));
        const auto updater = updaterShowingWindows(server);
        QSignalSpy finished(updater.get(), &Updater::checkFinished);
        // What is shown while the check runs, up to its outcome.
        int shownWhileRunning = -1;
        // Connected before startUpdater, so it counts the windows at the moment checkFinished is
        // emitted; 0 means the automatic check showed no progress dialog.
        connect(updater.get(), &Updater::checkFinished, this, [&] { shownWhileRunning = int(shownWindows().size()); });
        updater->startUpdater();
        QVERIFY(finished.wait(10000));
        // The first argument of the first emission is the UpdateCheckResult, and it must be
        // flagged automatic.
        QVERIFY(finished.constFirst().constFirst().value<UpdateCheckResult>().automatic);
        QCOMPARE(shownWhileRunning, 0);
        // An empty title marks the rows where nothing may be shown even after the outcome.
        if (title.isEmpty()) {
            QVERIFY(shownWindows().isEmpty());
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(onlyWindow());
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), title);
        box->button(QMessageBox::Ok)->click();
    }
};

QTEST_MAIN(TestUpdateWindows)
#include "tst_updatewindows.moc"
