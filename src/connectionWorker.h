#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <utility>

// The thread where the engine's and the TUN helper's blocking calls run, one piece of work after another,
// so the GUI thread never waits on a process, a pipe or the engine. Each piece's text comes back by
// `done`, queued into the receiver's thread.
class ConnectionWorker final : public QObject {
    Q_OBJECT

public:
    // Runs `work` on this object's thread after what runs there now.
    void post(quint64 id, std::function<QString()> work) {
        QMetaObject::invokeMethod(
            this, [this, id, work = std::move(work)] { Q_EMIT done(id, work()); }, Qt::QueuedConnection);
    }

Q_SIGNALS:
    void done(quint64 id, const QString& result);
};
