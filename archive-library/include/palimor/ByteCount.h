#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

namespace palimor {

// A byte count for people, in decimal units ("Zero KB", "1 byte", "532 bytes", "2 KB",
// "1.2 MB", "3.45 GB"), with the decimal separator and unit words of the locale's
// language (French, English, German, Spanish; other languages read as English).
QString formatByteCount(quint64 bytes, const QLocale& locale = QLocale());

} // namespace palimor
