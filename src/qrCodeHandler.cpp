#include "qrCodeHandler.h"

#include "utils.h"

QrCodeHandler* QrCodeHandler::getInstance() {
    return AppScopedSingleton<QrCodeHandler>::instance([] { return new QrCodeHandler(); });
}
