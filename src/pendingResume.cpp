#include "pendingResume.h"

#include "service.h"
#include "subscription.h"
#include "versionChecker.h"

#include <memory>

namespace {

// Turns TUN mode on and resumes the pending connection, through the helper's prompt when needed.
void resumeWhenAllowed(service* connectionService) {
    const auto resume = [connectionService] {
        connectionService->setTunEnabled(true);
        connectionService->resumePendingConnection();
    };
    if (connectionService->getHasPrivileges()) {
        resume();
        return;
    }
    // The prompt's answer comes later: the resume follows it, once.
    const auto answer = std::make_shared<QMetaObject::Connection>();
    *answer =
        QObject::connect(connectionService, &service::connectionChangeFinished, connectionService,
                         [connectionService, answer, resume](const QString& change, const QString& result) {
                             if (change != QLatin1String(service::kElevation))
                                 return;
                             QObject::disconnect(*answer);
                             if (result == QLatin1String("ok") && connectionService->getHasPrivileges())
                                 resume();
                             else
                                 connectionService->clearPendingConnection();
                         });
    if (!connectionService->requestPrivileges()) {
        QObject::disconnect(*answer);
        connectionService->clearPendingConnection();
    }
}

} // namespace

void armPendingConnectionResume(service* connectionService) {
    QObject::connect(
        VersionChecker::getInstance(), &VersionChecker::canUseAppChanged, connectionService,
        [connectionService, handled = false]() mutable {
            if (handled || !VersionChecker::getInstance()->canUseApp())
                return;
            handled = true;
            // Linux has no elevated relaunch: this process asks for the TUN helper itself, and only
            // when there is something to resume.
            if (!connectionService->hasPendingConnection())
                return;
            // The plan's nodes come from the database, read on the disk writer: the resume waits for them.
            SubscriptionHandler* store = SubscriptionHandler::getInstance();
            if (!store->isLoaded()) {
                const auto read = std::make_shared<QMetaObject::Connection>();
                *read = QObject::connect(store, &SubscriptionHandler::loadedChanged, connectionService,
                                         [connectionService, read] {
                                             QObject::disconnect(*read);
                                             resumeWhenAllowed(connectionService);
                                         });
                return;
            }
            resumeWhenAllowed(connectionService);
        },
        Qt::QueuedConnection);
}
