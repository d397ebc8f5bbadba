/*
 * Value types that describe one .goodnotes document as it moves through a work list and what
 * becomes of replacing its background. A document record holds its attachments, the path of the
 * chosen one and its current ProcessingState. That state carries a GoodNotesError only in its two
 * failure kinds. A replacement yields a ReplacementResult whose Outcome holds either the backup's
 * name or the error, never both.
 */
#pragma once

#include "palimor/GoodNotesError.h"
#include "palimor/PDFGeometry.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace palimor {

// One file entry under "attachments/" of a document.
struct AttachmentInfo {
    QString path;
    quint64 byteSize = 0;
    // isPDF goes by geometry alone, so an entry flagged as looking like a PDF still does not count
    // as one while its geometry is absent.
    bool looksLikePDF = false;
    std::optional<PDFGeometry> geometry;

    bool isPDF() const { return geometry.has_value(); }
    // The id is the archive path itself, so two entries stored at the same path share one id.
    QString id() const { return path; }
    // Last non-empty "/" component of the path; empty when there is none.
    QString uuid() const;
    // uuid whole below 9 characters, else its first 8 and "…".
    QString shortLabel() const;
    QString sizeLabel() const;

    // Defaulted equality compares all four fields, geometry included through PDFGeometry's own
    // comparison.
    bool operator==(const AttachmentInfo&) const = default;
};

// Where a document stands in the work list.
class ProcessingState {
public:
    enum class Kind { erreur, echoue, enAttente, analyse, pret, choixRequis, traitement, reussi };

    static ProcessingState erreur(const GoodNotesError& error) { return ProcessingState(Kind::erreur, error); }
    static ProcessingState echoue(const GoodNotesError& error) { return ProcessingState(Kind::echoue, error); }
    static ProcessingState enAttente() { return ProcessingState(Kind::enAttente); }
    static ProcessingState analyse() { return ProcessingState(Kind::analyse); }
    static ProcessingState pret() { return ProcessingState(Kind::pret); }
    static ProcessingState choixRequis() { return ProcessingState(Kind::choixRequis); }
    static ProcessingState traitement() { return ProcessingState(Kind::traitement); }
    static ProcessingState reussi() { return ProcessingState(Kind::reussi); }

    Kind kind() const { return m_kind; }
    // The error of erreur and echoue; nothing for the other states.
    const std::optional<GoodNotesError>& error() const { return m_error; }

    bool estTraitable() const;
    bool estTerminal() const;
    QString label() const;
    QString symbolName() const;

    bool operator==(const ProcessingState& other) const = default;

private:
    // Only the erreur and echoue factories pass an error; every other kind leaves it empty, which
    // is what error() reports.
    explicit ProcessingState(Kind kind, std::optional<GoodNotesError> error = std::nullopt)
        : m_kind(kind), m_error(std::move(error)) {}

    Kind m_kind;
    std::optional<GoodNotesError> m_error;
};

// One .goodnotes document of the work list. Matched by id, never compared whole.
struct GoodNotesDocument {
    // Reads the file's size once (0 when it cannot be read); never fails.
    explicit GoodNotesDocument(const QString& url);

    QUuid id;
    QString url;
    quint64 byteSize = 0;
    ProcessingState state = ProcessingState::enAttente();
    QStringList entryPaths;
    QList<AttachmentInfo> attachments;
    std::optional<QString> selectedAttachmentPath;
    std::optional<QString> backupURL;

    QString nom() const;
    std::optional<AttachmentInfo> selectedAttachment() const;
    std::optional<PDFGeometry> currentGeometry() const;
    QString sizeLabel() const;
    QString pageCountLabel() const;
    QString formatLabel() const;
};

// Outcome of one replacement.
class ReplacementResult {
public:
    class Outcome {
    public:
        enum class Kind { succes, echec };
        // A success keeps the backup text and no error; a failure keeps the error and an empty
        // backup text, so sauvegarde() is meaningful only for succes.
        static Outcome succes(const QString& sauvegarde) { return Outcome(Kind::succes, sauvegarde, std::nullopt); }
        static Outcome echec(const GoodNotesError& error) { return Outcome(Kind::echec, QString(), error); }

        Kind kind() const { return m_kind; }
        QString sauvegarde() const { return m_sauvegarde; }
        const std::optional<GoodNotesError>& error() const { return m_error; }

        bool operator==(const Outcome&) const = default;

    private:
        Outcome(Kind kind, QString sauvegarde, std::optional<GoodNotesError> error)
            : m_kind(kind), m_sauvegarde(std::move(sauvegarde)), m_error(std::move(error)) {}
        Kind m_kind;
        QString m_sauvegarde;
        std::optional<GoodNotesError> m_error;
    };

    ReplacementResult(const QUuid& documentID, const QString& documentURL, const Outcome& outcome)
        : id(documentID), documentURL(documentURL), outcome(outcome) {}

    QUuid id;
    QString documentURL;
    Outcome outcome;

    QString nom() const;
    // Success is read from the outcome's kind alone, not from whether an error or backup text is
    // present.
    bool estSucces() const { return outcome.kind() == Outcome::Kind::succes; }
    std::optional<QString> sauvegardeNom() const;
    std::optional<QString> messageErreur() const;
};

} // namespace palimor
