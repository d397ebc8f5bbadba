// Giving a rebuilt document its preview reference during a replacement: the original's own when
// it still describes the preview, else one from the backups, else one built by finding which
// attachment the preview was drawn over.

#include "palimor/ApercuFinder.h"

#include "palimor/BackupManager.h"
#include "palimor/Digest.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/PdfDocument.h"
#include "EncodedImages.h"
#include "EntryFiles.h"
#include "PreviewCommon.h"
#include "PreviewPages.h"
#include "platform/ZipReader.h"

#include <memory>

namespace palimor::ApercuFinder {

namespace {

// Paths of the file entries under "attachments/", in central-directory order.
QStringList attachmentFilePaths(const ZipReader& reader)
{
    QStringList paths;
    for (const ZipEntry& entry : reader.entries()) {
        if (entry.type == ZipEntryType::file && entry.path.startsWith(GoodNotesArchive::attachmentPrefix))
            paths.append(entry.path);
    }
    return paths;
}

// The PDF at the first entry of that path: only its first bytes are read to tell, and a PDF is
// opened from a file of its own, never held in memory (a background may be hundreds of
// megabytes, and a crafted one inflate to gigabytes). Nothing for anything else.
std::unique_ptr<PdfDocument> pdfAt(const QString& path, const ZipReader& reader)
{
    for (const ZipEntry& entry : reader.entries()) {
        if (entry.path == path)
            return EntryFiles::pdf(entry, reader);
    }
    return nullptr;
}

} // namespace

void preparer(const QString& rebuilt, const QString& depuis, const QString& fond)
{
    orNothing<bool>([&] {
        std::optional<Reference> reference = validReference(depuis);
        if (!reference)
            reference = referenceFromBackups(depuis, fond);
        if (!reference)
            return false;
        const std::optional<QByteArray> encoded = encodeReference(*reference);
        return encoded && writeAttribute(rebuilt, *encoded);
    });
}

std::optional<Reference> referenceFromBackups(const QString& original, const QString& fond)
{
    return orNothing<std::optional<Reference>>([&]() -> std::optional<Reference> {
        const std::optional<QByteArray> preview = thumbnail(original);
        if (!preview)
            return std::nullopt;
        const QString digest = Digest::sha256(*preview);

        // The oldest backup that still holds the current preview: its background is the one the
        // preview shows.
        QString source = original;
        for (const BackupInfo& backup : BackupManager::existingBackups(original)) {
            const std::optional<QByteArray> backupPreview = thumbnail(backup.url);
            if (backupPreview && Digest::sha256(*backupPreview) == digest) {
                source = backup.url;
                break;
            }
        }

        if (std::optional<Reference> reference = validReference(source))
            return reference;
        return buildReference(source, fond);
    });
}

std::optional<Reference> buildReference(const QString& source, const QString& fond)
{
    return orNothing<std::optional<Reference>>([&]() -> std::optional<Reference> {
        const std::optional<QByteArray> previewBytes = thumbnail(source);
        if (!previewBytes)
            return std::nullopt;
        const QImage preview = decodeImage(*previewBytes);
        if (preview.isNull())
            return std::nullopt;
        const int width = preview.width();
        const int height = preview.height();

        const std::unique_ptr<ZipReader> reader = ZipReader::open(source);
        if (!reader)
            return std::nullopt;
        const QStringList attachments = attachmentFilePaths(*reader);
        QStringList candidates;
        if (attachments.contains(fond))
            candidates.append(fond);
        for (const QString& path : attachments) {
            if (!candidates.contains(path))
                candidates.append(path);
        }

        const std::optional<QByteArray> previewPixels = pixelBytes(preview, width, height);
        if (!previewPixels)
            return std::nullopt;

        for (const QString& candidate : std::as_const(candidates)) {
            // Opened once for both questions.
            const std::unique_ptr<PdfDocument> document = pdfAt(candidate, *reader);
            if (!firstPageAspectMatches(document.get(), width, height))
                continue;
            const QImage rendering = renderFirstPageOf(document.get(), width, height);
            if (rendering.isNull())
                continue;
            const std::optional<QByteArray> renderingPixels = pixelBytes(rendering, width, height);
            if (!renderingPixels || !backgroundMatchesThumbnail(*renderingPixels, *previewPixels))
                continue;
            std::optional<QByteArray> png = pngData(rendering);
            if (!png)
                continue;
            Reference reference;
            reference.version = 1;
            reference.vignette = Digest::sha256(*previewBytes);
            reference.fond = candidate;
            reference.rendu = std::move(*png);
            return reference;
        }
        return std::nullopt;
    });
}

} // namespace palimor::ApercuFinder
