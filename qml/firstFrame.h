#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

// Whether `window` has presented its first frame. What that frame does not show (content beneath the
// start-up veil, the stored session's keychain read) waits for it, so a cold start draws at once.
class FirstFrame : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool swapped READ swapped NOTIFY swappedChanged)

public:
    using QObject::QObject;

    QQuickWindow* window() const { return m_window; }
    void setWindow(QQuickWindow* window);
    bool swapped() const { return m_swapped; }

signals:
    void windowChanged();
    void swappedChanged();

private:
    void markSwapped();

    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_connection;
    bool m_swapped = false;
};
