#pragma once

#include "palimor/BackupInfo.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace palimor {

// A request to show a document's backups (identified by `id`).
struct RestoreRequest {
    // The document's id.
    QUuid id;
    QString documentURL;
    // Never empty, in the order the backup listing gives them.
    QList<BackupInfo> sauvegardes;
};

} // namespace palimor
