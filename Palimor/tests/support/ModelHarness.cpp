/*
 * Builds an AppModel on test doubles, and makes paths unwritable for the span of a test.
 * makeHarness keeps raw pointers to the doubles before their ownership moves into the model, so
 * tests can script and inspect them while the model lives. Unwritable records only the paths it
 * changed and undoes each one when destroyed.
 */
#include "ModelHarness.h"

#include "Immutable.h"

#include "platform/Updater.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

namespace palimor::test {

using palimor::TestSupport::runningAsRoot;
using palimor::TestSupport::setImmutable;

ModelHarness makeHarness(DiskSpaceCheck checkDiskSpace, std::chrono::milliseconds watchInterval)
{
    ModelHarness harness;
    AppModel::Services services;
    auto panels = std::make_unique<ScriptedFilePanels>();
    auto workspace = std::make_unique<RecordingWorkspace>();
    // Read before the moves below leave the unique_ptrs empty.
    harness.panels = panels.get();
    harness.workspace = workspace.get();
    services.filePanels = std::move(panels);
    services.workspace = std::move(workspace);
    services.updater = new Updater(QUrl());
    services.checkDiskSpace = std::move(checkDiskSpace);
    services.watchInterval = watchInterval;
    harness.model = std::make_unique<AppModel>(std::move(services));
    return harness;
}

Unwritable::~Unwritable()
{
    for (const QString& path : std::as_const(m_paths)) {
        // Puts back owner read and write, plus search on folders, rather than the earlier mode.
        if (runningAsRoot())
            setImmutable(path, false);
        else
            ::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0700 : 0600);
    }
}

bool Unwritable::make(const QString& path)
{
    bool done = false;
    if (runningAsRoot()) {
        done = setImmutable(path, true);
    } else {
        struct stat st;
        // Drops every write bit and keeps the rest: 0644 becomes 0544, and 0755 becomes 0555.
        done = ::stat(QFile::encodeName(path).constData(), &st) == 0
            && ::chmod(QFile::encodeName(path).constData(), st.st_mode & 07555) == 0;
    }
    if (done)
        m_paths.append(path);
    return done;
}

} // namespace palimor::test
