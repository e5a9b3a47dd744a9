#pragma once

#include <QFileDevice>

#include <sys/types.h>

// The program's files and folders (the settings, the engine's configuration and rule sets, the database,
// the log, the single-instance lock and runtime folder) hold the account, the nodes' credentials and what the
// user did: their owner alone may use them. Each is made so from the start, and one an older version left
// open to others is narrowed.
inline constexpr QFileDevice::Permissions OwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
inline constexpr QFileDevice::Permissions OwnerOnlyFolder = OwnerOnlyFile | QFileDevice::ExeOwner;

// Whether anyone but the owner may read, write or enter with `permissions`.
constexpr bool openToOthers(QFileDevice::Permissions permissions) {
    constexpr QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
    return (permissions & others).toInt() != 0;
}

// `permissions` as the system's mode bits, for its own calls (open, mkdir, chmod).
constexpr mode_t unixMode(QFileDevice::Permissions permissions) {
    const auto bits = static_cast<unsigned>(permissions.toInt());
    return static_cast<mode_t>((((bits >> 12) & 07) << 6) | (((bits >> 4) & 07) << 3) | (bits & 07));
}
static_assert(unixMode(OwnerOnlyFile) == 0600 && unixMode(OwnerOnlyFolder) == 0700);
