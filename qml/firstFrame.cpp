#include "firstFrame.h"

void FirstFrame::setWindow(QQuickWindow* window) {
    if (window == m_window)
        return;
    disconnect(m_connection);
    m_window = window;
    // The render thread sends the signal: queued, the flag changes on this object's thread, between
    // frames. Once it has, nothing more is listened to.
    if (m_window && !m_swapped)
        m_connection = connect(m_window, &QQuickWindow::frameSwapped, this, &FirstFrame::markSwapped,
                               Qt::QueuedConnection);
    emit windowChanged();
}

void FirstFrame::markSwapped() {
    disconnect(m_connection);
    if (m_swapped)
        return;
    m_swapped = true;
    emit swappedChanged();
}
