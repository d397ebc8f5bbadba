#pragma once

#include <memory>

namespace palimor::test {

// Stops every replacement of the document library at the beginning of one of its numbered
// steps (8: the swap, with the new archive proven and the backup written; 10: the clean-up,
// after the swap), on its own thread, until released. Meanwhile the test's thread goes on.
// One hold at a time.
class ReplacementHold {
public:
    explicit ReplacementHold(int step);
    // Lets every held replacement go and stops holding.
    ~ReplacementHold();
    ReplacementHold(const ReplacementHold&) = delete;
    ReplacementHold& operator=(const ReplacementHold&) = delete;

    // Whether a replacement is being held now.
    bool held() const;
    // Runs the test's event loop until a replacement is held; false on a timeout.
    bool waitUntilHeld(int timeoutMs = 15000);
    // Lets the held replacements (and any later one) go on.
    void release();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace palimor::test
