#pragma once

// The items a replacement works in before anything is swapped into place: private folders, in
// which new archives are built and copies are written before they take their names. Each is
// written down when it is made, and the record is locked by the process that made it for as
// long as the item is in use; what a process that is gone left behind is removed by a later run.

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/stat.h>

#include <variant>

namespace palimor::FileServices {

// Removes the item `name` in the folder `parent` without following links. Returns 0 or the
// error number of the first failure.
int removeTree(int parent, const char* name);
// Whether two stats describe the same item.
bool sameItem(const struct stat& a, const struct stat& b);
// Whether `fd` (open on the item `name` of the folder `parent`) still is that item: someone may
// have removed or renamed it before it was locked.
bool stillNamed(int parent, const char* name, int fd);

// Opens a folder of this system's own under the user's cache folder: `names` are its levels
// below the cache folder (the cache folder itself is the user's to place, and may be a link).
// Every level is opened without following a link and must belong to this user; it is made
// (0700, as the XDG base directory rules ask) when missing and `create` is set, and closed to
// everyone else when an earlier version left it open. Everything inside is to be reached from
// the descriptor returned, never by path. -1 when a level is a link, not a folder, another
// user's, or cannot be opened or made.
int openPrivateFolder(const QList<QByteArray>& names, bool create);

namespace WorkItems {

// A new private folder in `parent` (hidden, or not when it lies in the temporary folder),
// held until removeHeld removes it; the error number on failure.
std::variant<QString, int> makeFolder(const QString& parent, bool hidden);
// A new descriptor on a folder made by makeFolder and still held (to be closed by the caller):
// the very folder that was made, whatever stands at its path by now. -1 for any other path.
int openHeld(const QString& path);
// Removes a folder made by makeFolder, with what it holds, and lets go of it: only when its
// path still names the very folder that was made (it may have been moved away, and another
// put in its place). Returns 0 or an error number; ENOENT when the path names another item.
// A path that is not a held folder gives ESRCH.
int removeHeld(const QString& path);
// Removes what processes that are gone (a killed run) left behind: the folders they made, each
// only once it has shown the proof of origin it was given when made. Folders of running
// processes, and any item this system did not make, whatever its name, are left alone.
void removeAbandoned();

} // namespace WorkItems

} // namespace palimor::FileServices
