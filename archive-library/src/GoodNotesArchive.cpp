#include "palimor/GoodNotesArchive.h"

#include "palimor/Digest.h"
#include "palimor/GoodNotesError.h"
#include "palimor/PDFGeometry.h"
#include "platform/ZipReader.h"

#include <QFileInfo>

#include <algorithm>
#include <new>

namespace palimor::GoodNotesArchive {

namespace {

// Buffers are reserved from the recorded size, which an archive can state falsely. No entry
// can be larger than its archive unless it is compressed, so beyond the archive's own size
// (or this floor, for small archives) the buffer grows as real content arrives instead.
constexpr quint64 kReserveFloor = 1u << 20;

QString fileName(const QString& url)
{
    return QFileInfo(url).fileName();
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
    if (of.uncompressedSize == 0)
        return QByteArray();
    QByteArray result;
    bool ok = false;
    try {
        const quint64 reserve = std::min(of.uncompressedSize, std::max(in.fileSize(), kReserveFloor));
        result.reserve(static_cast<qsizetype>(reserve));
        ok = in.extract(of, [&result](const char* bytes, qsizetype length) {
            result.append(bytes, length);
            return true;
        });
    } catch (const std::bad_alloc&) {
        ok = false;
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
        QByteArray bytes = content(entry, *reader, name);
        AttachmentInfo info;
        info.path = entry.path;
        info.byteSize = entry.uncompressedSize;
        info.looksLikePDF = bytes.startsWith(pdfMagic);
        if (info.looksLikePDF)
            info.geometry = PDFGeometry::fromData(std::move(bytes));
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
    for (const ZipEntry& entry : reader->entries()) {
        if (entry.path == at)
            return content(entry, *reader, fileName(in));
    }
    throw GoodNotesError::verificationEchouee(
        3, QStringLiteral("l'entrée « ") + entryDisplayName(at) + QStringLiteral(" » est absente"));
}

QList<EntryDigest> entryDigests(const QString& url)
{
    const std::shared_ptr<ZipReader> reader = open(url);
    const QList<ZipEntry>& entries = reader->entries();
    QList<EntryDigest> digests(entries.size());
    const bool ok = reader->forEachEntry([&entries, &digests](const ZipReader& in, qsizetype i) {
        const ZipEntry& entry = entries[i];
        Digest::Sha256Stream stream;
        if (entry.uncompressedSize > 0) {
            const bool read = in.extract(entry, [&stream](const char* bytes, qsizetype length) {
                stream.update(bytes, length);
                return true;
            });
            if (!read)
                return false;
        }
        digests[i] = EntryDigest{entry.path, stream.finish()};
        return true;
    });
    if (!ok)
        throw GoodNotesError::fichierIllisible(fileName(url));
    return digests;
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
        QByteArray bytes = data(thumbnailPath, de);
        if (bytes.isEmpty())
            return std::nullopt;
        return bytes;
    } catch (const GoodNotesError&) {
        return std::nullopt;
    }
}

} // namespace palimor::GoodNotesArchive
