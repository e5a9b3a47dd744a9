#include "credentialStore.h"

#include "appconstants.h"
#include "nestedWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {
std::unique_ptr<CredentialStore>& installedStore() {
    static std::unique_ptr<CredentialStore> store;
    return store;
}

// Runs one keychain job to its end in a nested loop; the job deletes itself when it finishes, also
// after we stopped waiting for it. Why a job failed goes to `reason`: the account session says it once,
// with what follows, instead of a line per job.
template <typename Job, typename OnFinished>
CredentialStore::Status runJob(Job* job, const QString& name, int timeoutMs, QString* reason,
                               OnFinished onFinished) {
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(name);

    CredentialStore::Status status = CredentialStore::Status::Unavailable;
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
            status = CredentialStore::Status::Unavailable;
            *reason = job->errorString().simplified();
            if (reason->isEmpty())
                *reason = QStringLiteral("keychain error %1").arg(int(job->error()));
            break;
        }
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, [&] {
        *reason = QStringLiteral("no answer within %1 s").arg(timeoutMs / 1000.0);
        loop.quit();
    });
    job->start();
    if (!done)
        loop.exec();
    return status;
}

// The one thread of every keychain job, stopped when the application object goes away.
QObject* keychainContext() {
    static QPointer<QObject> context = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("keychain"));
        auto* object = new QObject;
        object->moveToThread(thread);
        QObject::connect(thread, &QThread::finished, object, &QObject::deleteLater);
        thread->start();
        qAddPostRoutine([] {
            QThread* running = keychainContext() ? keychainContext()->thread() : nullptr;
            if (!running)
                return;
            running->quit();
            running->wait();
            delete running;
        });
        return QPointer<QObject>(object);
    }();
    return context.data();
}

// Runs `work` on the keychain thread and waits for it in a nested event loop; inline when already on
// that thread, or once it has stopped.
void onKeychainThread(const std::function<void()>& work) {
    QObject* context = QCoreApplication::instance() ? keychainContext() : nullptr;
    if (!context || QThread::currentThread() == context->thread()) {
        work();
        return;
    }
    const NestedWait::Scope waiting;
    QEventLoop loop;
    QMetaObject::invokeMethod(
        context,
        [&work, &loop] {
            work();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    loop.exec();
}
} // namespace

CredentialStore* CredentialStore::instance() {
    auto& store = installedStore();
    if (!store)
        store = std::make_unique<KeychainCredentialStore>(QString::fromLatin1(kAppPackage));
    return store.get();
}

void CredentialStore::install(std::unique_ptr<CredentialStore> store) {
    installedStore() = std::move(store);
}

KeychainCredentialStore::KeychainCredentialStore(QString service, int timeoutMs)
    : m_service(std::move(service))
    , m_timeoutMs(timeoutMs) {}

CredentialStore::Status KeychainCredentialStore::read(const QString& name, QString* value) {
    QString result;
    Status status = Status::Unavailable;
    onKeychainThread([&] {
        status = runJob(
            new QKeychain::ReadPasswordJob(m_service), name, m_timeoutMs, &m_reason,
            [&](QKeychain::Job* job) { result = static_cast<QKeychain::ReadPasswordJob*>(job)->textData(); });
    });
    if (value)
        *value = status == Status::Ok ? result : QString();
    return status;
}

CredentialStore::Status KeychainCredentialStore::write(const QString& name, const QString& value) {
    Status status = Status::Unavailable;
    onKeychainThread([&] {
        auto* job = new QKeychain::WritePasswordJob(m_service);
        job->setTextData(value);
        status = runJob(job, name, m_timeoutMs, &m_reason, [](QKeychain::Job*) {});
    });
    return status;
}

CredentialStore::Status KeychainCredentialStore::remove(const QString& name) {
    Status status = Status::Unavailable;
    onKeychainThread([&] {
        status = runJob(new QKeychain::DeletePasswordJob(m_service), name, m_timeoutMs, &m_reason,
                        [](QKeychain::Job*) {});
    });
    return status == Status::NotFound ? Status::Ok : status;
}

void KeychainCredentialStore::runTogether(const std::function<void()>& work) {
    onKeychainThread(work);
}
