/*
 * Test doubles that answer the model's panel and desktop requests. Each call first runs the
 * optional callback, then records its arguments, then answers from a queue or a failure flag.
 */
#include "TestDoubles.h"

namespace palimor::test {

QStringList ScriptedFilePanels::runOpenPanel(const OpenPanelOptions& options)
{
    if (asked)
        asked();
    openRequests.append(options);
    return openAnswers.isEmpty() ? QStringList() : openAnswers.dequeue();
}

std::optional<QString> ScriptedFilePanels::runSavePanel(const SavePanelOptions& options)
{
    if (asked)
        asked();
    saveRequests.append(options);
    return saveAnswers.isEmpty() ? std::nullopt : saveAnswers.dequeue();
}

void RecordingWorkspace::activateFileViewerSelecting(const QStringList& urls, const std::function<void()>& notShown)
{
    revealed.append(urls);
    // The callback runs only when failure is asked for and a callback was given.
    if (failReveals && notShown)
        notShown();
}

bool RecordingWorkspace::openURL(const QString& url)
{
    opened.append(url);
    if (opening)
        opening(url);
    return !failOpens;
}

} // namespace palimor::test
