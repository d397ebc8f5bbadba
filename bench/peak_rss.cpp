// peak_rss PROGRAM [ARGUMENT...]
// Runs PROGRAM with its standard output discarded and prints one line on its own standard
// output: "STATUS MILLISECONDS PEAK_KB", where STATUS is the program's exit code (or -1 when a
// signal ended it) and PEAK_KB the largest resident memory of that process alone, in kilobytes.
//
// The benchmarks run their programs through this small process because the kernel's figure for a
// child starts from the size of the process it was forked from: forked from a benchmark holding
// hundreds of megabytes of documents, every program would seem to use as much.

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: peak_rss PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, STDOUT_FILENO);
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t waited;
    do {
        waited = wait4(child, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (waited != child)
        return 2;
    const double milliseconds = double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6;
    std::printf("%d %.3f %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, milliseconds, usage.ru_maxrss);
    return 0;
}
