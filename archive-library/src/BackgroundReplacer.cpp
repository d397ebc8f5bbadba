#include "palimor/BackgroundReplacer.h"

#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"
#include "palimor/GoodNotesError.h"
#include "platform/ZipReader.h"
#include "platform/ZipWriter.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <ctime>

namespace palimor::BackgroundReplacer {

namespace {

// Entries whose stored bytes are copied as they are: deflated files other than the target.
// Their content is read back with its CRC first, so the copy holds exactly what the check
// saw, without deflating it again, the costly half of a rebuild.
bool copiedAsStored(const ZipEntry& entry, const QString& replacing)
{
    return entry.path != replacing && entry.type == ZipEntryType::file && entry.uncompressedSize > 0
        && entry.compressionMethod == ZIP_CM_DEFLATE;
}

bool copiedEntriesReadBack(const ZipReader& reader, const QString& replacing)
{
    return reader.forEachEntry([&replacing](const ZipReader& in, qsizetype i) {
        const ZipEntry& entry = in.entries()[i];
        return !copiedAsStored(entry, replacing) || in.extract(entry, [](const char*, qsizetype) { return true; });
    });
}

} // namespace

void rebuild(const QString& source, const QString& replacing, const QByteArray& with, const QString& into)
{
    const QString sourceName = QFileInfo(source).fileName();
    const std::shared_ptr<ZipReader> reader = GoodNotesArchive::open(source);
    const QList<ZipEntry>& entries = reader->entries();

    if (FileServices::fileExists(into))
        QFile::remove(into);

    QString description;
    const std::unique_ptr<ZipWriter> writer = ZipWriter::create(into, &description);
    if (!writer)
        throw GoodNotesError::erreurSysteme(QStringLiteral("Impossible de créer l'archive temporaire : ") + description);

    // The new content compresses while the source is read back.
    std::unique_ptr<ZipWriter::Content> replacement = ZipWriter::deflating(with);
    if (!copiedEntriesReadBack(*reader, replacing))
        throw GoodNotesError::fichierIllisible(sourceName);

    const std::time_t now = std::time(nullptr);
    // The recorded date and time fields go over as they are; the time read through this
    // machine's time zone only stands in where the directory cannot be read apart from libzip.
    const std::optional<QList<DosTimestamp>> timestamps = reader->dosTimestamps();
    bool targetMet = false;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        std::unique_ptr<ZipWriter::Content> content;
        if (entry.path == replacing) {
            // Paths may repeat: any later entry of that path deflates the same bytes itself.
            content = replacement ? std::move(replacement) : ZipWriter::bytes(with);
            targetMet = true;
        } else if (entry.uncompressedSize == 0) {
            // A folder has no content; one that still carries bytes (a file named like a
            // folder) keeps them like any other entry.
            content = ZipWriter::bytes(QByteArray());
        } else if (copiedAsStored(entry, replacing)) {
            content = ZipWriter::deflatedEntry(*reader, entry);
        } else {
            content = ZipWriter::entryContent(*reader, entry);
        }

        ZipWriter::Entry copy;
        copy.path = entry.path;
        copy.type = entry.type;
        copy.modificationTime = entry.modificationTime.value_or(now);
        if (timestamps)
            copy.dosTimestamp = timestamps->at(i);
        copy.permissions = entry.permissions;
        copy.compression = entry.type == ZipEntryType::file ? ZipWriter::Compression::deflate
                                                            : ZipWriter::Compression::store;
        writer->add(copy, std::move(content));
    }

    if (!writer->close()) {
        switch (writer->failure()) {
        case ZipWriter::Failure::content:
            throw GoodNotesError::fichierIllisible(sourceName);
        case ZipWriter::Failure::entry:
            throw GoodNotesError::erreurSysteme(QStringLiteral("Écriture de « ")
                                                + entryDisplayName(writer->entry(writer->failedEntry()).path)
                                                + QStringLiteral(" » impossible : ") + writer->errorDescription());
        case ZipWriter::Failure::archive:
        case ZipWriter::Failure::none:
            throw GoodNotesError::erreurSysteme(QStringLiteral("Impossible de créer l'archive temporaire : ")
                                                + writer->errorDescription());
        }
    }

    if (!targetMet)
        throw GoodNotesError::verificationEchouee(
            3, QStringLiteral("l'entrée « ") + entryDisplayName(replacing) + QStringLiteral(" » est absente du document"));
}

} // namespace palimor::BackgroundReplacer
