#pragma once

// Qt's own messages kept off the standard error stream. The system writes no log, yet Qt reports
// some failures there before it answers: an image plugin on damaged input, the desktop services
// when no program opens a file. Where the caller tells the user itself, those words are dropped.

namespace palimor {

// While one of these lives, Qt's messages of this thread are dropped; messages of other threads
// pass through untouched.
class QuietMessages {
public:
    QuietMessages();
    ~QuietMessages();
    QuietMessages(const QuietMessages&) = delete;
    QuietMessages& operator=(const QuietMessages&) = delete;
};

} // namespace palimor
