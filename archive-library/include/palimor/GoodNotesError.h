#pragma once

#include <QString>
#include <QtGlobal>

#include <exception>
#include <string>

namespace palimor {

// The one error type of all document work. A value: thrown by value, copied, compared.
class GoodNotesError : public std::exception {
public:
    enum class Kind {
        fichierIllisible,
        pieceJointeNonPDF,
        pdfIllisible,
        verificationEchouee,
        sauvegardeIncomplete,
        fichierEnLectureSeule,
        espaceDisqueInsuffisant,
        erreurSysteme,
        aucunePieceJointe,
        pdfRemplacementIllisible,
    };

    static GoodNotesError fichierIllisible(const QString& nom);
    static GoodNotesError pieceJointeNonPDF(const QString& chemin);
    static GoodNotesError pdfIllisible(const QString& chemin);
    static GoodNotesError verificationEchouee(int numero, const QString& detail);
    static GoodNotesError sauvegardeIncomplete(quint64 attendu, quint64 obtenu);
    static GoodNotesError fichierEnLectureSeule(const QString& nom);
    static GoodNotesError espaceDisqueInsuffisant(quint64 requis, quint64 disponible);
    static GoodNotesError erreurSysteme(const QString& message);
    static GoodNotesError aucunePieceJointe();
    static GoodNotesError pdfRemplacementIllisible();

    Kind kind() const { return m_kind; }

    // Payloads; each is meaningful only for the cases that carry it.
    QString nom() const { return m_text; }        // fichierIllisible, fichierEnLectureSeule
    QString chemin() const { return m_text; }     // pieceJointeNonPDF, pdfIllisible
    QString detail() const { return m_text; }     // verificationEchouee
    QString message() const { return m_text; }    // erreurSysteme
    int numero() const { return m_numero; }       // verificationEchouee
    quint64 attendu() const { return m_first; }   // sauvegardeIncomplete
    quint64 obtenu() const { return m_second; }   // sauvegardeIncomplete
    quint64 requis() const { return m_first; }    // espaceDisqueInsuffisant
    quint64 disponible() const { return m_second; } // espaceDisqueInsuffisant

    // The French description shown to users of the library.
    QString errorDescription() const;

    const char* what() const noexcept override;

    bool operator==(const GoodNotesError& other) const;

private:
    explicit GoodNotesError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    QString m_text;
    int m_numero = 0;
    quint64 m_first = 0;
    quint64 m_second = 0;
    mutable std::string m_what;
};

// Any failure as a document error: document errors as they are, file-system errors and other
// exceptions as a system error with their own text.
GoodNotesError asGoodNotesError(const std::exception_ptr& failure);

// Short form of an archive entry path for messages: the last non-empty component,
// whole up to 12 characters, else its first 8 characters and "…".
QString entryDisplayName(const QString& path);

// The first `count` user-perceived characters of a text, and how many it has.
QString leadingGraphemes(const QString& text, int count);
int graphemeCount(const QString& text);

} // namespace palimor
