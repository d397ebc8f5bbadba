#pragma once

#include "palimor/BackupInfo.h"
#include "palimor/FileServices.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// Full copies of a document kept beside it: Cours.goodnotes gets Cours.backup.goodnotes,
// then Cours.backup-2.goodnotes, Cours.backup-3.goodnotes, … The system never deletes them.
namespace palimor::BackupManager {

// The first free name of the document's backup series; creates nothing.
QString plannedBackupURL(const QString& forDoc);
// Copies the document to plannedBackupURL(forDoc) and returns that path. Throws
// GoodNotesError: erreurSysteme when the copy fails, sauvegardeIncomplete (after removing the
// copy) when the copy is empty or not of the document's size.
QString createBackup(const QString& of);
// The document's backups, by ascending number (listing order among equal numbers); empty when
// there are none or the folder cannot be listed.
QList<BackupInfo> existingBackups(const QString& forDoc);
// Puts the backup's content in place of the document in one step, leaving the backup as it is.
// The document is locked meanwhile, and the swap happens only over the version read under the
// lock: a newer one saved by another program stays. A backup that is not a regular file, or
// does not read back as a whole archive (every entry against its CRC), is refused with
// fichierIllisible naming it, and the document is left as it is. Throws GoodNotesError
// (erreurSysteme otherwise).
void restore(const QString& from, const QString& to);
// The same for a caller that already holds the document's lock: the swap happens only while
// the document still is `expected`.
void restoreOver(const QString& from, const QString& to, const FileServices::FileIdentity& expected);
// Size of the file at the path, 0 when it cannot be read.
quint64 fileSize(const QString& of);

} // namespace palimor::BackupManager
