#pragma once

#include "pictureStore.h"
#include "sanitizer.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariant>

#include <memory>

class FakePanel;
class PeakMemory;
class QQmlEngine;

// What a QML test can reach besides the mocks: the URLs the interface asked the system browser to
// open, and the folders of this run.
class QmlTestHarness : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList openedUrls READ openedUrls NOTIFY openedUrlsChanged)
    // False: no browser answers, so Qt.openUrlExternally returns false and records nothing.
    Q_PROPERTY(bool browserAnswers READ browserAnswers WRITE setBrowserAnswers NOTIFY browserAnswersChanged)
    Q_PROPERTY(QString screenshotDir READ screenshotDir CONSTANT)
    Q_PROPERTY(QString settingsDir READ settingsDir CONSTANT)
    Q_PROPERTY(QString settingsFilePath READ settingsFilePath CONSTANT)
    // True in the sanitizer build: waits allow for its pace, and no bound on time is checked there.
    Q_PROPERTY(bool sanitized READ sanitized CONSTANT)

public:
    QmlTestHarness(QString settingsDir, QString screenshotDir, QObject* parent = nullptr);

    QStringList openedUrls() const { return m_openedUrls; }
    bool browserAnswers() const { return m_browserAnswers; }
    void setBrowserAnswers(bool answers);
    QString screenshotDir() const { return m_screenshotDir; }
    QString settingsDir() const { return m_settingsDir; }
    QString settingsFilePath() const;
    static bool sanitized() { return kSanitized; }
    // A wait's time-out, `ms` as for the plain build, longer under the sanitizers (sanitizer.h).
    Q_INVOKABLE int waitMs(int ms) const { return ::waitMs(ms); }

    Q_INVOKABLE void clearOpenedUrls();
    // The CPU time the calling thread has used, in milliseconds to the microsecond: a bound on work that
    // holds on a loaded machine (tests/support/threadcpu.h).
    Q_INVOKABLE double threadCpuMs() const;
    // A value of the application's INI file (`ini` true) or of the platform's default store of the
    // application (`ini` false), read from disk now.
    Q_INVOKABLE QVariant storedSetting(const QString& key, bool ini = true) const;
    Q_INVOKABLE void removeStoredSetting(const QString& key, bool ini = true) const;
    // Holds `key` down on `window` as a keyboard does: a press, `repeats` auto-repeated release and press
    // pairs, then the release (QTest's key presses never repeat).
    Q_INVOKABLE void holdKey(QObject* window, int key, int repeats) const;
    // Presses and releases `key` on `window` as the X server reports them, with the key's scan code and
    // the server's time stamps: `events` holds "press" or "release" with its millisecond, counted from a
    // time far past every earlier call, and true where Qt marks it as a repeat (it does so for a release
    // and a press of one key at one instant that it finds queued together): ["release", 80, true].
    Q_INVOKABLE void serverKeys(QObject* window, int key, const QVariantList& events) const;
    // Double-clicks `item` at (x, y) as the platform does: the presses' time stamps lie `gapMs` apart,
    // the window runs for that long between the clicks, and it makes the double-click event itself
    // (QML's mouseDoubleClickSequence puts a double-click interval between the presses' stamps, so the
    // second one is not part of a double click).
    Q_INVOKABLE void doubleClick(QObject* item, qreal x, qreal y, int gapMs = 0) const;
    // A loopback server, started on first use, that answers 404 and records every request: its address
    // ("http://127.0.0.1:<port>"), and the paths with query asked for so far.
    Q_INVOKABLE QString requestLogUrl();
    Q_INVOKABLE QStringList loggedRequests() const;
    // An inline picture (data:image/png;base64,...) of `side` x `side` transparent pixels, a few tens of
    // kilobytes; each `variant` has bytes of its own.
    Q_INVOKABLE QString zeroPicture(int side, int variant) const;
    // An inline PNG of `width` x `height` pixels of one colour.
    Q_INVOKABLE QString solidPicture(int width, int height, const QColor& color) const;
    // An inline progressive JPEG of a few hundred bytes whose frame declares `side` x `side`.
    Q_INVOKABLE QString progressiveJpeg(int side) const;
    // An inline progressive JPEG declaring `side` x `side` in `scans` scans, all but a few without data.
    Q_INVOKABLE QString scanHeavyJpeg(int side, int scans) const;
    // The source of an inline picture's bytes held as the ticket back end holds a reply's picture, until
    // the harness goes; empty for anything else.
    Q_INVOKABLE QString heldPicture(const QString& inlinePicture);
    // Drops the harness's holds on a held picture, as a back end lets a record go.
    Q_INVOKABLE void letGo(const QString& source);
    // Whether anything holds the picture of a held source.
    Q_INVOKABLE bool isHeld(const QString& source) const;
    // The process's resident memory from here on: its highest point, and what it holds now, in megabytes
    // above what it held at the start (tests/support/peakmemory.h).
    Q_INVOKABLE void startMemoryPeak();
    Q_INVOKABLE double memoryPeakMb() const;
    Q_INVOKABLE double memoryNowMb() const;
    // Picture requests the window's picture provider has answered so far, loaded or failed.
    Q_INVOKABLE int picturesAnswered() const;

public slots:
    // Target of QDesktopServices::setUrlHandler: Qt.openUrlExternally lands here, never in a browser.
    void openUrl(const QUrl& url);

signals:
    void openedUrlsChanged();
    void browserAnswersChanged();
    void urlOpened(const QString& url);

private:
    QString m_settingsDir;
    QString m_screenshotDir;
    QStringList m_openedUrls;
    bool m_browserAnswers = true;
    FakePanel* m_requestLog = nullptr;
    std::shared_ptr<PeakMemory> m_memory;
    QList<std::shared_ptr<const PictureStore::Held>> m_heldPictures;
};

// Base type of the QML mocks (TervoMocks/MockObject). QML cannot declare a method whose name begins with
// an upper-case letter, so the service's two such slots forward to the mock's `toggleConnection()` and
// `loadSubscription(url)`.
class MockObject : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

public slots:
    bool ToggleConnection();
    void LoadSubscription(const QString& subUrl);
};

// The set-up object of the Qt Quick Test runner.
class QmlTestSetup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable();
    void qmlEngineAvailable(QQmlEngine* engine);
    void cleanupTestCase();

private:
    QTemporaryDir m_settingsDir;
    QmlTestHarness* m_harness = nullptr;
};
