#pragma once

#include <QString>
#include <QStringList>

// Filesystems of their own for the tests, mounted in a private mount namespace so that nobody
// else sees them and they go with the process. Where the system refuses (an ordinary user, a
// container without the right), the cases that need them are skipped with the reason.
namespace palimor::Mounts {

// Why mounts cannot be made here, or nothing when they can (the process then has a private
// mount namespace). Must run before any thread is started: a process that shares its
// filesystem context with threads cannot leave its mount namespace.
QString enterPrivateNamespace();

// Runs a program to the end; false, with the reason in `why`, when it is missing or fails.
bool run(const QString& program, const QStringList& arguments, QString* why);

// A filesystem made by `mkfs` in a sparse image of `megabytes` named `name` + ".img" in
// `folder`, mounted by `mount` (the image and the mount point follow its arguments) at
// `folder` + "/" + `name`; its mount point, or nothing with the reason in `why`.
QString mountImage(const QString& folder, const QString& name, const QStringList& mkfs, int megabytes,
                   const QStringList& mount, QString* why);

// An ext4 filesystem with 128-byte inodes made so: times in whole seconds, no birth time,
// inode numbers given again as soon as they are free.
QString mountSmallInodes(const QString& folder, const QString& name, QString* why);

} // namespace palimor::Mounts
