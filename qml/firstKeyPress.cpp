#include "firstKeyPress.h"

#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QWindow>

#include <optional>

#ifdef TERVO_HAVE_XKB
#include <QtGui/qguiapplication_platform.h>
// The header names a field `explicit`.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#endif

namespace {

// How the X server repeats a held key: the first repeat `delay` ms after the press, then one every
// `interval` ms. The server's own defaults until it has told its settings (`told`).
struct RepeatTiming {
    quint32 delay = 660;
    quint32 interval = 40;
    bool told = false;
};

// Asks the X server for its keyboard's repeat timing without waiting: the answer is read when a press
// first needs it, by which time it has long arrived.
class RepeatTimingQuery {
public:
    void ask() {
#ifdef TERVO_HAVE_XKB
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        // Qt's own keyboard handling has set XKB up on this connection; without it there is no answer.
        const xcb_query_extension_reply_t* xkb =
            connection ? xcb_get_extension_data(connection, &xcb_xkb_id) : nullptr;
        if (!xkb || !xkb->present)
            return;
        if (m_connection)
            xcb_discard_reply(m_connection, m_pending.sequence);
        m_connection = connection;
        m_pending = xcb_xkb_get_controls(connection, XCB_XKB_ID_USE_CORE_KBD);
        xcb_flush(connection);
#endif
    }

    const RepeatTiming& timing() {
#ifdef TERVO_HAVE_XKB
        if (m_connection) {
            if (xcb_xkb_get_controls_reply_t* reply =
                    xcb_xkb_get_controls_reply(m_connection, m_pending, nullptr)) {
                if (reply->repeatDelay > 0 && reply->repeatInterval > 0)
                    m_timing = {reply->repeatDelay, reply->repeatInterval, true};
                free(reply);
            }
            m_connection = nullptr;
        }
#endif
        return m_timing;
    }

private:
    RepeatTiming m_timing;
#ifdef TERVO_HAVE_XKB
    xcb_connection_t* m_connection = nullptr;
    xcb_xkb_get_controls_cookie_t m_pending{};
#endif
};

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
            created->m_repeatTiming.ask();
            // A key let go in another program's window leaves no release here; the repeat timing may
            // have been changed there too.
            QObject::connect(qApp, &QGuiApplication::focusWindowChanged, created, [created] {
                created->m_down.clear();
                created->m_releasedAt.clear();
                created->m_repeatTiming.ask();
            });
            return created;
        }();
        return *keys;
    }

    // The same press comes as a ShortcutOverride, then as the KeyPress, each maybe to several receivers:
    // the verdict is made once per press.
    bool isRepeat(const QKeyEvent& press) {
        const quint32 code = press.nativeScanCode();
        const quint64 at = press.timestamp();
        if (code == 0 || at == 0)
            return press.isAutoRepeat();
        if (code == m_lastPressCode && at == m_lastPressAt)
            return m_lastPressRepeat;
        const RepeatTiming& timing = m_repeatTiming.timing();
        // The server's time is 32 bits of milliseconds: differences are taken in that width.
        const auto since = [at](quint64 then) { return quint32(at - then); };
        std::optional<Hold> repeated;
        if (const auto down = m_down.constFind(code); down != m_down.cend()) {
            // A key that saw no repeat for the delay and two intervals was let go where this program
            // could not see it (an input method took the release): this press is a new one.
            if (since(down->lastSeen) <= timing.delay + 2 * timing.interval || flaggedRepeat(press, timing))
                repeated = *down;
        } else if (const auto released = m_releasedAt.constFind(code);
                   released != m_releasedAt.cend() && released->lastSeen == at) {
            // A repeat's release and press share a time stamp, but so may a quick tap's release and the
            // next press (batched by xdotool, VNC, RDP): only a key held the delay long repeats.
            if (since(released->pressedAt) >= timing.delay || flaggedRepeat(press, timing))
                repeated = *released;
        } else if (flaggedRepeat(press, timing)) {
            repeated = Hold{at, at};
        }
        m_lastPressRepeat = repeated.has_value();
        m_lastPressCode = code;
        m_lastPressAt = at;
        m_down.insert(code, Hold{repeated ? repeated->pressedAt : at, at});
        m_releasedAt.remove(code);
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
            const quint32 code = release->nativeScanCode();
            if (code != 0 && release->timestamp() != 0 && !flaggedRepeat(*release, m_repeatTiming.timing())) {
                // Kept with when its hold began, for a press at the same instant to be judged by. The
                // release comes here once for each receiver: the first one ends the hold.
                const quint64 at = release->timestamp();
                if (const auto down = m_down.constFind(code); down != m_down.cend()) {
                    m_releasedAt.insert(code, Hold{down->pressedAt, at});
                    m_down.erase(down);
                } else if (m_releasedAt.value(code).lastSeen != at) {
                    m_releasedAt.insert(code, Hold{at, at});
                }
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

    // Qt's own mark of a repeat, taken only where the server's timing is unknown: on X11 Qt marks any
    // release and press of a key at one instant, found queued together, two quick taps too.
    static bool flaggedRepeat(const QKeyEvent& key, const RepeatTiming& timing) {
        return key.isAutoRepeat() && !timing.told;
    }

    // A key's hold: when it began, and its latest press or repeat (for a released key, the release).
    struct Hold {
        quint64 pressedAt = 0;
        quint64 lastSeen = 0;
    };

    RepeatTimingQuery m_repeatTiming;
    QHash<quint32, Hold> m_down;
    QHash<quint32, Hold> m_releasedAt;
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

void FirstKeyPress::setReturnActivates(bool activates) {
    if (activates == m_returnActivates)
        return;
    m_returnActivates = activates;
    emit returnActivatesChanged();
}

bool FirstKeyPress::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    const bool press = type == QEvent::KeyPress || type == QEvent::ShortcutOverride;
    if (watched != m_item || (!press && type != QEvent::KeyRelease) || m_item->inherits("QQuickTextEdit"))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool returnKey = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!returnKey && (key->key() != Qt::Key_Space || m_item->inherits("QQuickTextInput")))
        return false;
    if (press ? HeldKeys::instance().isRepeat(*key) : key->isAutoRepeat()) {
        // Taken here, a repeat meets no shortcut; its press then comes as a key event and is dropped.
        event->accept();
        return true;
    }
    // The keypad's Enter carries the keypad modifier.
    if (type == QEvent::KeyRelease || !returnKey || !m_returnActivates
        || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !m_item->isEnabled()
        || !m_item->hasActiveFocus())
        return false;
    // The override taken, the press comes to the item as a key event, past the window's shortcuts.
    event->accept();
    if (type == QEvent::KeyPress)
        emit activated();
    return true;
}
