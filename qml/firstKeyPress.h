#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// Return, Enter and Space act on the first press of a key only: the auto-repeats of a held key never
// reach `item`, so holding one cannot repeat a request. What typing repeats is left alone: Space in a
// text field, and Return and Enter too in a text area.
//
// A repeat is told by what the events carry, not by `isAutoRepeat()`: on X11 a held key repeats as a
// release and a press with one time stamp, which Qt marks as a repeat whenever it finds both queued
// together (two quick taps too, batched as xdotool, VNC and RDP send them) and never when a busy machine
// hands it the press later. With the server's repeat delay and interval (asked of XKB), a press of the
// key released at the same instant is a repeat only when the key had been held the delay, and a press
// of a key never released is one only while the key saw a press or repeat within the delay and two
// intervals (past that its release was lost, and the press is a new one). Where the server's timing is
// unknown, Qt's mark counts as well.
//
// With `returnActivates`, the first press of Return or Enter that reaches `item` while it has the
// keyboard is `activated()` and goes no further: neither a window's shortcut nor the item's own key
// handlers meet it. It is a filter on the item alone, so an item costs the same among ten or ten thousand
// (a window-wide shortcut per item made each one cost more the more there were).
class FirstKeyPress : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)
    Q_PROPERTY(bool returnActivates READ returnActivates WRITE setReturnActivates NOTIFY returnActivatesChanged)

public:
    using QObject::QObject;

    QQuickItem* item() const { return m_item; }
    void setItem(QQuickItem* item);

    bool returnActivates() const { return m_returnActivates; }
    void setReturnActivates(bool activates);

signals:
    void itemChanged();
    void returnActivatesChanged();
    void activated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QQuickItem> m_item;
    bool m_returnActivates = false;
};
