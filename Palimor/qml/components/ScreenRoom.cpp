/*
 * Tracks how much room a window's content has on its current screen and publishes it as two
 * integers. Setting a window hooks its expose, move and show events and its screen changes.
 * followScreen keeps a single connection to the current screen's available-area signal. Every
 * trigger ends in measure, which recomputes the size and emits roomChanged only when a value
 * moved.
 */
#include "ScreenRoom.h"

#include <QEvent>
#include <QScreen>

namespace palimor {

ScreenRoom::ScreenRoom(QObject* parent)
    : QObject(parent)
{
}

void ScreenRoom::setWindow(QWindow* window)
{
    if (m_window == window)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        // Drops every connection from the old window to this object, which includes the
        // screenChanged hook made below.
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (m_window) {
        // The frame is known only once the window manager has placed the window.
        m_window->installEventFilter(this);
        connect(m_window, &QWindow::screenChanged, this, &ScreenRoom::followScreen);
    }
    emit windowChanged();
    // Rewires to the new window's screen and measures at once, so the size is set (0 × 0 with no
    // window) without waiting for an event.
    followScreen();
}

bool ScreenRoom::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && (event->type() == QEvent::Expose || event->type() == QEvent::Move
                                || event->type() == QEvent::Show))
        measure();
    return QObject::eventFilter(watched, event);
}

void ScreenRoom::followScreen()
{
    // Only one screen connection is kept at a time, so a window moving between screens stops
    // listening to the old one.
    disconnect(m_screenGeometry);
    if (m_window && m_window->screen())
        m_screenGeometry = connect(m_window->screen(), &QScreen::availableGeometryChanged, this, &ScreenRoom::measure);
    measure();
}

void ScreenRoom::measure()
{
    int width = 0;
    int height = 0;
    if (m_window && m_window->screen()) {
        const QRect area = m_window->screen()->availableGeometry();
        const QMargins frame = m_window->frameMargins();
        // For example, an available area of 1920 × 1050 and frame margins of 1, 1, 30, 1 (left,
        // right, top, bottom) give 1918 × 1019.
        width = area.width() - frame.left() - frame.right();
        height = area.height() - frame.top() - frame.bottom();
    }
    // Expose and Move events arrive often, and returning here keeps bindings from re-evaluating
    // when nothing changed.
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    emit roomChanged();
}

} // namespace palimor
