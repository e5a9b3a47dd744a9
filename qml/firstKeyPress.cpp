#include "firstKeyPress.h"

#include <QKeyEvent>

void FirstKeyPress::setItem(QQuickItem* item) {
    if (item == m_item)
        return;
    if (m_item)
        m_item->removeEventFilter(this);
    m_item = item;
    if (m_item)
        m_item->installEventFilter(this);
    emit itemChanged();
}

bool FirstKeyPress::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_item || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (!key->isAutoRepeat() || m_item->inherits("QQuickTextEdit"))
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    case Qt::Key_Space:
        return !m_item->inherits("QQuickTextInput");
    default:
        return false;
    }
}
