#include "qmltestharness.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QStyleHints>
#include <QTimer>
#include <QWindow>

#include "buildconfig.h"
#include "fakepanel.h"
#include "hostilepictures.h"
#include "inlinePicture.h"
#include "peakmemory.h"
#include "pictures.h"
#include "settingsFile.h"
#include "startup.h"
#include "threadcpu.h"

// Qt's own test keyboard and mouse reach a window this way (qtestkeyboard.h, qtestmouse.h): through the
// shortcuts first, and through the application's mouse handling, which makes the double-click event.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods,
                                               const QString& text, bool autorep, ushort count);
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

namespace {

// Schemes whose opening the harness records; anything else would reach the real desktop.
const QStringList kUrlSchemes{"http", "https", "mailto", "file",    "ftp", "tel",
                              "data", "about", "weixin", "alipays", "tg"};

// What the program holds of the INI file or of the platform's default store: what the window wrote is there
// at once, and the disk writer saves it.
SettingsFile& settingsFor(bool ini) {
    return ini ? SettingsFile::app() : SettingsFile::platformDefault();
}

QString envOr(const char* name, const QString& fallback) {
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

} // namespace

QmlTestHarness::QmlTestHarness(QString settingsDir, QString screenshotDir, QObject* parent)
    : QObject(parent)
    , m_settingsDir(std::move(settingsDir))
    , m_screenshotDir(std::move(screenshotDir)) {}

QString QmlTestHarness::zeroPicture(int side, int variant) const {
    return HostilePictures::dataUrl(HostilePictures::zeroPng(quint32(side), variant));
}

QString QmlTestHarness::solidPicture(int width, int height, const QColor& color) const {
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(color);
    return HostilePictures::dataUrl(HostilePictures::encoded(picture, "png"));
}

QString QmlTestHarness::progressiveJpeg(int side) const {
    return HostilePictures::dataUrl(HostilePictures::declaringJpeg(side, HostilePictures::JpegKind::Progressive),
                                    QStringLiteral("image/jpeg"));
}

QString QmlTestHarness::scanHeavyJpeg(int side, int scans) const {
    return HostilePictures::dataUrl(HostilePictures::scanHeavyJpeg(side, scans), QStringLiteral("image/jpeg"));
}

QString QmlTestHarness::heldPicture(const QString& inlinePicture) {
    const auto bytes = InlinePicture::bytes(inlinePicture);
    if (!bytes)
        return {};
    m_heldPictures.append(PictureStore::hold(*bytes));
    return m_heldPictures.last()->source();
}

void QmlTestHarness::letGo(const QString& source) {
    m_heldPictures.removeIf([&](const auto& held) { return held->source() == source; });
}

bool QmlTestHarness::isHeld(const QString& source) const {
    return PictureStore::find(source).has_value();
}

void QmlTestHarness::startMemoryPeak() {
    m_memory = std::make_shared<PeakMemory>();
}

double QmlTestHarness::memoryPeakMb() const {
    return m_memory ? double(m_memory->highest() - m_memory->before) / (1 << 20) : 0;
}

double QmlTestHarness::memoryNowMb() const {
    return m_memory ? double(statusBytes("VmRSS") - m_memory->before) / (1 << 20) : 0;
}

int QmlTestHarness::picturesAnswered() const {
    return PictureProvider::answered();
}

QString QmlTestHarness::settingsFilePath() const {
    return settingsFor(true).fileName();
}

double QmlTestHarness::threadCpuMs() const {
    return double(threadCpuNs()) / 1e6;
}

void QmlTestHarness::clearOpenedUrls() {
    if (m_openedUrls.isEmpty())
        return;
    m_openedUrls.clear();
    emit openedUrlsChanged();
}

QVariant QmlTestHarness::storedSetting(const QString& key, bool ini) const {
    return settingsFor(ini).value(key);
}

void QmlTestHarness::removeStoredSetting(const QString& key, bool ini) const {
    settingsFor(ini).remove(key);
}

// QDesktopServices reports failure when its handler cannot be called: a name the harness lacks stands in
// for a desktop where no browser answers.
void QmlTestHarness::setBrowserAnswers(bool answers) {
    if (answers == m_browserAnswers)
        return;
    m_browserAnswers = answers;
    for (const QString& scheme : kUrlSchemes)
        QDesktopServices::setUrlHandler(scheme, this, answers ? "openUrl" : "noBrowserAnswers");
    emit browserAnswersChanged();
}

QString QmlTestHarness::requestLogUrl() {
    if (!m_requestLog) {
        m_requestLog = new FakePanel(this);
        if (!m_requestLog->listen())
            qFatal("request log server: %s", qPrintable(m_requestLog->errorString()));
    }
    return m_requestLog->baseUrl().toString();
}

QStringList QmlTestHarness::loggedRequests() const {
    QStringList paths;
    if (m_requestLog) {
        for (const FakePanelRequest& request : m_requestLog->requests())
            paths.append(request.query.isEmpty() ? request.path : request.path + u'?' + request.query);
    }
    return paths;
}

void QmlTestHarness::openUrl(const QUrl& url) {
    m_openedUrls.append(url.toString());
    emit openedUrlsChanged();
    emit urlOpened(url.toString());
}

void QmlTestHarness::holdKey(QObject* window, int key, int repeats) const {
    auto* target = qobject_cast<QWindow*>(window);
    if (!target)
        return;
    const auto send = [&](QEvent::Type type, bool autoRepeat) {
        // As a real key does, a press reaches the window's shortcuts first.
        if (type == QEvent::KeyPress && qt_sendShortcutOverrideEvent(target, 0, key, Qt::NoModifier, QString(), autoRepeat, 1))
            return;
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(target, &event);
    };
    send(QEvent::KeyPress, false);
    for (int i = 0; i < repeats; ++i) {
        send(QEvent::KeyRelease, true);
        send(QEvent::KeyPress, true);
    }
    send(QEvent::KeyRelease, false);
}

void QmlTestHarness::serverKeys(QObject* window, int key, const QVariantList& events) const {
    auto* target = qobject_cast<QWindow*>(window);
    if (!target)
        return;
    // X11's scan code of Return; the filter only compares scan codes.
    constexpr quint32 scanCode = 36;
    static quint64 base = 1 << 20;
    base += 1 << 20;
    const QString text = key == Qt::Key_Space ? QStringLiteral(" ") : QStringLiteral("\r");
    for (const QVariant& entry : events) {
        const QVariantList pair = entry.toList();
        const bool press = pair.value(0).toString() == QLatin1String("press");
        const quint64 at = base + pair.value(1).toULongLong();
        const bool marked = pair.value(2).toBool();
        // Straight to the focus item, as the window hands a key from the server on: a key event the
        // window gets from elsewhere makes it ask the shortcuts anew, without the scan code.
        QObject* focus = target->focusObject();
        if (!focus)
            return;
        if (press) {
            // The shortcuts first, as for a real key: a press the focus item takes is no shortcut.
            QKeyEvent override(QEvent::ShortcutOverride, key, Qt::NoModifier, scanCode, 0, 0, text, marked);
            override.setTimestamp(at);
            override.setAccepted(false);
            QCoreApplication::sendEvent(focus, &override);
            if (!override.isAccepted() &&
                qt_sendShortcutOverrideEvent(target, ulong(at), key, Qt::NoModifier, text, marked, 1))
                continue;
        }
        const QEvent::Type type = press ? QEvent::KeyPress : QEvent::KeyRelease;
        QKeyEvent event(type, key, Qt::NoModifier, scanCode, 0, 0, text, marked);
        event.setTimestamp(at);
        QCoreApplication::sendEvent(focus, &event);
    }
}

void QmlTestHarness::doubleClick(QObject* item, qreal x, qreal y, int gapMs) const {
    auto* target = qobject_cast<QQuickItem*>(item);
    QWindow* window = target ? target->window() : nullptr;
    if (!window)
        return;
    // Far past any stamp of QML's own test clicks, and a whole interval past the last double click.
    static int stamp = 1 << 28;
    stamp += 10 * QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const QPointF local = target->mapToScene(QPointF(x, y));
    const QPointF global = window->mapToGlobal(local);
    for (int click = 0; click < 2; ++click) {
        if (click == 1 && gapMs > 0) {
            // The window runs meanwhile, as between a user's two clicks: a layer starts to come in.
            QEventLoop gap;
            QTimer::singleShot(gapMs, &gap, &QEventLoop::quit);
            gap.exec();
        }
        const int at = stamp + (click == 1 ? gapMs : 0);
        qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                            Qt::NoModifier, at);
        qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                            Qt::NoModifier, at);
    }
    QCoreApplication::processEvents();
}

bool MockObject::ToggleConnection() {
    QVariant began;
    QMetaObject::invokeMethod(this, "toggleConnection", Q_RETURN_ARG(QVariant, began));
    return began.toBool();
}

void MockObject::LoadSubscription(const QString& subUrl) {
    QMetaObject::invokeMethod(this, "loadSubscription", Q_ARG(QVariant, subUrl));
}

void QmlTestSetup::applicationAvailable() {
    qmlRegisterType<MockObject>("TervoMocks", 1, 0, "MockObject");
    QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
    QCoreApplication::setApplicationName(QStringLiteral("tervo"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The app's own fonts, registered as the app does, so that text and screenshots look as in the app.
    registerBundledFonts();

    // Both the INI file and the platform's default store of this run live in a folder of its own.
    const QString dir = m_settingsDir.path();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);

    const QString buildDir = envOr("TERVO_BUILD_DIR", QDir::currentPath());
    const QString screenshots = QDir(buildDir).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(screenshots);

    m_harness = new QmlTestHarness(dir, screenshots, this);
    for (const QString& scheme : kUrlSchemes)
        QDesktopServices::setUrlHandler(scheme, m_harness, "openUrl");
}

void QmlTestSetup::qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/"));
    QQmlContext* context = engine->rootContext();

    // Each mocks/<Name>.qml becomes the context property <name> (first letter lower case).
    QDirIterator it(QStringLiteral(TERVO_QML_MOCKS_DIR), {QStringLiteral("*.qml")}, QDir::Files);
    QStringList files;
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    for (const QString& file : files) {
        QString name = QFileInfo(file).completeBaseName();
        name[0] = name[0].toLower();
        QQmlComponent component(engine, QUrl::fromLocalFile(file));
        QObject* mock = component.create(context);
        if (!mock) {
            qFatal("mock %s failed to load: %s", qPrintable(file), qPrintable(component.errorString()));
        }
        mock->setParent(engine);
        mock->setObjectName(name);
        context->setContextProperty(name, mock);
    }

    const QString settingsFile = m_harness->settingsFilePath();
    context->setContextProperty(
        QStringLiteral("appInfo"),
        QVariantMap{{"name", QStringLiteral("Tervo VPN")},
                    {"version", QStringLiteral("1.1.0")},
                    {"versionCode", 900},
                    {"organization", QCoreApplication::organizationName()},
                    {"package", QStringLiteral("com.tervo.app")},
                    {"versionFileUrl", QString::fromUtf8(BuildConfig::VersionFileUrl)},
                    {"settingsFilePath", settingsFile},
                    {"settingsFileUrl", QUrl::fromLocalFile(settingsFile)}});
    context->setContextProperty(QStringLiteral("testHarness"), m_harness);
}

void QmlTestSetup::cleanupTestCase() {
    for (const QString& scheme : kUrlSchemes)
        QDesktopServices::unsetUrlHandler(scheme);
}
