#include "Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>
#include <thread>

namespace palimor {

namespace {

// The handler in place before Qt was asked to open a file; null until the first time.
std::atomic<QtMessageHandler> outerHandler{nullptr};

// Qt says on the standard error that it found no program to open a file with, or could not
// start the one it found, and answers false: the caller tells the user, who never reads the
// standard error. Every other message goes on where it always goes.
void withoutLauncherComplaints(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg
        && (message.startsWith(QLatin1String("Unable to detect a launcher for "))
            || message.startsWith(QLatin1String("Launch failed ("))))
        return;
    QtMessageHandler outer;
    // Another thread's message may come in before the outer handler is known: it is only
    // known once this one is installed.
    while (!(outer = outerHandler.load()))
        std::this_thread::yield();
    outer(type, context, message);
}

// Opens the files' folders; false when they could not all be handed to a program. Qt opens
// folders through the desktop's "xdg-open" and, without it, only complains on the standard
// error: without it nothing is asked of Qt.
bool openFolders(const QStringList& paths)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        return false;
    QStringList folders;
    for (const QString& path : paths) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
    }
    bool opened = true;
    for (const QString& folder : folders)
        opened = QDesktopServices::openUrl(QUrl::fromLocalFile(folder)) && opened;
    return opened;
}

} // namespace

void SystemWorkspace::activateFileViewerSelecting(const QStringList& urls, const std::function<void()>& notShown)
{
    if (urls.isEmpty())
        return;
    const auto fallBack = [paths = urls, notShown] {
        if (!openFolders(paths) && notShown)
            notShown();
    };
    QStringList uris;
    for (const QString& path : urls)
        uris << QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    // Asynchronous: a slow or absent file manager must not hold the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, fallBack] {
        if (watcher->isError())
            fallBack();
        watcher->deleteLater();
    });
}

bool SystemWorkspace::openURL(const QString& url)
{
    const QtMessageHandler outer = qInstallMessageHandler(withoutLauncherComplaints);
    outerHandler.store(outer);
    const bool opened = QDesktopServices::openUrl(QUrl::fromLocalFile(url));
    qInstallMessageHandler(outer);
    return opened;
}

} // namespace palimor
