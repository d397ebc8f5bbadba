/*
 * Digests each entry by streaming its extracted bytes through its own SHA-256 stream. Each result
 * is stored at its index in a list sized beforehand, so the callbacks never resize it.
 */
#include "EntryDigests.h"

#include "palimor/Digest.h"
#include "platform/ZipReader.h"

#include <atomic>

namespace palimor::EntryDigests {

std::optional<QList<GoodNotesArchive::EntryDigest>> of(const ZipReader& reader, const Progress& progress)
{
    QList<GoodNotesArchive::EntryDigest> digests(reader.entries().size());
    // This is atomic because the callback may run on several threads at once, and any failing
    // entry clears it.
    std::atomic<bool> complete{true};
    const bool finished = reader.forEachEntry([&](const ZipReader& in, qsizetype i) {
        const ZipEntry& entry = in.entries()[i];
        Digest::Sha256Stream stream;
        const bool read = in.extract(entry, [&stream](const char* bytes, qsizetype length) {
            stream.update(bytes, length);
            return true;
        });
        if (read)
            digests[i] = GoodNotesArchive::EntryDigest{entry.path, stream.finish()};
        else
            complete = false;
        // With no progress callback, a failed read stops the pass; with one, the callback decides
        // whether to go on.
        return progress ? progress(i, read) : read;
    });
    if (!finished || !complete)
        return std::nullopt;
    return digests;
}

} // namespace palimor::EntryDigests
