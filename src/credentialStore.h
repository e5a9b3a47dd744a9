#pragma once

#include <QString>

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

    // The store the account session uses: the platform's, unless one was installed (tests).
    static CredentialStore* instance();
    static void install(std::unique_ptr<CredentialStore> store);
};

// The Secret Service / Keychain / Credential Manager through qtkeychain, never its plaintext fallback.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service, int timeoutMs = 15000);

    Status read(const QString& name, QString* value) override;
    Status write(const QString& name, const QString& value) override;
    Status remove(const QString& name) override;

private:
    QString m_service;
    int m_timeoutMs;
};
