#pragma once

// What the real window pays for a panel reply: the longest its GUI thread was kept from its events and the
// peak resident memory above the start, from the step that brings the reply until the window shows it
// and has drawn it. Include it in the test's one source file (see peakmemory.h).
#include "peakmemory.h"
#include "stallprobe.h"

#include <QQuickWindow>
#include <QString>
#include <QtTest>

struct WindowCost {
    bool shown = false;
    qint64 worstWaitMs = 0;
    qint64 peakAboveStartMb = 0;
    QString report;
};

// Runs `step`, waits until `shown()` holds, then for frames drawn after it (the render thread's sync of a
// new text or list is paid by the GUI thread too). A panel's reply should be on its way from within the
// step: build large scripted bodies before it, so the test's own panel does not count.
template <class Step, class Shown>
WindowCost measureWindowCost(QQuickWindow* window, Step step, Shown shown, int timeoutMs = 120000) {
    WindowCost cost;
    PeakMemory peak;
    StallProbe probe;
    step();
    cost.shown = QTest::qWaitFor(shown, timeoutMs);
    if (cost.shown && window) {
        int frames = 0;
        const QMetaObject::Connection counting =
            QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; });
        window->update();
        cost.shown = QTest::qWaitFor([&] { return frames >= 2 || (window->update(), false); }, timeoutMs);
        QObject::disconnect(counting);
    }
    cost.worstWaitMs = probe.worstLateMs();
    cost.peakAboveStartMb = (peak.stop() - peak.before) / (1024 * 1024);
    cost.report = QStringLiteral("GUI thread %1; peak %2 MB above the start").arg(probe.report()).arg(cost.peakAboveStartMb);
    return cost;
}

// `cost` logged under `what`, then checked: the window showed what it waited for, its thread was never kept
// from its events for `waitBoundMs` or more, nor its memory's peak `peakBoundMb` or more above the start.
inline void expectWithinBounds(const WindowCost& cost, const QString& what, qint64 waitBoundMs, qint64 peakBoundMb) {
    const QString report = what + QStringLiteral(": ") + cost.report;
    qInfo("%s", qPrintable(report));
    QVERIFY2(cost.shown, qPrintable(report));
    QVERIFY2(cost.worstWaitMs < waitBoundMs, qPrintable(report));
    QVERIFY2(cost.peakAboveStartMb < peakBoundMb, qPrintable(report));
}
