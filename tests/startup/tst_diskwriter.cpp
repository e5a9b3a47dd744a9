// The disk writer's stop, met by a job given from another thread: the job waits for the writer's own.
#include "diskWriter.h"

#include <QFile>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Whether the thread `tid` of this process sleeps in a futex wait (QThread::wait, a mutex, a semaphore).
bool waitsInFutex(pid_t tid) {
    QFile file(QStringLiteral("/proc/self/task/%1/syscall").arg(tid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll().split(' ').value(0).toLong() == SYS_futex;
}

} // namespace

class TestDiskWriter : public QObject {
    Q_OBJECT

private slots:
    // The writer runs a long job; another thread stops it and waits; a job given meanwhile runs on the
    // writer once the long one is done, never at once beside it on the thread that gave it.
    void jobGivenWhileItStopsRunsAfterItsJobs() {
        QSemaphore release;
        std::atomic<bool> longJobRuns = false;
        std::atomic<bool> longJobDone = false;
        DiskWriter::post([&] {
            longJobRuns = true;
            release.acquire();
            longJobDone = true;
        });
        QTRY_VERIFY(longJobRuns.load());

        std::atomic<pid_t> stopperId = 0;
        std::thread stopper([&] {
            stopperId = ::gettid();
            DiskWriter::stop();
        });
        // Once its id is known, the stopper's only wait is the one for the writer's end.
        QTRY_VERIFY(stopperId.load() != 0 && waitsInFutex(stopperId.load()));

        std::atomic<bool> ran = false;
        bool afterLongJob = false;
        bool onWriter = false;
        DiskWriter::post([&] {
            afterLongJob = longJobDone.load();
            onWriter = DiskWriter::onWriterThread();
            ran = true;
        });
        release.release();
        stopper.join();
        QVERIFY(ran.load());
        QVERIFY(afterLongJob);
        QVERIFY(onWriter);

        // Once the writer has ended, a job runs at once where it is given.
        bool ranHere = false;
        DiskWriter::post([&ranHere] { ranHere = true; });
        QVERIFY(ranHere);
    }
};

QTEST_GUILESS_MAIN(TestDiskWriter)
#include "tst_diskwriter.moc"
