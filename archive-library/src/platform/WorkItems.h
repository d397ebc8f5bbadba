#pragma once

// The items a replacement works in before anything is swapped into place: the private folders
// a new archive is built in and the hidden files a copy is written into before it takes its
// name. Each is written down when it is made, and the record is locked by the process that made
// it for as long as the item is in use; what a process that is gone left behind is removed by a
// later run.

#include <QByteArray>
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
// Makes the folder and its missing parents (0700, as the XDG base directory rules ask of folders
// made under the user's cache); with `ours`, an existing folder of this user is closed to everyone
// else as well. True when the folder exists on return.
bool makePrivateFolder(const QString& path, bool ours);

namespace WorkItems {

// A new private folder in `parent` (hidden, or not when it lies in the temporary folder),
// held until it is released; the error number on failure.
std::variant<QString, int> makeFolder(const QString& parent, bool hidden);
// A new hidden file in the folder `dirFd` (whose path is `folder`), held while `fd` stays open.
// Returns the descriptor and sets `name`, or -1 with errno set.
int makeFile(const QString& folder, int dirFd, QByteArray* name);
// Lets go of an item made by makeFolder or makeFile, once it is removed or has taken its name.
void release(const QString& path);
// Removes what processes that are gone (a killed run) left behind: the items they made, each
// only while it still is the very item that was made. Items of running processes, and any item
// this system did not make, whatever its name, are left alone.
void removeAbandoned();

} // namespace WorkItems

} // namespace palimor::FileServices
