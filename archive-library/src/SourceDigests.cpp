/*
 * Holds at most one set of entry digests behind a mutex: keep replaces or clears it, and take
 * empties it under the lock, then checks the file without holding it. A take for another url still
 * throws the kept set away.
 */
#include "SourceDigests.h"

#include "palimor/Digest.h"
#include "platform/ZipReader.h"

#include <QFile>

#include <mutex>

namespace palimor::SourceDigests {

namespace {

// Nanosecond times catch a rewrite that keeps the size and falls within the same second.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static Identity of(const struct stat& status)
    {
        return Identity{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    }
    bool operator==(const Identity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec
            && changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

struct Kept {
    QString url;
    Identity identity;
    QList<GoodNotesArchive::EntryDigest> digests;
};

std::mutex& guard()
{
    static std::mutex mutex;
    return mutex;
}

// Shared by all threads; touched only while guard() is held.
std::optional<Kept>& kept()
{
    static std::optional<Kept> value;
    return value;
}

} // namespace

std::optional<QString> digestOf(const ZipEntry& entry, const ZipReader& in)
{
    Digest::Sha256Stream stream;
    // An empty entry is not extracted; its digest is then that of no bytes.
    if (entry.uncompressedSize > 0
        && !in.extract(entry, [&stream](const char* bytes, qsizetype length) {
               stream.update(bytes, length);
               return true;
           }))
        return std::nullopt;
    return stream.finish();
}

void keep(const QString& url, const struct stat& before, const struct stat& after,
          QList<GoodNotesArchive::EntryDigest> digests)
{
    const Identity identity = Identity::of(after);
    const std::lock_guard<std::mutex> lock(guard());
    // A file that changed while it was read also drops what an earlier reading kept.
    if (!(Identity::of(before) == identity)) {
        kept().reset();
        return;
    }
    kept() = Kept{url, identity, std::move(digests)};
}

std::optional<QList<GoodNotesArchive::EntryDigest>> take(const QString& url)
{
    std::optional<Kept> taken;
    {
        const std::lock_guard<std::mutex> lock(guard());
        // Emptied before any check, so a set is handed out at most once.
        taken.swap(kept());
    }
    if (!taken || taken->url != url)
        return std::nullopt;
    // The file the verification would open now, links followed as the reader follows them.
    struct stat status;
    // A failed stat drops the digests just as a changed file does.
    if (::stat(QFile::encodeName(url).constData(), &status) != 0 || !(Identity::of(status) == taken->identity))
        return std::nullopt;
    return std::move(taken->digests);
}

} // namespace palimor::SourceDigests
