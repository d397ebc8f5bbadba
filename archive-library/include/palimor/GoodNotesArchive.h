#pragma once

#include "palimor/GoodNotesDocument.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace palimor {

class PdfDocument;
class ZipReader;
struct ZipEntry;

// Reading .goodnotes documents (ZIP archives). Every call that takes a document path opens
// the archive afresh, read-only, and closes it before returning.
namespace GoodNotesArchive {

inline const QString attachmentPrefix = QStringLiteral("attachments/");
inline const QString thumbnailPath = QStringLiteral("thumbnail.jpg");
inline const QString notesPrefix = QStringLiteral("notes/");
inline const QByteArray pdfMagic = QByteArrayLiteral("%PDF-");

// Far beyond any preview GoodNotes writes (a few hundred KB, about a thousand pixels a side):
// a larger "thumbnail.jpg" is not read, and a picture of more pixels is not decoded, so that a
// crafted document cannot make a file manager's thumbnailer hold gigabytes.
inline constexpr qint64 maximumPreviewBytes = 32 << 20;
inline constexpr qint64 maximumPreviewPixels = 4096 * 4096;
// For the same reason, the background a stored preview is recomposed with is read only up to
// this size, far beyond any real page; replacing a background knows no such limit.
inline constexpr qint64 maximumRecomposedBackgroundBytes = 128 << 20;

struct Analysis {
    QStringList entryPaths;              // every entry, in archive order, duplicates included
    QList<AttachmentInfo> attachments;   // file entries under "attachments/", in archive order

    bool operator==(const Analysis&) const = default;
};

struct EntryDigest {
    QString path;
    QString digest;   // SHA-256 of the uncompressed content, lowercase hexadecimal

    bool operator==(const EntryDigest&) const = default;
};

// Which attachment is the background: the one usable PDF, or a choice among all attachments.
class TargetSelection {
public:
    enum class Kind { unique, choix };

    static TargetSelection unique(const AttachmentInfo& attachment) { return TargetSelection(Kind::unique, {attachment}); }
    static TargetSelection choix(const QList<AttachmentInfo>& attachments) { return TargetSelection(Kind::choix, attachments); }

    Kind kind() const { return m_kind; }
    // The attachment of `unique`.
    const AttachmentInfo& attachment() const { return m_attachments.constFirst(); }
    // The attachments of `choix` (the one attachment of `unique`).
    const QList<AttachmentInfo>& attachments() const { return m_attachments; }

    bool operator==(const TargetSelection&) const = default;

private:
    TargetSelection(Kind kind, QList<AttachmentInfo> attachments) : m_kind(kind), m_attachments(std::move(attachments)) {}
    Kind m_kind;
    QList<AttachmentInfo> m_attachments;
};

// Throws GoodNotesError: fichierIllisible (name of the file), aucunePieceJointe.
Analysis analyze(const QString& url);
// Throws GoodNotesError: aucunePieceJointe, pieceJointeNonPDF, pdfIllisible.
TargetSelection selectTarget(const Analysis& from);
// Content of the first entry at that exact path. Throws GoodNotesError: fichierIllisible,
// verificationEchouee (3) when no entry has the path.
QByteArray data(const QString& at, const QString& in);
// Content of one entry of an open archive; fichierIllisible(archiveName) when it cannot be read.
QByteArray content(const ZipEntry& of, const ZipReader& in, const QString& archiveName);
// Digest of every entry, in archive order. Throws GoodNotesError: fichierIllisible.
QList<EntryDigest> entryDigests(const QString& url);
// Number of file entries under "notes/"; nothing when the archive cannot be opened or has none.
std::optional<int> nombreDePages(const QString& de);
// Content of "thumbnail.jpg"; nothing when it cannot be read or is empty.
std::optional<QByteArray> vignette(const QString& de);
// The first entry at that exact path opened as a PDF, from a private temporary file rather than
// from memory; nothing when there is no such entry, it cannot be read, its first bytes are not
// pdfMagic or it does not open.
std::unique_ptr<PdfDocument> pdfDocument(const QString& at, const QString& in);
// The archive opened for reading. Throws GoodNotesError: fichierIllisible.
std::shared_ptr<ZipReader> open(const QString& url);

} // namespace GoodNotesArchive
} // namespace palimor
