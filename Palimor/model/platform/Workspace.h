#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace palimor {

// The desktop's file manager and default applications.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Shows the files selected in file manager windows. `notShown` is called, at once or later,
    // when nothing could show them.
    virtual void activateFileViewerSelecting(const QStringList& urls, const std::function<void()>& notShown) = 0;
    // Opens a file in its default application; false when no program could be asked to.
    virtual bool openURL(const QString& url) = 0;
};

// The freedesktop file manager interface over D-Bus; without a file manager that offers it,
// the files' folders are opened instead.
class SystemWorkspace : public Workspace {
public:
    void activateFileViewerSelecting(const QStringList& urls, const std::function<void()>& notShown) override;
    bool openURL(const QString& url) override;
};

} // namespace palimor
