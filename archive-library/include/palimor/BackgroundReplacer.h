#pragma once

#include "palimor/FileServices.h"
#include "palimor/GoodNotesArchive.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace palimor::BackgroundReplacer {

// What a rebuild read of its source, for the verification that follows it to prove the rebuilt
// archive against rather than read the source a second time: the file it read, known by its
// identity (FileServices::identityOf, content digest included where times are too coarse)
// taken through the descriptor it was read from before anything of it was read, and the digest
// of every entry as read there.
struct SourceDigests {
    std::optional<FileServices::FileIdentity> file;
    // Nothing when not every entry could be read.
    std::optional<QList<GoodNotesArchive::EntryDigest>> entries;
};

// Writes at `into` a copy of the document `source` in which every entry at the path
// `replacing` holds `with`. Entries keep their order, paths, types, dates and permissions;
// files are deflated, folders and links stored. Throws GoodNotesError: fichierIllisible
// (source unreadable, or an entry of it that does not read back whole and right, an entry
// recorded as empty included), erreurSysteme (archive not writable), verificationEchouee (3)
// when no entry has the path — the complete copy is then still written. After any failure,
// whatever exists at `into` belongs to the caller.
void rebuild(const QString& source, const QString& replacing, const QByteArray& with, const QString& into);
// The same, giving in `read`, once the copy is whole, what was read of the source (left as it
// was on failure).
void rebuild(const QString& source, const QString& replacing, const QByteArray& with, const QString& into,
             SourceDigests& read);

} // namespace palimor::BackgroundReplacer
