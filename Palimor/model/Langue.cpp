/*
 * Maps each interface language to its stored two-letter code and back, the reverse lookup trying
 * each language of allLangues in turn.
 */
#include "Langue.h"

namespace palimor {

QString langueCode(Langue langue)
{
    switch (langue) {
    case Langue::francais:
        return QStringLiteral("fr");
    case Langue::anglais:
        return QStringLiteral("en");
    case Langue::allemand:
        return QStringLiteral("de");
    case Langue::espagnol:
        return QStringLiteral("es");
    }
    // Reached only for a value outside the four enumerators, which is then stored as French.
    return QStringLiteral("fr");
}

std::optional<Langue> langueFromCode(const QString& code)
{
    for (const Langue langue : allLangues()) {
        if (langueCode(langue) == code)
            return langue;
    }
    return std::nullopt;
}

QList<Langue> allLangues()
{
    return {Langue::francais, Langue::anglais, Langue::allemand, Langue::espagnol};
}

} // namespace palimor
