#include "panelseam.h"

#include "networkHandler.h"
#include "utils.h"

PanelSeam::PanelSeam(const FakePanel& panel)
    : PanelSeam(panel.baseUrl()) {}

PanelSeam::PanelSeam(const QUrl& target)
    : m_manager(PanelRoutingAccessManager::forBuildPanel(target)) {
    NetworkHandler::getDirectInstance()->setAccessManagerForTesting(m_manager);
}

PanelSeam::~PanelSeam() {
    // Only when our manager is still installed: the handler may have been torn down with the app.
    if (NetworkHandler* handler = AppScopedSingleton<NetworkHandler>::existing();
        handler && handler->accessManager() == m_manager)
        handler->setAccessManagerForTesting(nullptr);
}
