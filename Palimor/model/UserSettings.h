#pragma once

#include <QSettings>

namespace palimor {

// The user's settings of the application (interface language, update checks), under the same
// names whether or not the process has named itself.
inline QSettings userSettings()
{
    return QSettings(QStringLiteral("Tarnwick"), QStringLiteral("Palimor"));
}

} // namespace palimor
