#include "palimor/GoodNotesArchive.h"

#include "palimor/GoodNotesError.h"
#include "palimor/PDFGeometry.h"
#include "palimor/PdfDocument.h"
#include "EntryDigests.h"
#include "EntryFiles.h"
#include "platform/ZipReader.h"

#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <new>

namespace palimor::GoodNotesArchive {

namespace {

// Up to this size (or the archive's own) a recorded size is taken as it is even where the
// compression method gives no bound; beyond it, the entry is inflated once before anything
// is reserved for it.
constexpr quint64 kTrustedSize = 1u << 20;

QString fileName(const QString& url)
{
    return QFileInfo(url).fileName();
}

// The first entry at exactly that path, in archive order.
const ZipEntry* firstEntry(const ZipReader& reader, const QString& path)
{
    for (const ZipEntry& entry : reader.entries()) {
        if (entry.path == path)
            return &entry;
    }
    return nullptr;
}

// Whether the entry inflates to exactly its recorded size with the right CRC, found without
// keeping any of it. Only for methods that do not bound what their bytes inflate to.
bool inflatesToItsRecordedSize(const ZipEntry& entry, const ZipReader& in)
{
    return in.extract(entry, [](const char*, qsizetype) { return true; });
}

} // namespace

std::shared_ptr<ZipReader> open(const QString& url)
{
    std::shared_ptr<ZipReader> reader = ZipReader::open(url);
    if (!reader)
        throw GoodNotesError::fichierIllisible(fileName(url));
    return reader;
}

QByteArray content(const ZipEntry& of, const ZipReader& in, const QString& archiveName)
{
    // An entry recorded as empty is read all the same: stored bytes that inflate to anything,
    // or a CRC other than that of nothing, make it unreadable like any other lie.
    if (of.uncompressedSize == 0) {
        if (!in.extract(of, [](const char*, qsizetype) { return true; }))
            throw GoodNotesError::fichierIllisible(archiveName);
        return QByteArray();
    }
    // One buffer of the recorded size, filled in place: the content is never held twice, not
    // even for a moment while a buffer grows. The recorded size is trusted only as far as the
    // stored bytes could inflate; extraction still checks that it is the true length.
    const std::optional<quint64> largest = in.largestPossibleSize(of);
    bool ok = of.uncompressedSize <= quint64(std::numeric_limits<qsizetype>::max())
        && (largest ? of.uncompressedSize <= *largest
                    : of.uncompressedSize <= std::max(in.fileSize(), kTrustedSize) || inflatesToItsRecordedSize(of, in));
    QByteArray result;
    if (ok) {
        try {
            result = ZipReader::bufferToFill(static_cast<qsizetype>(of.uncompressedSize));
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (ok) {
        const std::unique_ptr<ZipReader::EntryStream> stream = in.openEntry(of);
        qsizetype filled = 0;
        qsizetype populated = 0;
        ok = stream != nullptr;
        while (ok && filled < result.size()) {
            // Memory is committed as the bytes arrive, never on the recorded size alone.
            if (filled >= populated)
                populated = ZipReader::populateAhead(result, filled);
            const qint64 n = stream->read(result.data() + filled, std::min<qint64>(ZipReader::chunkSize, result.size() - filled));
            ok = n > 0;
            filled += qsizetype(std::max<qint64>(n, 0));
        }
        // The end of the stream is where the CRC is checked.
        char beyond;
        ok = ok && stream->read(&beyond, 1) == 0;
    }
    if (!ok)
        throw GoodNotesError::fichierIllisible(archiveName);
    return result;
}

Analysis analyze(const QString& url)
{
    const QString name = fileName(url);
    const std::shared_ptr<ZipReader> reader = open(url);

    Analysis analysis;
    analysis.entryPaths.reserve(reader->entries().size());
    for (const ZipEntry& entry : reader->entries()) {
        analysis.entryPaths.append(entry.path);
        if (entry.type != ZipEntryType::file || !entry.path.startsWith(attachmentPrefix))
            continue;
        AttachmentInfo info;
        info.path = entry.path;
        info.byteSize = entry.uncompressedSize;
        // Its first bytes say whether it looks like a PDF; a PDF is then read whole into a file of
        // its own, anything else read on to its end and dropped, and neither is held in memory:
        // a few megabytes of archive may inflate to gigabytes, and the documents of a batch are
        // analysed side by side. Either way its length and CRC are checked to the last byte.
        std::unique_ptr<ZipReader::EntryStream> stream = reader->openEntry(entry);
        const std::optional<QByteArray> head = stream ? EntryFiles::head(*stream, pdfMagic.size()) : std::nullopt;
        if (!head)
            throw GoodNotesError::fichierIllisible(name);
        info.looksLikePDF = head->startsWith(pdfMagic);
        if (info.looksLikePDF) {
            stream.reset();
            const EntryFiles::OpenedPdf opened = EntryFiles::openPdf(entry, *reader);
            // The temporary folder failing says nothing of the document.
            if (opened.notStaged)
                throw EntryFiles::stagingError(*opened.notStaged);
            if (!opened.readable)
                throw GoodNotesError::fichierIllisible(name);
            info.geometry = PDFGeometry::fromDocument(opened.document.get());
        } else if (!EntryFiles::readThrough(*stream)) {
            throw GoodNotesError::fichierIllisible(name);
        }
        analysis.attachments.append(info);
    }
    if (analysis.attachments.isEmpty())
        throw GoodNotesError::aucunePieceJointe();
    return analysis;
}

TargetSelection selectTarget(const Analysis& from)
{
    const QList<AttachmentInfo>& attachments = from.attachments;
    if (attachments.isEmpty())
        throw GoodNotesError::aucunePieceJointe();
    if (attachments.size() > 1)
        return TargetSelection::choix(attachments);
    const AttachmentInfo& only = attachments.constFirst();
    if (!only.looksLikePDF)
        throw GoodNotesError::pieceJointeNonPDF(only.path);
    if (!only.geometry)
        throw GoodNotesError::pdfIllisible(only.path);
    return TargetSelection::unique(only);
}

QByteArray data(const QString& at, const QString& in)
{
    const std::shared_ptr<ZipReader> reader = open(in);
    if (const ZipEntry* entry = firstEntry(*reader, at))
        return content(*entry, *reader, fileName(in));
    throw GoodNotesError::verificationEchouee(
        3, QStringLiteral("l'entrée « ") + entryDisplayName(at) + QStringLiteral(" » est absente"));
}

QList<EntryDigest> entryDigests(const QString& url)
{
    std::optional<QList<EntryDigest>> digests = EntryDigests::of(*open(url));
    if (!digests)
        throw GoodNotesError::fichierIllisible(fileName(url));
    return std::move(*digests);
}

std::optional<int> nombreDePages(const QString& de)
{
    const std::unique_ptr<ZipReader> reader = ZipReader::open(de);
    if (!reader)
        return std::nullopt;
    const auto count = std::count_if(reader->entries().cbegin(), reader->entries().cend(), [](const ZipEntry& entry) {
        return entry.type == ZipEntryType::file && entry.path.startsWith(notesPrefix);
    });
    if (count == 0)
        return std::nullopt;
    return static_cast<int>(count);
}

std::optional<QByteArray> vignette(const QString& de)
{
    try {
        const std::unique_ptr<ZipReader> reader = ZipReader::open(de);
        const ZipEntry* entry = reader ? firstEntry(*reader, thumbnailPath) : nullptr;
        // A preview larger than any real one is not read at all.
        if (!entry || entry->uncompressedSize > quint64(maximumPreviewBytes))
            return std::nullopt;
        QByteArray bytes = content(*entry, *reader, fileName(de));
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes;
    } catch (const GoodNotesError&) {
        return std::nullopt;
    }
}

std::unique_ptr<PdfDocument> pdfDocument(const QString& at, const QString& in)
{
    const std::unique_ptr<ZipReader> reader = ZipReader::open(in);
    const ZipEntry* entry = reader ? firstEntry(*reader, at) : nullptr;
    return entry ? EntryFiles::pdf(*entry, *reader) : nullptr;
}

} // namespace palimor::GoodNotesArchive
