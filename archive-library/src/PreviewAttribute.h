#pragma once

// The name of the extended attribute that carries a document's preview reference. Backups and
// restores leave that attribute alone by name, and the reference's own code reads and writes it:
// both lean on this header, and neither on the other.

#include <QString>

namespace palimor {

// Linux keeps user attributes in the "user." namespace; the rest is the bundle identifier.
inline QString previewAttributeName()
{
    return QStringLiteral("user." PALIMOR_BUNDLE_ID ".apercu");
}

} // namespace palimor
