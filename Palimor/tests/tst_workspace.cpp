// Showing files in the file manager: through the desktop's file manager, else their folders,
// and when nothing can show them the user is told where they are, in the interface language,
// with nothing written to the standard error.

#include "AppModel.h"
#include "Localization.h"
#include "ModelHarness.h"
#include "TestSettings.h"
#include "platform/Workspace.h"

#include <QFile>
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
        QTemporaryDir bin;
        QTemporaryDir documents;
        QVERIFY(bin.isValid() && documents.isValid());
        const QString marker = bin.filePath(QStringLiteral("opened"));
        if (launcher) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + QFile::encodeName(marker) + ".part\"\n/bin/mv \""
                         + QFile::encodeName(marker) + ".part\" \"" + QFile::encodeName(marker) + "\"\n");
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin.path()));
        messages.clear();
        const QtMessageHandler previous = qInstallMessageHandler(recordMessage);

        int notShown = 0;
        SystemWorkspace workspace;
        workspace.activateFileViewerSelecting({documents.filePath(QStringLiteral("Cours.goodnotes"))},
                                              [&notShown] { ++notShown; });
        if (launcher)
            QTRY_VERIFY(QFile::exists(marker));
        else
            QTRY_COMPARE(notShown, 1);
        QTest::qWait(50);

        qInstallMessageHandler(previous);
        qputenv("PATH", path);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join(QLatin1Char('\n'))));
        QCOMPARE(notShown, launcher ? 0 : 1);
        if (launcher) {
            QFile opened(marker);
            QVERIFY(opened.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(opened.readAll()).trimmed(), QUrl::fromLocalFile(documents.path()).toString());
        }
    }
};

QTEST_MAIN(TestWorkspace)

#include "tst_workspace.moc"
