#pragma once

namespace palimor::test {

// Points the user settings at a private folder for the rest of the process; call before
// anything reads a setting.
void useTemporarySettings();

// Forgets every user setting.
void clearSettings();

} // namespace palimor::test
