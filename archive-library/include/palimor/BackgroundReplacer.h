#pragma once

#include <QByteArray>
#include <QString>

namespace palimor::BackgroundReplacer {

// Writes at `into` a copy of the document `source` in which every entry at the path
// `replacing` holds `with`. Entries keep their order, paths, types, dates and permissions;
// files are deflated, folders and links stored. Throws GoodNotesError: fichierIllisible
// (source unreadable), erreurSysteme (archive not writable), verificationEchouee (3) when no
// entry has the path — the complete copy is then still written. After any failure, whatever
// exists at `into` belongs to the caller.
void rebuild(const QString& source, const QString& replacing, const QByteArray& with, const QString& into);

} // namespace palimor::BackgroundReplacer
