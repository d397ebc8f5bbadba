#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Programs run by the tests as processes of their own, with what the kernel measured of them.
namespace palimor::ChildProcesses {

struct Run {
    int status = -1;          // exit status, -1 when it did not exit normally
    QByteArray output;        // its standard output
    qint64 peakBytes = 0;     // its largest resident set, from wait4 for that process alone
};

// Runs the program with the arguments (standard error passes through) and waits for it. The
// figure starts from the test's own size at the fork, so a test compares it with the same
// program run the same way on an ordinary input.
Run runMeasured(const QString& program, const QStringList& arguments);

} // namespace palimor::ChildProcesses
