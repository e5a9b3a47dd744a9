#include "storeHandler.h"

#include "authHandler.h"
#include "utils.h"

StoreHandler* StoreHandler::getInstance() {
    return AppScopedSingleton<StoreHandler>::instance([] { return new StoreHandler(); });
}

StoreHandler::StoreHandler() {
    connect(AuthHandler::getInstance(), &AuthHandler::isLoggedInChanged, this,
            &StoreHandler::onLoginStateChanged);
}

void StoreHandler::onLoginStateChanged() {}
