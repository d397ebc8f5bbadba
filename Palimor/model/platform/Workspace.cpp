#include "Workspace.h"

#include "palimor/QuietMessages.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

namespace palimor {

namespace {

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
    // Where no program opens the file, Qt says so on the standard error before answering false;
    // the caller tells the user instead.
    const QuietMessages quiet;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(url));
}

} // namespace palimor
