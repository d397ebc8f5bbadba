#pragma once

#include <QString>

namespace palimor::TestSupport {

bool runningAsRoot();

// Root writes anywhere whatever the permission bits say, so for root an item is made
// unwritable with the immutable flag instead (which root's writability test honours too).
// False when the filesystem or the process cannot set the flag.
bool setImmutable(const QString& path, bool on);

} // namespace palimor::TestSupport
