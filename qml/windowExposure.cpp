/*
 * Follows one window at a time and folds its visibility, exposure and minimised state into a
 * single flag, which signals only when its value changes.
 */
#include "windowExposure.h"

#include <QEvent>

void WindowExposure::setWindow(QWindow* window) {
    if (window == m_window)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (m_window) {
        m_window->installEventFilter(this);
        connect(m_window, &QWindow::visibilityChanged, this, &WindowExposure::update);
        // The QPointer is already null when destroyed is emitted, so update() then finds no window
        // and reports false.
        connect(m_window, &QObject::destroyed, this, &WindowExposure::update);
    }
    emit windowChanged();
    update();
}

// The window has taken its new exposure when its expose event arrives.
bool WindowExposure::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Expose)
        update();
    // Returning true would swallow the expose event before the window could handle it.
    return false;
}

void WindowExposure::update() {
    const bool exposed = m_window && m_window->isVisible() && m_window->isExposed()
                         && m_window->visibility() != QWindow::Minimized;
    if (exposed == m_exposed)
        return;
    m_exposed = exposed;
    emit exposedChanged();
}
