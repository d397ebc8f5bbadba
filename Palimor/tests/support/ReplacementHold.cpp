/*
 * Pauses the document library's replacement threads at one chosen step. A single process-wide hook
 * reads whichever hold is in force. A hold publishes its State as current; a replacement thread
 * reaching the matching step counts itself held and sleeps on the state's condition variable until
 * release sets released. The test thread polls held() through waitUntilHeld.
 */
#include "ReplacementHold.h"

#include "../../../archive-library/src/ReplacementHooks.h"

#include <QTest>

#include <condition_variable>
#include <mutex>

namespace palimor::test {

struct ReplacementHold::State {
    int step = 0;
    std::mutex mutex;
    std::condition_variable releasedChanged;
    bool released = false;
    // Counts the threads that have stopped and never decreases, so held() relies on released to
    // turn false.
    int held = 0;
};

namespace {

// The hold in force. The library's hook is installed once and never replaced, so that no
// thread is ever inside a hook that is being destroyed; each holder keeps the state it
// waits on alive.
std::mutex currentMutex;
std::shared_ptr<ReplacementHold::State> current;

void installHookOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ReplacementHooks::setHook([](ReplacementHooks::Point point, int reached, const QString&) {
            if (point != ReplacementHooks::Point::stepBegins)
                return;
            std::shared_ptr<ReplacementHold::State> state;
            {
                std::lock_guard lock(currentMutex);
                // This copy of the shared pointer keeps the state alive even if the hold is
                // destroyed while this thread waits.
                state = current;
            }
            if (!state || state->step != reached)
                return;
            std::unique_lock lock(state->mutex);
            if (state->released)
                return;
            ++state->held;
            state->releasedChanged.wait(lock, [&] { return state->released; });
        });
    });
}

} // namespace

ReplacementHold::ReplacementHold(int step)
    : m_state(std::make_shared<State>())
{
    m_state->step = step;
    installHookOnce();
    std::lock_guard lock(currentMutex);
    current = m_state;
}

ReplacementHold::~ReplacementHold()
{
    {
        std::lock_guard lock(currentMutex);
        // A later hold may already be current; only this hold's own state is withdrawn.
        if (current == m_state)
            current.reset();
    }
    release();
}

bool ReplacementHold::held() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->held > 0 && !m_state->released;
}

bool ReplacementHold::waitUntilHeld(int timeoutMs)
{
    return QTest::qWaitFor([this] { return held(); }, timeoutMs);
}

void ReplacementHold::release()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->released = true;
    }
    m_state->releasedChanged.notify_all();
}

} // namespace palimor::test
