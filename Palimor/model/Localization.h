#pragma once

#include "Langue.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace palimor {

// Text key → its four texts in Langue order (French, English, German, Spanish).
using LocalizationTable = QHash<QString, QStringList>;

// The application's text table, built on first use (safely from any thread) and never
// changed afterwards.
const LocalizationTable& localizationTable();

// The text of a key in a language; the French text when the entry lacks that language;
// the key itself when the table does not know it.
QString localized(const QString& key, Langue langue);

// Fills a printf-style format text. Understands "%@" (any argument as text), "%d", "%i",
// "%ld", "%lld", "%u" (integers in plain decimal), "%f" with an optional precision such as
// "%.1f", "%%", and the positional forms "%1$@", "%2$d", … which pick an argument by its
// number, so a translation may name the arguments in another order. A placeholder without a
// matching argument is left as it stands.
QString formatText(const QString& format, const QVariantList& arguments);

// A French text as French typography writes it: a no-break space, not an ordinary one, after
// « and before » : ; ! ?, so that a line never starts or ends on the sign alone.
QString withFrenchSpacing(QString text);

} // namespace palimor
