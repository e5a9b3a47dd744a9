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
            connectionService->setTunEnabled(true);
            connectionService->resumePendingConnection();
        },
        Qt::QueuedConnection);
}
