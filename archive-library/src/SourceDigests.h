#pragma once

#include "palimor/GoodNotesArchive.h"

#include <QList>
#include <QString>

#include <sys/stat.h>

#include <optional>

namespace palimor {
class ZipReader;
struct ZipEntry;
}

// The digests of a document's entries, taken by a rebuild while it reads the document back
// before copying from it, and handed to the verification that proves the rebuilt archive
// against that document: the document is then inflated once rather than twice. They are
// handed over only for the very file they were read from, as long as nothing shows it changed
// (same device, inode, size, modification and change times to the nanosecond); otherwise the
// verification reads the document again. One set is kept at a time.
namespace palimor::SourceDigests {

// The digest of one entry's content, read with its checks; nothing when it cannot be read.
std::optional<QString> digestOf(const ZipEntry& entry, const ZipReader& in);

// Keeps the digests read from the file at `url`, whose status was `before` when the reading
// began and `after` when it ended; nothing is kept when the two differ.
void keep(const QString& url, const struct stat& before, const struct stat& after,
          QList<GoodNotesArchive::EntryDigest> digests);

// The digests kept for `url` when the file there is still the one they were read from.
// Whatever was kept is forgotten either way.
std::optional<QList<GoodNotesArchive::EntryDigest>> take(const QString& url);

} // namespace palimor::SourceDigests
