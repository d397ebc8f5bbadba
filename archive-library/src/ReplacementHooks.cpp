/*
 * Keeps one hook in a function-local static; reach calls it only when one is set, and otherwise
 * does nothing.
 */
#include "ReplacementHooks.h"

#include <utility>

namespace palimor::ReplacementHooks {

namespace {
Hook& installed()
{
    static Hook hook;
    return hook;
}
} // namespace

void setHook(Hook hook)
{
    installed() = std::move(hook);
}

void reach(Point point, int step, const QString& workingFile)
{
    if (const Hook& hook = installed())
        hook(point, step, workingFile);
}

} // namespace palimor::ReplacementHooks
