/*
 * Forks and execs a program with its standard output on a pipe, reads that pipe to its end, then
 * reaps the child with wait4 to get its exit status and its peak resident size. The argument
 * vector is encoded before the fork, so the child only duplicates a descriptor, execs, or exits
 * with 127.
 */
#include "ChildProcesses.h"

#include <QFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace palimor::ChildProcesses {

Run runMeasured(const QString& program, const QStringList& arguments)
{
    Run run;
    // Everything the child needs is made before the fork: it only calls what is safe there.
    std::vector<QByteArray> encoded{QFile::encodeName(program)};
    for (const QString& argument : arguments)
        encoded.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& bytes : encoded)
        argv.push_back(bytes.data());
    argv.push_back(nullptr);
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the executed program; the descriptor made by dup2 in
    // the child has no such flag, so the program keeps it as its standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is already closed here, on success and failure alike, so the read
    // loop sees end of file as soon as the child's copy goes away.
    if (pid < 0) {
        ::close(fds[0]);
        return run;
    }
    char buffer[4096];
    // Reads until end of file, retrying only on EINTR; any other read error ends the output early,
    // and whatever was read stays in run.output.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            run.output.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    // wait4 is retried while interrupted; ru_maxrss is counted in kilobytes on Linux, hence the
    // multiplication by 1024 below.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    // A child killed by a signal reports -1; a failed execv shows up as 127 through _exit.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.peakBytes = qint64(usage.ru_maxrss) * 1024;
    return run;
}

} // namespace palimor::ChildProcesses
