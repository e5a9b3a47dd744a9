#include "pendingResume.h"

#include "service.h"
#include "versionChecker.h"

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
            if (!connectionService->getHasPrivileges() && !connectionService->requestPrivileges()) {
                connectionService->clearPendingConnection();
                return;
            }
            connectionService->setTunEnabled(true);
            connectionService->resumePendingConnection();
        },
        Qt::QueuedConnection);
}
