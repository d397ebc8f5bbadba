/*
 * Builds the display text for attachments, processing states, documents and replacement results
 * from the data each one holds. A document's page count and format labels go through its selected
 * attachment: selectedAttachment looks up selectedAttachmentPath among the attachments,
 * currentGeometry takes that attachment's geometry, and if either is missing the label is an em
 * dash. ProcessingState maps its kind to a French label and a symbol name, and an error or failed
 * state shows its stored error's own description. Byte sizes of attachments and documents both go
 * through formatByteCount.
 */
#include "palimor/GoodNotesDocument.h"

#include "palimor/ByteCount.h"
#include "palimor/FileServices.h"

#include <QFileInfo>

namespace palimor {

namespace {
// Shown in place of a page count or format whenever there is no geometry to read them from.
const QString kEmDash = QStringLiteral("\u2014");

QString lastPathComponent(const QString& path)
{
    return QFileInfo(path).fileName();
}
} // namespace

// AttachmentInfo

QString AttachmentInfo::uuid() const
{
    // Empty segments are skipped, so "a/b/" still gives "b"; a path made only of slashes gives an
    // empty string.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.constLast();
}

QString AttachmentInfo::shortLabel() const
{
    const QString name = uuid();
    // Counted in graphemes rather than UTF-16 units, so an accented letter or emoji is never cut
    // in half. A name of up to 8 graphemes is shown whole, and a longer one is cut to 8 plus an
    // ellipsis: "1234567890" gives "12345678…".
    if (graphemeCount(name) < 9)
        return name;
    return leadingGraphemes(name, 8) + QChar(0x2026);
}

QString AttachmentInfo::sizeLabel() const
{
    return formatByteCount(byteSize);
}

// ProcessingState

bool ProcessingState::estTraitable() const
{
    // A document that is ready, or already replaced, can be processed again.
    return m_kind == Kind::pret || m_kind == Kind::reussi;
}

bool ProcessingState::estTerminal() const
{
    return m_kind == Kind::erreur || m_kind == Kind::echoue || m_kind == Kind::reussi;
}

QString ProcessingState::label() const
{
    switch (m_kind) {
    case Kind::erreur:
    case Kind::echoue:
        // With no error stored, the label is empty rather than a generic text.
        return m_error ? m_error->errorDescription() : QString();
    case Kind::enAttente:
        return QStringLiteral("En attente");
    case Kind::analyse:
        return QStringLiteral("Analyse\u2026");
    case Kind::pret:
        return QStringLiteral("Prêt");
    case Kind::choixRequis:
        return QStringLiteral("Choix requis");
    case Kind::traitement:
        return QStringLiteral("Traitement\u2026");
    case Kind::reussi:
        return QStringLiteral("Remplacé");
    }
    // Reached only if m_kind holds a value outside the listed kinds.
    return QString();
}

QString ProcessingState::symbolName() const
{
    switch (m_kind) {
    case Kind::erreur:
    case Kind::echoue:
        return QStringLiteral("exclamationmark.triangle.fill");
    case Kind::enAttente:
        return QStringLiteral("clock");
    case Kind::analyse:
    case Kind::traitement:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case Kind::pret:
        return QStringLiteral("checkmark.circle");
    case Kind::choixRequis:
        return QStringLiteral("questionmark.circle");
    case Kind::reussi:
        return QStringLiteral("checkmark.circle.fill");
    }
    return QString();
}

// GoodNotesDocument

GoodNotesDocument::GoodNotesDocument(const QString& url)
    : id(QUuid::createUuid()), url(url)
{
    // If the attributes cannot be read, byteSize keeps its default.
    if (const auto attributes = FileServices::attributesOfItem(url))
        byteSize = attributes->size;
}

QString GoodNotesDocument::nom() const
{
    // Only the last extension goes: "a.b.goodnotes" gives "a.b".
    const QString name = lastPathComponent(url);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Requiring dot > 0 keeps a name such as ".goodnotes" whole instead of returning an empty
    // name; a name without any dot is returned unchanged.
    return dot > 0 ? name.left(dot) : name;
}

std::optional<AttachmentInfo> GoodNotesDocument::selectedAttachment() const
{
    if (!selectedAttachmentPath)
        return std::nullopt;
    for (const AttachmentInfo& attachment : attachments) {
        // The first attachment with a matching path wins. A selected path that is no longer in the
        // list gives nullopt, just as having no selection does.
        if (attachment.path == *selectedAttachmentPath)
            return attachment;
    }
    return std::nullopt;
}

std::optional<PDFGeometry> GoodNotesDocument::currentGeometry() const
{
    const auto attachment = selectedAttachment();
    return attachment ? attachment->geometry : std::nullopt;
}

QString GoodNotesDocument::sizeLabel() const
{
    return formatByteCount(byteSize);
}

QString GoodNotesDocument::pageCountLabel() const
{
    const auto geometry = currentGeometry();
    // The em dash covers both having no selected attachment and an attachment without geometry.
    return geometry ? QString::number(geometry->pageCount) : kEmDash;
}

QString GoodNotesDocument::formatLabel() const
{
    const auto geometry = currentGeometry();
    return geometry ? geometry->formatLabel() : kEmDash;
}

// ReplacementResult

QString ReplacementResult::nom() const
{
    return lastPathComponent(documentURL);
}

std::optional<QString> ReplacementResult::sauvegardeNom() const
{
    if (!estSucces())
        return std::nullopt;
    // outcome.sauvegarde() is read only for a successful result.
    return lastPathComponent(outcome.sauvegarde());
}

std::optional<QString> ReplacementResult::messageErreur() const
{
    // A failure that carries no stored error also gives nullopt.
    if (estSucces() || !outcome.error())
        return std::nullopt;
    return outcome.error()->errorDescription();
}

} // namespace palimor
