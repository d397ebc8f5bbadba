#pragma once

#include "palimor/GoodNotesDocument.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace palimor {

// A request to choose the background attachment of one document (identified by `id`).
struct AttachmentChoice {
    // The document's id.
    QUuid id;
    // The document's file name without its extension.
    QString nom;
    QString url;
    // The document's attachments in archive order, as they were when the request was made.
    QList<AttachmentInfo> attachments;
};

} // namespace palimor
