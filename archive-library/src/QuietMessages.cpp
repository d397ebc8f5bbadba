#include "palimor/QuietMessages.h"

#include <QtGlobal>

#include <mutex>

namespace palimor {

namespace {

thread_local int quietDepth = 0;
std::once_flag installed;
// Written once, by the installation; read only once the installation is known to be over.
QtMessageHandler previousHandler = nullptr;

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

void install()
{
    previousHandler = qInstallMessageHandler(quietHandler);
}

void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (quietDepth > 0)
        return;
    // Another thread's message can arrive as soon as this handler is in place, before the
    // installation has stored the handler it replaced: it waits here for the installation to
    // end (at once, every time after), and so never reads that handler half written or missing.
    std::call_once(installed, install);
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

QuietMessages::QuietMessages()
{
    std::call_once(installed, install);
    ++quietDepth;
}

QuietMessages::~QuietMessages()
{
    --quietDepth;
}

} // namespace palimor
