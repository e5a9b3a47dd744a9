#include "announcementHandler.h"

#include "authHandler.h"
#include "utils.h"

AnnouncementHandler* AnnouncementHandler::getInstance() {
    return AppScopedSingleton<AnnouncementHandler>::instance([] { return new AnnouncementHandler(); });
}

AnnouncementHandler::AnnouncementHandler() {
    connect(AuthHandler::getInstance(), &AuthHandler::isLoggedInChanged, this,
            &AnnouncementHandler::onLoginStateChanged);
}

void AnnouncementHandler::onLoginStateChanged() {}
