#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

namespace palimor {

// How large a window's content may grow on its screen: the screen's available area (without
// panels and docks) less the frame the window manager draws around the window.
class ScreenRoom : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(int availableWidth READ availableWidth NOTIFY roomChanged)
    Q_PROPERTY(int availableHeight READ availableHeight NOTIFY roomChanged)

public:
    explicit ScreenRoom(QObject* parent = nullptr);

    QWindow* window() const { return m_window; }
    void setWindow(QWindow* window);
    int availableWidth() const { return m_width; }
    int availableHeight() const { return m_height; }

signals:
    void windowChanged();
    void roomChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followScreen();
    void measure();

    QPointer<QWindow> m_window;
    QMetaObject::Connection m_screenGeometry;
    int m_width = 0;
    int m_height = 0;
};

} // namespace palimor
