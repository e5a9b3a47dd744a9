#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;

// The platform's credential store, where the session token and the password kept for renewed sign-in
// live. Values never go to a file of ours. A call can take as long as the user takes to answer the
// keyring's password prompt, so calls run as jobs on a thread of the store's own: the caller gives a job
// and goes on, and hears how it went when it has ended.
class CredentialStore {
public:
    // Unavailable: there is no keychain service to ask. Failed: the service is there, but the call did
    // not succeed (refused, no keyring to keep it in, no answer in the bus's time).
    enum class Status { Ok, NotFound, Unavailable, Failed };

    virtual ~CredentialStore() = default;

    // The store's calls, made by a job on the store's thread (see post()); the end of each tells the
    // application's end that the store still answers. Removing an entry that does not exist is Ok.
    Status read(const QString& name, QString* value);
    Status write(const QString& name, const QString& value);
    Status remove(const QString& name);
    // Why the last call did not succeed, in the platform's words; empty when every call did.
    virtual QString unavailableReason() const { return {}; }

    // Runs `job` with the installed store on the store's thread, after every job given before it (so a
    // later save or removal wins over an earlier one), then `done` on the application object's thread,
    // unless `context` was given and is gone by then. Called on that thread. What the job fills in is
    // shared by the job and `done` through their captures, never kept in the caller's frame: the caller
    // has gone on long before. When the application ends, the jobs given so far run on while the store
    // answers; a call unanswered for a few seconds is given up, and the jobs after it with it (they see
    // QThread::isInterruptionRequested()).
    static void post(QObject* context, std::function<void(CredentialStore&)> job,
                     std::function<void()> done = {});

    // The store the jobs use from now on: the platform's, unless one was installed (tests). A store
    // replaced while its jobs are queued lives until they have run.
    static void install(std::unique_ptr<CredentialStore> store);

    // The quit's first half, as the application's end begins: no job is taken from now on, and the bound
    // of the jobs given so far counts from now, beside the rest of the end (the disk writer's last writes).
    // Called off the store's thread.
    static void startQuit();
    // The quit's wait: starts the quit if nothing did, and returns once the jobs given so far have run on
    // as post() says, within its bound. Runs by itself at the application object's end and at exit(); an
    // end that runs neither (the X server's) calls it. Called off the store's thread.
    static void waitForQuit();

protected:
    virtual Status readEntry(const QString& name, QString* value) = 0;
    virtual Status writeEntry(const QString& name, const QString& value) = 0;
    virtual Status removeEntry(const QString& name) = 0;
};

// The Secret Service / Keychain / Credential Manager through qtkeychain, never its plaintext fallback.
// Its calls wait in an event loop of the store's thread until the platform answers (qtkeychain's queue
// of jobs is tied to one thread), however long a keyring waits for its password; a call unanswered after
// `noticeMs` is said in the log.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service, int noticeMs = 15000);

    QString unavailableReason() const override { return m_reason; }

protected:
    Status readEntry(const QString& name, QString* value) override;
    Status writeEntry(const QString& name, const QString& value) override;
    Status removeEntry(const QString& name) override;

private:
    QString m_service;
    int m_noticeMs;
    QString m_reason;
};
