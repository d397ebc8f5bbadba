#pragma once

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace palimor {

// The kind of a dialog, which chooses its icon and colour.
enum class GenreDialogue { information, succes, avertissement, erreur, question };

// One dialog (identified by `id`, new for every message so that each one is presented).
struct AlertMessage {
    QUuid id = QUuid::createUuid();
    GenreDialogue genre = GenreDialogue::information;
    // Already in the interface language (system failures: as the system gives them).
    QString titre;
    QString message;
    // None: one OK button. A text: Cancel and an action button with this title.
    std::optional<QString> libelleAction;
    bool actionDestructive = false;
    // Run by the dialog after it has cleared the request.
    std::function<void()> action;
};

} // namespace palimor
