#pragma once

#include "privilege.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

// The thread where the engine's and the TUN helper's blocking calls run, one piece of work after another,
// so the GUI thread never waits on a process, a pipe or the engine. Each piece's text comes back by
// `done`, queued into the receiver's thread.
class ConnectionWorker final : public QObject {
    Q_OBJECT

public:
    // Runs `work` on this object's thread after what runs there now. Its waits in the privilege layer (a
    // prompt, a request to the helper) are given up once `abandoned` turns true, or once the quit came.
    void post(quint64 id, std::function<QString()> work,
              std::shared_ptr<const std::atomic<bool>> abandoned = {}) {
        QMetaObject::invokeMethod(
            this,
            [this, id, work = std::move(work), abandoned = std::move(abandoned)] {
                Privilege::setCancelCheck(
                    [this, abandoned] { return m_quitting.load() || (abandoned && abandoned->load()); });
                const QString result = work();
                Privilege::setCancelCheck({});
                Q_EMIT done(id, result);
            },
            Qt::QueuedConnection);
    }

    // From any thread: the work that runs now and all that follows is given up where it waits.
    void quit() { m_quitting = true; }

Q_SIGNALS:
    void done(quint64 id, const QString& result);

private:
    std::atomic<bool> m_quitting{false};
};
