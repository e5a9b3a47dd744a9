#include "ticketHandler.h"

#include "authHandler.h"
#include "utils.h"

TicketHandler* TicketHandler::getInstance() {
    return AppScopedSingleton<TicketHandler>::instance([] { return new TicketHandler(); });
}

TicketHandler::TicketHandler() {
    connect(AuthHandler::getInstance(), &AuthHandler::isLoggedInChanged, this,
            &TicketHandler::onLoginStateChanged);
}

void TicketHandler::onLoginStateChanged() {}
