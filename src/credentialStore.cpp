#include "credentialStore.h"

#include "appconstants.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QDebug>
#include <QEventLoop>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <thread>

namespace {

// At the application's end the jobs still queued (a sign-in's save, mostly) run on for as long as the
// keychain answers: a change can take a second on a busy disk. A call that has not answered for
// kQuitAnswerWaitMs from the quit on (a keyring waiting for its password, or stuck) is given up, and every
// call after it; a call given up ends with its thread's event loop, within kGiveUpWaitMs. That clock runs
// beside the rest of the end (the disk writer's last writes), never after it.
constexpr int kQuitAnswerWaitMs = 3000;
constexpr int kGiveUpWaitMs = 1000;

QMutex lock;
std::shared_ptr<CredentialStore> installed;

// The store's thread from its first job to its end, under `lock`. The first job starts it; the quit's
// first half (startQuit()) closes it to jobs and has a thread of its own end it (endRunner()); the quit's
// wait (waitForQuit()) joins that one.
struct Runner {
    QThread* thread = nullptr; // null before the first job, and once it has ended
    QObject* queue = nullptr;  // lives on the thread; a call queued to it runs the jobs
    std::deque<std::function<void()>> jobs;
    bool closed = false;    // the quit has begun: no job is taken
    bool abandoned = false; // a job did not end when given up: the thread is left to the program's end
    std::thread* ender = nullptr; // runs endRunner() from the quit's first half until its wait
    std::atomic<quint64> answers = 0; // store calls ended so far; counted without the lock
};
Runner runner;

// On the runner: runs the jobs given so far, one after the other. A job waits for the keychain in an
// event loop, where the call queued for the next job comes too: that one leaves the jobs to this loop,
// so no job starts inside another and they end in the order they were given.
void runJobs() {
    static thread_local bool running = false;
    if (running)
        return;
    running = true;
    for (;;) {
        std::function<void()> next;
        {
            const QMutexLocker locked(&lock);
            if (runner.jobs.empty())
                break;
            next = std::move(runner.jobs.front());
            runner.jobs.pop_front();
        }
        next();
    }
    running = false;
}

// Queues `job` for the runner, started on first use; false once the quit has begun. Called with `lock`
// held.
bool queueJob(std::function<void()> job) {
    if (runner.closed)
        return false;
    if (!runner.thread) {
        runner.thread = new QThread;
        runner.thread->setObjectName(QStringLiteral("keychain"));
        runner.queue = new QObject;
        runner.queue->moveToThread(runner.thread);
        runner.thread->start();
        qAddPostRoutine(&CredentialStore::waitForQuit);
        // exit() ends the program without the application object's end.
        std::atexit(&CredentialStore::waitForQuit);
    }
    runner.jobs.push_back(std::move(job));
    QMetaObject::invokeMethod(runner.queue, &runJobs, Qt::QueuedConnection);
    return true;
}

// On a thread of its own from the quit's first half on: lets the runner's jobs run on while the keychain
// answers, gives them up once it has not for kQuitAnswerWaitMs, then lets the runner go.
void endRunner(QThread* thread) {
    quint64 seen = runner.answers;
    bool ended = thread->wait(QDeadlineTimer(kQuitAnswerWaitMs));
    while (!ended && runner.answers != seen) {
        seen = runner.answers;
        ended = thread->wait(QDeadlineTimer(kQuitAnswerWaitMs));
    }
    if (!ended) {
        qWarning().noquote() << "[Keychain] The desktop's keychain had not answered for" << kQuitAnswerWaitMs
                             << "ms after the quit: its calls are given up";
        thread->requestInterruption();
        // Ends the event loop a keychain call waits in; every later one on that thread ends at once.
        thread->quit();
        if (!thread->wait(QDeadlineTimer(kGiveUpWaitMs))) {
            const QMutexLocker locked(&lock);
            runner.abandoned = true;
            qWarning().noquote() << "[Keychain] A keychain call did not end when given up; it is left to "
                                    "end with the program";
            return;
        }
    }
    QObject* calls = nullptr;
    {
        const QMutexLocker locked(&lock);
        calls = std::exchange(runner.queue, nullptr);
        runner.thread = nullptr;
    }
    delete calls;
    delete thread;
}

} // namespace

void CredentialStore::startQuit() {
    const QMutexLocker locked(&lock);
    // A job that ends the program (exit()) cannot wait for its own thread; a second start has nothing to do.
    if (runner.closed || (runner.thread && QThread::currentThread() == runner.thread))
        return;
    if (runner.thread) {
        queueJob([] { QThread::currentThread()->quit(); });
        runner.ender = new std::thread(&endRunner, runner.thread);
    }
    runner.closed = true;
}

void CredentialStore::waitForQuit() {
    {
        const QMutexLocker locked(&lock);
        if (runner.thread && QThread::currentThread() == runner.thread)
            return;
    }
    startQuit();
    std::thread* ender = nullptr;
    {
        const QMutexLocker locked(&lock);
        ender = std::exchange(runner.ender, nullptr);
    }
    if (!ender)
        return;
    ender->join();
    delete ender;
}

namespace {

// Whether a Secret Service is there to ask on the session bus (running, or started on demand). Asked of
// the bus itself, which answers even when the keyring does not.
bool secretServicePresent() {
    const QString name = QStringLiteral("org.freedesktop.secrets");
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    if (!daemon)
        return false;
    if (daemon->isServiceRegistered(name).value())
        return true;
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

// Runs one keychain job to its end in an event loop of the calling thread (the store's), however long
// the platform takes; the job deletes itself when it finishes, also after the loop ended early (the
// application's end). Why a job failed goes to `reason`: the account session says it once, with what
// follows, instead of a line per job.
template <typename Job, typename OnFinished>
CredentialStore::Status runJob(Job* job, const QString& name, int noticeMs, QString* reason,
                               OnFinished onFinished) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(name);
    // Given up at the application's end: no call starts that nobody would hear the end of.
    if (QThread::currentThread()->isInterruptionRequested()) {
        *reason = QStringLiteral("the app ended before the keychain answered");
        delete job;
        return CredentialStore::Status::Failed;
    }

    CredentialStore::Status status = CredentialStore::Status::Failed;
    bool done = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job*) {
        done = true;
        switch (job->error()) {
        case QKeychain::NoError:
            status = CredentialStore::Status::Ok;
            onFinished(job);
            break;
        case QKeychain::EntryNotFound:
            status = CredentialStore::Status::NotFound;
            break;
        default:
            *reason = job->errorString().simplified();
            if (reason->isEmpty())
                *reason = QStringLiteral("keychain error %1").arg(int(job->error()));
            status = job->error() != QKeychain::NoBackendAvailable && secretServicePresent()
                         ? CredentialStore::Status::Failed
                         : CredentialStore::Status::Unavailable;
            break;
        }
        loop.quit();
    });
    // A keyring that asks for its password answers once the user has: the call waits for that.
    QTimer::singleShot(noticeMs, &loop, [name, noticeMs] {
        qDebug().noquote() << QStringLiteral("[Keychain] No answer for \"%1\" within %2 s: the desktop's "
                                             "keychain is waiting for the user (a keyring to unlock or "
                                             "create) or is stuck; the call waits for its answer")
                                  .arg(name)
                                  .arg(noticeMs / 1000.0);
    });
    job->start();
    if (!done)
        loop.exec();
    if (!done)
        *reason = QStringLiteral("the app ended before the keychain answered");
    return status;
}

} // namespace

void CredentialStore::post(QObject* context, std::function<void(CredentialStore&)> job,
                           std::function<void()> done) {
    QObject* replies = QCoreApplication::instance();
    auto finished = [guard = QPointer<QObject>(context), hadContext = context != nullptr,
                     done = std::move(done)] {
        if (done && (guard || !hadContext))
            done();
    };
    const QMutexLocker locked(&lock);
    if (!installed)
        installed = std::make_shared<KeychainCredentialStore>(QString::fromLatin1(kAppPackage));
    const bool queued = replies && queueJob([store = installed, job = std::move(job),
                                             finished = std::move(finished), replies]() mutable {
        job(*store);
        const QMutexLocker locked(&lock);
        if (!runner.abandoned)
            QMetaObject::invokeMethod(replies, std::move(finished), Qt::QueuedConnection);
    });
    if (!queued)
        qWarning().noquote() << "[Keychain] A keychain call came after the application's end; it was not made";
}

CredentialStore::Status CredentialStore::read(const QString& name, QString* value) {
    const Status status = readEntry(name, value);
    ++runner.answers;
    return status;
}

CredentialStore::Status CredentialStore::write(const QString& name, const QString& value) {
    const Status status = writeEntry(name, value);
    ++runner.answers;
    return status;
}

CredentialStore::Status CredentialStore::remove(const QString& name) {
    const Status status = removeEntry(name);
    ++runner.answers;
    return status;
}

void CredentialStore::install(std::unique_ptr<CredentialStore> store) {
    const QMutexLocker locked(&lock);
    installed = std::move(store);
}

KeychainCredentialStore::KeychainCredentialStore(QString service, int noticeMs)
    : m_service(std::move(service))
    , m_noticeMs(noticeMs) {}

CredentialStore::Status KeychainCredentialStore::readEntry(const QString& name, QString* value) {
    QString result;
    const Status status = runJob(new QKeychain::ReadPasswordJob(m_service), name, m_noticeMs, &m_reason,
                                 [&](QKeychain::Job* job) {
                                     result = static_cast<QKeychain::ReadPasswordJob*>(job)->textData();
                                 });
    if (value)
        *value = status == Status::Ok ? result : QString();
    return status;
}

CredentialStore::Status KeychainCredentialStore::writeEntry(const QString& name, const QString& value) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setTextData(value);
    return runJob(job, name, m_noticeMs, &m_reason, [](QKeychain::Job*) {});
}

CredentialStore::Status KeychainCredentialStore::removeEntry(const QString& name) {
    const Status status = runJob(new QKeychain::DeletePasswordJob(m_service), name, m_noticeMs, &m_reason,
                                 [](QKeychain::Job*) {});
    return status == Status::NotFound ? Status::Ok : status;
}
