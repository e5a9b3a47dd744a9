#include "panelReader.h"

#include <QMutex>
#include <QThreadPool>

#include <utility>

namespace PanelReader {

namespace {
QMutex lock;
QThreadPool* reader = nullptr;

// With the application object: what is still queued is dropped, a running job is waited for.
void tearDown() {
    QThreadPool* last;
    {
        const QMutexLocker locked(&lock);
        last = std::exchange(reader, nullptr);
    }
    if (!last)
        return;
    last->clear();
    delete last;
}
} // namespace

QThreadPool* pool() {
    const QMutexLocker locked(&lock);
    if (!reader) {
        reader = new QThreadPool;
        reader->setObjectName(QStringLiteral("PanelReader"));
        reader->setMaxThreadCount(1);
        reader->setExpiryTimeout(-1);
        qAddPostRoutine(&tearDown);
    }
    return reader;
}

} // namespace PanelReader
