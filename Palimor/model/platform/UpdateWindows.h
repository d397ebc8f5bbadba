#pragma once

#include "Updater.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace palimor {

// The updater's own small windows, as an update framework's standard user driver shows them,
// in the interface language: while a check the user started runs, a window saying so with a
// button that cancels it; then the outcome in its place, which must be acknowledged before
// the application takes input again. An automatic check shows only a newer version. There is
// never more than one of these windows: asking again brings the shown one forward.
class StandardUserDriver : public QObject, public UpdaterUserDriver {
    Q_OBJECT

public:
    // Becomes the updater's user driver, and its child.
    explicit StandardUserDriver(Updater* updater);
    ~StandardUserDriver() override;

    bool bringShownWindowForward() override;
    void showCheckingForUpdates() override;
    void showResult(const UpdateCheckResult& result) override;

private:
    QString text(const char* key) const;
    void retranslateChecking();
    void closeShownWindow();
    void show(QWidget* window);

    QPointer<Updater> m_updater;
    QPointer<QWidget> m_window;
};

} // namespace palimor
