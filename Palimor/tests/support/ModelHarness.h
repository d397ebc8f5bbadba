#pragma once

#include "AppModel.h"
#include "TestDoubles.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace palimor::test {

// A model working through scripted panels, a recording workspace and an updater without a
// feed, with the doubles kept at hand.
struct ModelHarness {
    std::unique_ptr<AppModel> model;
    ScriptedFilePanels* panels = nullptr;
    RecordingWorkspace* workspace = nullptr;
};

using DiskSpaceCheck = std::function<void(const QStringList&, const QList<quint64>&, quint64)>;

// Without a check, the model measures the real free space. Watches poll at `watchInterval`.
ModelHarness makeHarness(DiskSpaceCheck checkDiskSpace = {},
                         std::chrono::milliseconds watchInterval = std::chrono::seconds(1));

// Makes files and folders unwritable for the current user and puts them back when it goes.
// Root writes whatever the permission bits say, so for root the immutable flag stands in.
class Unwritable {
public:
    Unwritable() = default;
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;
    ~Unwritable();

    // False when neither the permission bits nor the flag could do it here.
    bool make(const QString& path);

private:
    QStringList m_paths;
};

} // namespace palimor::test
