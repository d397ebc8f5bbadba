// Showing files in the file manager: through the desktop's file manager, else their folders,
// and when nothing can show them the user is told where they are, in the interface language,
// with nothing written to the standard error.

#include "AppModel.h"
#include "Localization.h"
#include "ModelHarness.h"
#include "TestSettings.h"
#include "platform/Workspace.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace palimor;

namespace {

QStringList messages;

void recordMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    messages << message;
}

} // namespace

class TestWorkspace : public QObject {
    Q_OBJECT

    QTemporaryDir runtime;
    // The only folder on the PATH while the real workspace runs. Always the same one: Qt keeps
    // the launcher it found first for the rest of the process.
    QTemporaryDir bin;

    QString marker() const { return bin.filePath(QStringLiteral("opened")); }

    // Puts in place, or takes away, a launcher that writes its arguments to marker().
    bool setLauncher(bool present)
    {
        const QString path = bin.filePath(QStringLiteral("xdg-open"));
        QFile::remove(marker());
        QFile::remove(path);
        if (!present)
            return !QFile::exists(path);
        QFile script(path);
        if (!script.open(QIODevice::WriteOnly))
            return false;
        const QByteArray to = QFile::encodeName(marker());
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + to + ".part\"\n/bin/mv \"" + to + ".part\" \"" + to
                     + "\"\n");
        script.close();
        return script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private slots:
    void initTestCase()
    {
        test::useTemporarySettings();
        // No session bus: the folders are opened instead.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        // A runtime folder of the user's, so that only the program's own messages are seen.
        QVERIFY(runtime.isValid());
        QVERIFY(QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        // Nor a sandbox's desktop portal.
        qunsetenv("SNAP");
        QVERIFY(bin.isValid());
    }

    void notShownIsTold_data()
    {
        QTest::addColumn<int>("langue");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        QTest::newRow("one file, in French")
            << int(Langue::francais) << QStringList{"/srv/cours/Cours.goodnotes"} << "Affichage impossible"
            << QString::fromUtf8("Aucun gestionnaire de fichiers n'a pu afficher «\u00A0Cours.goodnotes\u00A0». Le fichier se "
                                 "trouve dans le dossier\u00A0:\n/srv/cours");
        QTest::newRow("files in two folders, in German")
            << int(Langue::allemand)
            << QStringList{"/srv/a/Eins.goodnotes", "/srv/b/Zwei.goodnotes", "/srv/a/Drei.goodnotes"}
            << QString::fromUtf8("Anzeige im Dateimanager nicht möglich")
            << "Kein Dateimanager konnte diese Dateien anzeigen. Sie liegen in:\n/srv/a\n/srv/b";
    }

    void notShownIsTold()
    {
        QFETCH(int, langue);
        QFETCH(QStringList, files);
        QFETCH(QString, title);
        QFETCH(QString, message);
        auto harness = test::makeHarness();
        AppModel& model = *harness.model;
        model.setLangue(Langue(langue));

        model.revealInFileManager(files);
        QCOMPARE(harness.workspace->revealed, QList<QStringList>{files});
        QVERIFY(!model.alerte());

        harness.workspace->failReveals = true;
        model.revealInFileManager(files);
        QVERIFY(model.alerte());
        QCOMPARE(model.alerte()->genre, GenreDialogue::erreur);
        QCOMPARE(model.alerte()->titre, title);
        QCOMPARE(model.alerte()->message, message);
    }

    // A file is opened through the desktop's launcher; without one the caller hears that
    // nothing opened it, and Qt's own complaint stays off the standard error. First of the
    // tests that run the real workspace, so that Qt looks for a launcher and finds none.
    void systemWorkspaceOpensThroughTheLauncher_data()
    {
        QTest::addColumn<bool>("launcher");
        QTest::newRow("no launcher") << false;
        QTest::newRow("a launcher") << true;
    }

    void systemWorkspaceOpensThroughTheLauncher()
    {
        QFETCH(bool, launcher);
        if (QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the offscreen platform hands no file to the desktop; run under Xvfb");
        if (QFileInfo::exists(QStringLiteral("/.flatpak-info")))
            QSKIP("in a sandbox, files are opened through the desktop portal");
        QTemporaryDir documents;
        QVERIFY(documents.isValid());
        const QString pdf = documents.filePath(QStringLiteral("Cours-fond.pdf"));
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("%PDF-1.4\n") > 0);
        file.close();
        QVERIFY(setLauncher(launcher));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(recordMessage);

        SystemWorkspace workspace;
        const bool opened = workspace.openURL(pdf);
        if (opened)
            QTRY_VERIFY(QFile::exists(marker()));

        qInstallMessageHandler(previous);
        qputenv("PATH", path);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QCOMPARE(opened, launcher);
        if (launcher) {
            QFile arguments(marker());
            QVERIFY(arguments.open(QIODevice::ReadOnly));
            QCOMPARE(arguments.readAll().trimmed(), QUrl::fromLocalFile(pdf).toEncoded());
        }
    }

    // Without a file manager on the bus the folder is opened by the desktop's launcher; without
    // one either, the caller hears of it and Qt's own complaint stays off the standard error.
    void systemWorkspaceFallsBackToTheFolder_data()
    {
        QTest::addColumn<bool>("launcher");
        QTest::newRow("no launcher") << false;
        QTest::newRow("a launcher") << true;
    }

    void systemWorkspaceFallsBackToTheFolder()
    {
        QFETCH(bool, launcher);
        if (launcher && QGuiApplication::platformName() == QLatin1String("offscreen"))
            QSKIP("the offscreen platform hands no URL to the desktop; run under Xvfb");
        QTemporaryDir documents;
        QVERIFY(documents.isValid());
        QVERIFY(setLauncher(launcher));
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(recordMessage);

        int notShown = 0;
        SystemWorkspace workspace;
        workspace.activateFileViewerSelecting({documents.filePath(QStringLiteral("Cours.goodnotes"))},
                                              [&notShown] { ++notShown; });
        if (launcher)
            QTRY_VERIFY(QFile::exists(marker()));
        else
            QTRY_COMPARE(notShown, 1);
        QTest::qWait(50);

        qInstallMessageHandler(previous);
        qputenv("PATH", path);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QCOMPARE(notShown, launcher ? 0 : 1);
        if (launcher) {
            QFile opened(marker());
            QVERIFY(opened.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(opened.readAll()).trimmed(), QUrl::fromLocalFile(documents.path()).toString());
        }
    }
};

QTEST_MAIN(TestWorkspace)

#include "tst_workspace.moc"
