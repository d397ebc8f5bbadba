/*
 * Builds the errors the archive code throws and turns them into French messages. Each factory sets
 * the kind and fills only the fields that kind's message reads: m_text for a name, path or detail,
 * m_numero for a check number, and m_first and m_second for byte counts. errorDescription formats
 * these fields and shortens entry paths through entryDisplayName. what() caches that text for
 * callers that only know std::exception, and asGoodNotesError folds any caught exception into one
 * of these errors. The grapheme helpers count and cut text by user-visible characters.
 */
#include "palimor/GoodNotesError.h"

#include "palimor/ByteCount.h"
#include "palimor/FileServices.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace palimor {

GoodNotesError GoodNotesError::fichierIllisible(const QString& nom)
{
    GoodNotesError e(Kind::fichierIllisible);
    e.m_text = nom;
    return e;
}

GoodNotesError GoodNotesError::pieceJointeNonPDF(const QString& chemin)
{
    GoodNotesError e(Kind::pieceJointeNonPDF);
    e.m_text = chemin;
    return e;
}

GoodNotesError GoodNotesError::pdfIllisible(const QString& chemin)
{
    GoodNotesError e(Kind::pdfIllisible);
    e.m_text = chemin;
    return e;
}

GoodNotesError GoodNotesError::verificationEchouee(int numero, const QString& detail)
{
    GoodNotesError e(Kind::verificationEchouee);
    e.m_numero = numero;
    e.m_text = detail;
    return e;
}

GoodNotesError GoodNotesError::sauvegardeIncomplete(quint64 attendu, quint64 obtenu)
{
    GoodNotesError e(Kind::sauvegardeIncomplete);
    // m_first is the expected size and m_second the size obtained; the message shows the obtained
    // size first, as "(obtained au lieu de expected)".
    e.m_first = attendu;
    e.m_second = obtenu;
    return e;
}

GoodNotesError GoodNotesError::fichierEnLectureSeule(const QString& nom)
{
    GoodNotesError e(Kind::fichierEnLectureSeule);
    e.m_text = nom;
    return e;
}

GoodNotesError GoodNotesError::espaceDisqueInsuffisant(quint64 requis, quint64 disponible)
{
    GoodNotesError e(Kind::espaceDisqueInsuffisant);
    // m_first is the space required and m_second the space available, and they are shown in that
    // order.
    e.m_first = requis;
    e.m_second = disponible;
    return e;
}

GoodNotesError GoodNotesError::erreurSysteme(const QString& message)
{
    GoodNotesError e(Kind::erreurSysteme);
    e.m_text = message;
    return e;
}

GoodNotesError GoodNotesError::aucunePieceJointe()
{
    return GoodNotesError(Kind::aucunePieceJointe);
}

GoodNotesError GoodNotesError::pdfRemplacementIllisible()
{
    return GoodNotesError(Kind::pdfRemplacementIllisible);
}

QString GoodNotesError::errorDescription() const
{
    switch (m_kind) {
    case Kind::fichierIllisible:
        // The file name is shown as given, whereas the two attachment kinds store a full entry
        // path and shorten it here.
        return QStringLiteral("« ") + m_text + QStringLiteral(" » est illisible ou n'est pas une archive ZIP valide.");
    case Kind::pieceJointeNonPDF:
        return QStringLiteral("La pièce jointe « ") + entryDisplayName(m_text) + QStringLiteral(" » n'est pas un PDF.");
    case Kind::pdfIllisible:
        return QStringLiteral("La pièce jointe « ") + entryDisplayName(m_text) + QStringLiteral(" » est un PDF illisible.");
    case Kind::verificationEchouee:
        return QStringLiteral("Vérification ") + QString::number(m_numero) + QStringLiteral(" : ") + m_text
            + QStringLiteral(" — opération annulée.");
    case Kind::sauvegardeIncomplete:
        return QStringLiteral("La sauvegarde est incomplète (") + formatByteCount(m_second) + QStringLiteral(" au lieu de ")
            + formatByteCount(m_first) + QStringLiteral(") — opération annulée.");
    case Kind::fichierEnLectureSeule:
        return QStringLiteral("« ") + m_text + QStringLiteral(" » est en lecture seule.");
    case Kind::espaceDisqueInsuffisant:
        return QStringLiteral("Espace disque insuffisant : ") + formatByteCount(m_first) + QStringLiteral(" nécessaires, ")
            + formatByteCount(m_second) + QStringLiteral(" disponibles.");
    case Kind::erreurSysteme:
        return m_text;
    case Kind::aucunePieceJointe:
        return QStringLiteral("Aucun PDF de fond dans ce document.");
    case Kind::pdfRemplacementIllisible:
        return QStringLiteral("Le PDF de remplacement est illisible.");
    }
    return QString();
}

const char* GoodNotesError::what() const noexcept
{
    try {
        // The text is kept in m_what so the returned pointer stays valid after the call; the next
        // what() on the same object rewrites it.
        m_what = errorDescription().toStdString();
    } catch (...) {
        // Since what() is noexcept, a failure while building the message falls back to a fixed
        // text instead of propagating.
        return "GoodNotesError";
    }
    return m_what.c_str();
}

bool GoodNotesError::operator==(const GoodNotesError& other) const
{
    // Every field is compared, so two errors of the same kind differ if their texts or numbers
    // differ.
    return m_kind == other.m_kind && m_text == other.m_text && m_numero == other.m_numero
        && m_first == other.m_first && m_second == other.m_second;
}

GoodNotesError asGoodNotesError(const std::exception_ptr& failure)
{
    try {
        // Rethrowing lets the catch clauses sort the failure by type. Errors of this type pass
        // through unchanged, file errors keep their description, other standard exceptions keep
        // their what() text read as local 8-bit, and anything else gets a generic message.
        std::rethrow_exception(failure);
    } catch (const GoodNotesError& error) {
        return error;
    } catch (const FileServices::FileError& error) {
        return GoodNotesError::erreurSysteme(error.description());
    } catch (const std::exception& error) {
        return GoodNotesError::erreurSysteme(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        return GoodNotesError::erreurSysteme(QStringLiteral("L'opération n'a pas pu s'achever."));
    }
}

int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Each step moves past one grapheme, so a letter built from a base plus a combining accent
    // counts as 1.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString leadingGraphemes(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // When the text has fewer graphemes than asked, the whole text is returned.
        if (next == -1)
            break;
        end = next;
    }
    return text.left(end);
}

QString entryDisplayName(const QString& path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // An empty path, or one made only of slashes, is returned unchanged.
    if (parts.isEmpty())
        return path;
    const QString& last = parts.constLast();
    // The threshold is higher than in shortLabel: up to 12 graphemes are shown whole, while 13 or
    // more are cut to 8 plus an ellipsis. For example, a 36-character UUID becomes its first 8
    // characters followed by "…".
    if (graphemeCount(last) < 13)
        return last;
    return leadingGraphemes(last, 8) + QChar(0x2026);
}

} // namespace palimor
