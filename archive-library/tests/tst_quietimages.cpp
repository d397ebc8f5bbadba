// Decoding pictures quietly must not cost other threads their messages: the first decoding puts
// a filter in front of the process's message handler while other threads may be writing, and
// every message of theirs must still reach the handler that was there before.
#include "EncodedImages.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

std::atomic<qint64> received{0};

void countingHandler(QtMsgType, const QMessageLogContext&, const QString& message)
{
    if (message == QLatin1String("ping"))
        ++received;
}

// In a process of its own (the filter goes in once per process): threads write messages without
// pause while the first quiet decoding starts. Exit status 0 when every message arrived.
[[noreturn]] void oneInstallation()
{
    qInstallMessageHandler(countingHandler);
    constexpr int writers = 3;
    std::atomic<bool> stop{false};
    std::atomic<qint64> sent{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&] {
            while (!stop) {
                qWarning("ping");
                ++sent;
            }
        });
    }
    while (sent < 16 * writers)
        std::this_thread::yield();
    { palimor::QuietMessages quiet; }
    const qint64 after = sent;
    while (sent < after + 16 * writers)
        std::this_thread::yield();
    stop = true;
    for (std::thread& t : threads)
        t.join();
    _exit(received == sent ? 0 : 1);
}

} // namespace

class TestQuietImages : public QObject {
    Q_OBJECT

private slots:
    // The window in which a message could be lost is a few instructions wide, so the
    // installation is repeated in many fresh processes.
    void otherThreadsKeepTheirMessages()
    {
        constexpr int runs = 250;
        int lost = 0;
        for (int run = 0; run < runs; ++run) {
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0)
                oneInstallation();
            int status = 0;
            QCOMPARE(waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            if (WEXITSTATUS(status) != 0)
                ++lost;
        }
        QCOMPARE(lost, 0);
    }
};

QTEST_GUILESS_MAIN(TestQuietImages)
#include "tst_quietimages.moc"
