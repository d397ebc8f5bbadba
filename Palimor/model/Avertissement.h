#pragma once

#include <QString>
#include <QUuid>

namespace palimor {

// One warning card above the footer of the main window. `id` names the kind of warning, not
// its wording: a warning whose count changes (one file fewer in a run) keeps its id, so the
// card that shows it is updated where it stands.
struct Avertissement {
    QUuid id;
    QString texte;
    // Must be confirmed before a run starts.
    bool critique = false;

    // The id of one kind of warning ("warn.dim", or "warn.pages/5" for documents of 5 pages).
    static QUuid idOf(const QString& kind)
    {
        static const QUuid space = QUuid::fromString(QStringLiteral("{6f1c2d9e-5b7a-4c3e-9a1d-2e8f4b6c7d10}"));
        return QUuid::createUuidV5(space, kind);
    }
};

} // namespace palimor
