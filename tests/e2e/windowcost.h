#pragma once

// What the real window pays for a panel reply: the longest stretch of its GUI thread's own CPU time between
// two turns of its event loop, and the peak resident memory above the start, from the step that brings the
// reply until the window shows it and has drawn it. Include it in the test's one source file (see
// peakmemory.h).
//
// The CPU stretch is the window's own work, the same on a busy machine and an idle one: a freeze of work, or
// a row whose cost grows with the rows, shows in it in full. The wall-clock lateness of the thread is logged
// as a figure only (bench/window_waits.py gathers it): on a loaded machine the GUI thread also sleeps on the
// rasteriser's threads and the X server, which wait in the run queue.
#include "appwindow.h"
#include "loopcpu.h"
#include "peakmemory.h"
#include "sanitizer.h"
#include "stallprobe.h"

#include <QQuickWindow>
#include <QString>
#include <QtTest>

struct WindowCost {
    bool shown = false;
    qint64 longestCpuMs = 0;
    // The GUI thread's CPU time from the step until the window has drawn what it shows.
    qint64 cpuMs = 0;
    qint64 peakAboveStartMb = 0;
    QString report;
};

// Runs `step`, waits until `shown()` holds, then for frames drawn after it (the render thread's sync of a
// new text or list is paid by the GUI thread too). A panel's reply should be on its way from within the
// step: build large scripted bodies before it, so the test's own panel does not count.
template <class Step, class Shown>
WindowCost measureWindowCost(QQuickWindow* window, Step step, Shown shown, int timeoutMs = waitMs(120000)) {
    WindowCost cost;
    PeakMemory peak;
    StallProbe lateness;
    LoopCpuProbe work;
    step();
    cost.shown = QTest::qWaitFor(shown, timeoutMs);
    if (cost.shown && window)
        cost.shown = AppWindow::framesDrawn(window, timeoutMs);
    cost.longestCpuMs = work.longestMs();
    cost.cpuMs = work.totalMs();
    cost.peakAboveStartMb = (peak.stop() - peak.before) / (1024 * 1024);
    cost.report = QStringLiteral("GUI thread %1; wall clock: %2; peak %3 MB above the start")
                      .arg(work.report(), lateness.report())
                      .arg(cost.peakAboveStartMb);
    return cost;
}

// `cost` logged under `what`, then checked: the window showed what it waited for, its GUI thread never
// worked `cpuBoundMs` or more without a turn of its event loop (not in the sanitizer build), nor its memory's
// peak rose `peakBoundMb` or more above the start.
inline void expectWithinBounds(const WindowCost& cost, const QString& what, qint64 cpuBoundMs,
                               qint64 peakBoundMb) {
    const QString report = what + QStringLiteral(": ") + cost.report;
    qInfo("%s", qPrintable(report));
    QVERIFY2(cost.shown, qPrintable(report));
    if (!kSanitized)
        QVERIFY2(cost.longestCpuMs < cpuBoundMs, qPrintable(report));
    QVERIFY2(cost.peakAboveStartMb < peakBoundMb, qPrintable(report));
}
