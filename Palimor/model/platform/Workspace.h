#pragma once

#include <QString>
#include <QStringList>

namespace palimor {

// The desktop's file manager and default applications.
class Workspace {
public:
    virtual ~Workspace() = default;

    // Shows the files selected in file manager windows; no result, no error.
    virtual void activateFileViewerSelecting(const QStringList& urls) = 0;
    // Opens a file in its default application; the outcome is not reported.
    virtual void openURL(const QString& url) = 0;
};

// The freedesktop file manager interface over D-Bus; without a file manager that offers it,
// the files' folders are opened instead.
class SystemWorkspace : public Workspace {
public:
    void activateFileViewerSelecting(const QStringList& urls) override;
    void openURL(const QString& url) override;
};

} // namespace palimor
