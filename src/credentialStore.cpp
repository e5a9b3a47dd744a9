#include "credentialStore.h"

#include "appconstants.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {
std::unique_ptr<CredentialStore>& installedStore() {
    static std::unique_ptr<CredentialStore> store;
    return store;
}

// Runs one keychain job to its end in a nested loop; the job deletes itself when it finishes, also
// after we stopped waiting for it.
template <typename Job, typename OnFinished>
CredentialStore::Status runJob(Job* job, const QString& name, int timeoutMs, OnFinished onFinished) {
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
            qDebug().noquote() << "[CredentialStore] Store error" << int(job->error());
            break;
        }
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, [&] {
        qDebug().noquote() << "[CredentialStore] Store did not answer in time";
        loop.quit();
    });
    job->start();
    if (!done)
        loop.exec();
    return status;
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
    const Status status =
        runJob(new QKeychain::ReadPasswordJob(m_service), name, m_timeoutMs, [&](QKeychain::Job* job) {
            result = static_cast<QKeychain::ReadPasswordJob*>(job)->textData();
        });
    if (value)
        *value = status == Status::Ok ? result : QString();
    return status;
}

CredentialStore::Status KeychainCredentialStore::write(const QString& name, const QString& value) {
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setTextData(value);
    return runJob(job, name, m_timeoutMs, [](QKeychain::Job*) {});
}

CredentialStore::Status KeychainCredentialStore::remove(const QString& name) {
    const Status status =
        runJob(new QKeychain::DeletePasswordJob(m_service), name, m_timeoutMs, [](QKeychain::Job*) {});
    return status == Status::NotFound ? Status::Ok : status;
}
