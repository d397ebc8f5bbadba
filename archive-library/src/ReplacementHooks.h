#pragma once

#include <QString>

#include <functional>

// A seam for tests: the replacement and the backup code announce where they are, so that a test
// can stop or kill the process at that exact point, or disturb the file system there. Nothing
// is installed outside tests.
namespace palimor::ReplacementHooks {

enum class Point {
    stepBegins,     // step `step` of a replacement is about to run
    stepEnded,      // step `step` has completed
    backupCopied,   // a backup copy is written, its size not yet checked
    restoreCopied,  // a restore has copied the backup into its temporary folder
    restoreSwapped, // a restore has put that copy in the document's place
    archiveWriting, // a new archive's entry number `step` (from 0) is about to be written
    copyWriting,    // a file copy has written its chunk number `step` (from 0), still unnamed
    renameProbed    // a file was moved into a working folder beside the document, to see that it can be
};

// `workingFile`: the rebuilt archive for the replacement's steps (empty before it is named),
// the backup for backupCopied, the temporary copy for the restore points, the archive being
// written for archiveWriting (its bytes go to a temporary file beside it until it is complete),
// the hidden file a copy is written into for copyWriting, the working folder beside the
// document for renameProbed.
using Hook = std::function<void(Point point, int step, const QString& workingFile)>;

void setHook(Hook hook);
void reach(Point point, int step, const QString& workingFile);

} // namespace palimor::ReplacementHooks
