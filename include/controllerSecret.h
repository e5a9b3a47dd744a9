#pragma once

#include <QString>

// The engine controller's secret. Any local user who guesses it steers the tunnel, so the TUN helper
// accepts only a long one of plain letters and digits; the app makes 64 hexadecimal digits, and replaces
// a stored one (the settings file can be edited by hand) that the helper would refuse.
inline constexpr qsizetype kMinControllerSecretLength = 32;

inline bool isAcceptedControllerSecret(const QString& secret) {
    if (secret.size() < kMinControllerSecretLength)
        return false;
    for (const QChar c : secret) {
        const char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')))
            return false;
    }
    return true;
}
