#pragma once

#include <QString>
#include <QUuid>

namespace palimor {

// One warning card above the footer of the main window (identified by `id`, new each time
// the warnings are computed).
struct Avertissement {
    QUuid id = QUuid::createUuid();
    QString texte;
    // Must be confirmed before a run starts.
    bool critique = false;
};

} // namespace palimor
