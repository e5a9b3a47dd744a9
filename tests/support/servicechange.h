#pragma once

#include "sanitizer.h"
#include "service.h"

#include <QSignalSpy>
#include <QString>

#include <functional>

// Asks the service for a connection change (`ask` returns whether it began) and waits, with the event
// loop turning, for the service to tell its end: the result ("ok", "failed", "abandoned"), "refused" when
// it did not begin, "ok" when the service had nothing to wait for, "no answer" when the time (the plain
// build's, as for waitMs) ran out.
inline QString runServiceChange(service& svc, const std::function<bool()>& ask, int timeoutMs = 30000) {
    QSignalSpy finished(&svc, &service::connectionChangeFinished);
    if (!ask())
        return QStringLiteral("refused");
    if (finished.isEmpty() && !svc.isConnectionChanging())
        return QStringLiteral("ok");
    if (finished.isEmpty() && !finished.wait(waitMs(timeoutMs)))
        return QStringLiteral("no answer");
    return finished.first().at(1).toString();
}

inline QString toggleConnection(service& svc) {
    return runServiceChange(svc, [&svc] { return svc.ToggleConnection(); });
}
