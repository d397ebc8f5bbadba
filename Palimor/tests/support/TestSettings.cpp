/*
 * Redirects user settings and standard paths to a private temporary folder, and clears the
 * application's settings.
 */
#include "TestSettings.h"

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace palimor::test {

void useTemporarySettings()
{
    // Static, so the folder lasts as long as the process.
    static QTemporaryDir folder;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
}

void clearSettings()
{
    QSettings settings(QStringLiteral("Tarnwick"), QStringLiteral("Palimor"));
    settings.clear();
    settings.sync();
}

} // namespace palimor::test
