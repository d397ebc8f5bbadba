#pragma once

#include "platform/FilePanels.h"
#include "platform/Workspace.h"

#include <QList>
#include <QQueue>
#include <QStringList>

#include <functional>
#include <optional>

namespace palimor::test {

// Answers panels from a script and remembers how each was set up. An empty script answers
// as if the user cancelled.
class ScriptedFilePanels : public FilePanels {
public:
    QQueue<QStringList> openAnswers;
    QQueue<std::optional<QString>> saveAnswers;
    QList<OpenPanelOptions> openRequests;
    QList<SavePanelOptions> saveRequests;
    // Called as each panel is asked for, before it answers; may be empty.
    std::function<void()> asked;

    QStringList runOpenPanel(const OpenPanelOptions& options) override;
    std::optional<QString> runSavePanel(const SavePanelOptions& options) override;
};

// Remembers what the model asked the desktop to show or open.
class RecordingWorkspace : public Workspace {
public:
    QList<QStringList> revealed;
    QStringList opened;
    // The files asked for are recorded, and said not to be shown.
    bool failReveals = false;
    // The files asked for are recorded, and said not to be opened.
    bool failOpens = false;
    // Called with each file asked to be opened, before the answer; may be empty.
    std::function<void(const QString&)> opening;

    void activateFileViewerSelecting(const QStringList& urls, const std::function<void()>& notShown) override;
    bool openURL(const QString& url) override;
};

} // namespace palimor::test
