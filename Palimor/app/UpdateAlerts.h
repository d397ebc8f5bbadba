#pragma once

namespace palimor {

class Updater;

// The updater's own small window, as an update framework shows it: the outcome of every check
// the user starts, and a newer version found by a daily check. Silent otherwise.
void showUpdateResults(Updater* updater);

} // namespace palimor
