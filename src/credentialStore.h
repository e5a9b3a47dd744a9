#pragma once

#include <QString>

#include <functional>
#include <memory>

// A small synchronous front to the platform's credential store, where the session token and the
// password kept for renewed sign-in live. Values never go to a file of ours.
class CredentialStore {
public:
    enum class Status { Ok, NotFound, Unavailable };

    virtual ~CredentialStore() = default;

    virtual Status read(const QString& name, QString* value) = 0;
    virtual Status write(const QString& name, const QString& value) = 0;
    // Removing an entry that does not exist is Ok.
    virtual Status remove(const QString& name) = 0;
    // Runs `work`, which calls this store, as one job and returns when it has finished.
    virtual void runTogether(const std::function<void()>& work) { work(); }
    // Why the last call answered Unavailable, in the platform's words; empty when it never did.
    virtual QString unavailableReason() const { return {}; }

    // The store the account session uses: the platform's, unless one was installed (tests).
    static CredentialStore* instance();
    static void install(std::unique_ptr<CredentialStore> store);
};

// The Secret Service / Keychain / Credential Manager through qtkeychain, never its plaintext fallback.
// Every keychain job runs on one thread of its own (qtkeychain's queue of jobs is tied to one thread);
// the caller waits in a nested event loop, so the GUI thread keeps handling events meanwhile.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service, int timeoutMs = 15000);

    Status read(const QString& name, QString* value) override;
    Status write(const QString& name, const QString& value) override;
    Status remove(const QString& name) override;
    void runTogether(const std::function<void()>& work) override;
    QString unavailableReason() const override { return m_reason; }

private:
    QString m_service;
    int m_timeoutMs;
    QString m_reason;
};
