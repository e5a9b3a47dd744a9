#pragma once

#include "credentialStore.h"

#include <QHash>

// Stands in for the platform's credential store; `available` false behaves like a store that is absent.
class MemoryCredentialStore : public CredentialStore {
public:
    QHash<QString, QString> entries;
    bool available = true;

    Status read(const QString& name, QString* value) override {
        if (!available)
            return Status::Unavailable;
        if (!entries.contains(name))
            return Status::NotFound;
        *value = entries.value(name);
        return Status::Ok;
    }
    Status write(const QString& name, const QString& value) override {
        if (!available)
            return Status::Unavailable;
        entries.insert(name, value);
        return Status::Ok;
    }
    Status remove(const QString& name) override {
        if (!available)
            return Status::Unavailable;
        entries.remove(name);
        return Status::Ok;
    }

    // Installs a fresh store for the account session and returns it.
    static MemoryCredentialStore* installFresh() {
        auto store = std::make_unique<MemoryCredentialStore>();
        MemoryCredentialStore* raw = store.get();
        CredentialStore::install(std::move(store));
        return raw;
    }
};
