#pragma once

#include "panelReader.h"
#include "sanitizer.h"

#include <QObject>
#include <QtTest>

#include <memory>

// Returns once every reply of `caller` whose reading has started has reached it: the panel reader runs a
// caller's jobs in order, and their answers are posted to its thread in that order, before this one's.
// The time-out is the plain build's (waitMs).
inline bool panelReaderSettled(QObject* caller, int timeoutMs = 10000) {
    const auto done = std::make_shared<bool>(false);
    PanelReader::run<bool>(
        caller, [] { return true; }, [done](bool) { *done = true; }, {});
    return QTest::qWaitFor([done] { return *done; }, waitMs(timeoutMs));
}
