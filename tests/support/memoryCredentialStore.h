#pragma once

#include "credentialStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHash>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

// Stands in for the platform's credential store; `available` false behaves like a store that is absent.
// Its calls run on the store's thread (CredentialStore::post): a test looks at `entries` once they have
// run (settleKeychain()).
class MemoryCredentialStore : public CredentialStore {
public:
    QHash<QString, QString> entries;
    std::atomic<bool> available = true;
    // Every call fails as one that a running keyring did not complete (no answer in the bus's time).
    std::atomic<bool> failing = false;
    // While held, every call waits as a keyring waiting for its password does: until released, or until
    // the application's end gives it up (Failed).
    std::atomic<bool> held = false;
    // Every call takes this long besides, as a keyring's change does on a busy disk.
    std::atomic<int> delayMs = 0;
    // Calls waiting (held, or for the delay), now.
    std::atomic<int> waiting = 0;
    // Calls that the store answered (a failure too), counted once their change is made.
    std::atomic<int> calls = 0;

    QString unavailableReason() const override {
        return available ? QStringLiteral("the app ended before the keychain answered") : QString();
    }

    // Installs a fresh store for the account session and returns it.
    static MemoryCredentialStore* installFresh() {
        auto store = std::make_unique<MemoryCredentialStore>();
        MemoryCredentialStore* raw = store.get();
        CredentialStore::install(std::move(store));
        return raw;
    }

protected:
    Status readEntry(const QString& name, QString* value) override {
        if (!answered())
            return Status::Failed;
        if (!available)
            return Status::Unavailable;
        if (failing)
            return ended(Status::Failed);
        if (!entries.contains(name))
            return ended(Status::NotFound);
        *value = entries.value(name);
        return ended(Status::Ok);
    }
    Status writeEntry(const QString& name, const QString& value) override {
        if (!answered())
            return Status::Failed;
        if (!available)
            return Status::Unavailable;
        if (failing)
            return ended(Status::Failed);
        entries.insert(name, value);
        return ended(Status::Ok);
    }
    Status removeEntry(const QString& name) override {
        if (!answered())
            return Status::Failed;
        if (!available)
            return Status::Unavailable;
        if (failing)
            return ended(Status::Failed);
        entries.remove(name);
        return ended(Status::Ok);
    }
private:
    Status ended(Status status) {
        ++calls;
        return status;
    }
    // Waits while held and for the delay, in an event loop as a keychain call does; false when the wait
    // was given up.
    bool answered() {
        const QDeadlineTimer slow(delayMs.load());
        const auto over = [this, &slow] { return !held && slow.hasExpired(); };
        if (over())
            return true;
        ++waiting;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (over() || QThread::currentThread()->isInterruptionRequested())
                loop.quit();
        });
        poll.start(5);
        loop.exec();
        --waiting;
        return over();
    }
};

// Every call of the credential store given so far has run, and what they answered has been taken in.
inline void settleKeychain() {
    auto ran = std::make_shared<QSemaphore>();
    CredentialStore::post(nullptr, [ran](CredentialStore&) { ran->release(); });
    ran->acquire();
    QCoreApplication::sendPostedEvents();
}
