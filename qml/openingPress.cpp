#include "openingPress.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleHints>
#include <QWindow>

namespace {

// Sees every mouse press the application's windows receive, before their items do.
class PressWatch : public QObject {
public:
    static PressWatch& instance() {
        static auto* watch = new PressWatch(qApp);
        return *watch;
    }

    // The last press opened or closed a layer.
    void layerChanged() {
        if (m_last.window)
            m_opening = m_last;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWindowType())
            return false;
        auto* window = static_cast<QWindow*>(watched);
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            const auto* press = static_cast<QMouseEvent*>(event);
            const bool completes = completesOpening(window, press);
            m_opening = {};
            m_last = { window, press->button(), press->globalPosition(), press->timestamp() };
            if (completes) {
                m_swallowing = window;
                return true;
            }
            return false;
        }
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            return m_swallowing == window;
        case QEvent::MouseButtonRelease:
            if (m_swallowing != window)
                return false;
            if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton)
                m_swallowing = nullptr;
            return true;
        default:
            return false;
        }
    }

private:
    struct Press {
        QPointer<QWindow> window;
        Qt::MouseButton button = Qt::NoButton;
        QPointF position;
        quint64 timestamp = 0;
    };

    explicit PressWatch(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

    bool completesOpening(QWindow* window, const QMouseEvent* press) const {
        if (!m_opening.window || m_opening.window != window || m_opening.button != press->button()
            || press->timestamp() < m_opening.timestamp)
            return false;
        const QStyleHints* hints = QGuiApplication::styleHints();
        return press->timestamp() - m_opening.timestamp <= quint64(hints->mouseDoubleClickInterval())
               && (press->globalPosition() - m_opening.position).manhattanLength()
                          <= hints->mouseDoubleClickDistance();
    }

    Press m_last;
    Press m_opening;
    QPointer<QWindow> m_swallowing;
};

} // namespace

// Created with its layer, so the press that first opens the layer is already seen.
OpeningPress::OpeningPress(QObject* parent) : QObject(parent) {
    PressWatch::instance();
}

void OpeningPress::layerChanged() {
    PressWatch::instance().layerChanged();
}
