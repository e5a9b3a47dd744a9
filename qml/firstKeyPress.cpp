#include "firstKeyPress.h"

#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QSet>
#include <QWindow>

namespace {

// The keys held down, followed application-wide: a press and its release may reach different items (the
// focus moves meanwhile), so no item alone can tell. Watches every key event before any item sees it.
// Only a key event from the keyboard (one with the platform's scan code and the server's time) is read
// so: one the program or a test made up says itself whether it repeats.
class HeldKeys final : public QObject {
public:
    static HeldKeys& instance() {
        static HeldKeys* keys = [] {
            auto* created = new HeldKeys(qApp);
            qApp->installEventFilter(created);
            // A key let go in another program's window leaves no release here.
            QObject::connect(qApp, &QGuiApplication::focusWindowChanged, created, [created] {
                created->m_down.clear();
                created->m_releasedAt.clear();
            });
            return created;
        }();
        return *keys;
    }

    // The same press comes as a ShortcutOverride, then as the KeyPress, each maybe to several receivers:
    // the verdict is made once per press.
    bool isRepeat(const QKeyEvent& press) {
        if (press.isAutoRepeat())
            return true;
        const quint32 code = press.nativeScanCode();
        if (code == 0 || press.timestamp() == 0)
            return false;
        if (code == m_lastPressCode && press.timestamp() == m_lastPressAt)
            return m_lastPressRepeat;
        const auto released = m_releasedAt.constFind(code);
        m_lastPressRepeat =
            m_down.contains(code) || (released != m_releasedAt.cend() && *released == press.timestamp());
        m_lastPressCode = code;
        m_lastPressAt = press.timestamp();
        m_down.insert(code);
        return m_lastPressRepeat;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
            isRepeat(*static_cast<QKeyEvent*>(event));
            break;
        case QEvent::KeyRelease: {
            const auto* release = static_cast<QKeyEvent*>(event);
            if (!release->isAutoRepeat() && release->nativeScanCode() != 0 && release->timestamp() != 0) {
                m_down.remove(release->nativeScanCode());
                m_releasedAt.insert(release->nativeScanCode(), release->timestamp());
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    using QObject::QObject;

    QSet<quint32> m_down;
    QHash<quint32, quint64> m_releasedAt;
    quint32 m_lastPressCode = 0;
    quint64 m_lastPressAt = 0;
    bool m_lastPressRepeat = false;
};

} // namespace

void FirstKeyPress::setItem(QQuickItem* item) {
    if (item == m_item)
        return;
    if (m_item)
        m_item->removeEventFilter(this);
    m_item = item;
    if (m_item) {
        HeldKeys::instance();
        m_item->installEventFilter(this);
    }
    emit itemChanged();
}

bool FirstKeyPress::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool press = type == QEvent::KeyPress || type == QEvent::ShortcutOverride;
    if (watched != m_item || (!press && type != QEvent::KeyRelease))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (m_item->inherits("QQuickTextEdit") ||
        !(press ? HeldKeys::instance().isRepeat(*key) : key->isAutoRepeat()))
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        break;
    case Qt::Key_Space:
        if (m_item->inherits("QQuickTextInput"))
            return false;
        break;
    default:
        return false;
    }
    // Taken here, a repeat meets no shortcut (the focus ring's Return, say); its press then comes as a
    // key event and is dropped.
    event->accept();
    return true;
}
