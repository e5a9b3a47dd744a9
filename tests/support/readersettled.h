#pragma once

#include "panelReader.h"

#include <QObject>
#include <QtTest>

// Returns once every reply whose reading has started has reached its caller: the panel reader runs its
// jobs in order, and their answers are posted to this thread in that order, before this one's.
inline bool panelReaderSettled(int timeoutMs = 10000) {
    QObject context;
    bool done = false;
    PanelReader::run<bool>(
        &context, [] { return true; }, [&done](bool) { done = true; }, {});
    return QTest::qWaitFor([&done] { return done; }, timeoutMs);
}
