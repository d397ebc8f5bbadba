#pragma once

#include "palimor/GoodNotesArchive.h"

#include <QList>

#include <functional>
#include <optional>

namespace palimor {
class ZipReader;
}

// The one pass that digests every entry of an archive, for the digests a document gives out,
// for the verification of a rebuilt archive and for the rebuild's reading back of its source.
namespace palimor::EntryDigests {

// Told of each entry once it has been read (`read`: whole and right), from whichever thread
// read it; returns whether to go on.
using Progress = std::function<bool(qsizetype index, bool read)>;

// The SHA-256 of every entry's content, in archive order, each read whole with its checks (its
// CRC and its length, an entry recorded as empty included: nothing may come out of it), on
// several threads when the archive is worth it. Nothing when an entry could not be read or the
// pass was stopped.
std::optional<QList<GoodNotesArchive::EntryDigest>> of(const ZipReader& reader, const Progress& progress = {});

} // namespace palimor::EntryDigests
