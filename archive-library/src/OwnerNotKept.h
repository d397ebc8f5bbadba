#pragma once

#include "palimor/GoodNotesError.h"

#include <QFileInfo>
#include <QString>

namespace palimor {

// A document, a backup or a document put back that could not keep the document's owner and group
// would change hands, and its access list give the owner's rights to whoever made it: refused, with
// one text wherever it happens.
inline GoodNotesError ownerNotKept(const QString& url)
{
    return GoodNotesError::erreurSysteme(
        QStringLiteral("« ") + QFileInfo(url).fileName()
        + QStringLiteral(" » appartient à un autre utilisateur ou à un groupe dont vous n'êtes pas membre : "
                         "le remplacer lui ferait changer de propriétaire ; rien n'a été modifié — "
                         "opération annulée."));
}

} // namespace palimor
