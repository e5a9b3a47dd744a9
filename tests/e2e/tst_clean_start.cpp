// The built app started as a person starts it, against the demo panel (on a port free at run time, where
// the test build's port switch sends the app): a normal start, signed out or with a stored session, logs
// no QML warning or script error, and loads no module the first screen does not use.
#include "api.h"
#include "appconstants.h"
#include "sanitizer.h"
#include "seed.h"
#include "utils.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

#include <functional>

namespace {

// Keeps this process's event loop running while `done` is false, up to `timeoutMs`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QTest::qWait(50);
    return done();
}

bool windowViewable() {
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"),
                   {QStringLiteral("-name"), QString::fromLatin1(kAppDisplayName)});
    return xwininfo.waitForFinished(waitMs(5000)) && xwininfo.exitCode() == 0 &&
           xwininfo.readAllStandardOutput().contains("Map State: IsViewable");
}

// Lines the QML engine writes about a document: its warnings ("file.qml:12:5: ..."), console output
// ("qml: ..."), script errors, and what the app's own handler passes on as "[QML Warning]".
QStringList qmlComplaints(const QByteArray& output) {
    static const QRegularExpression complaint(
        QStringLiteral(R"((^|\s)qml:|\[QML|\.qml:\d+|TypeError|ReferenceError|SyntaxError|Binding loop)"));
    QStringList found;
    for (const QByteArray& line : output.split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (complaint.match(text).hasMatch())
            found.append(text);
    }
    return found;
}

// Those of `names` that appear in the file names mapped into process `pid`.
QStringList modulesMapped(qint64 pid, const QStringList& names) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("cannot read ") + maps.fileName()};
    const QString mapped = QString::fromLocal8Bit(maps.readAll());
    QStringList found;
    for (const QString& name : names) {
        if (mapped.contains(name))
            found.append(name);
    }
    return found;
}

} // namespace

class TestCleanStart : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void startLogsNoQmlComplaint_data();
    void startLogsNoQmlComplaint();

private:
    QString signInToDemoPanel();

    QString m_program;
    quint16 m_panelPort = 0;
    QProcess m_panel;
    QByteArray m_panelOutput;
    QProcess m_app;
    QByteArray m_appOutput;
    QNetworkAccessManager m_nam;
};

void TestCleanStart::initTestCase() {
    const QString buildDir = qEnvironmentVariable("TERVO_BUILD_DIR");
    QVERIFY2(!buildDir.isEmpty(), "TERVO_BUILD_DIR is not set");
    m_program = buildDir + QStringLiteral("/src/tervo");
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));

    m_panel.setProcessChannelMode(QProcess::MergedChannels);
    m_panel.start(buildDir + QStringLiteral("/tools/demo-panel/tervo-demo-panel"),
                  {QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY2(m_panel.waitForStarted(waitMs(10000)), qPrintable(m_panel.errorString()));
    static const QRegularExpression ready(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
    waitUntil(
        [&] {
            m_panelOutput += m_panel.readAll();
            return ready.match(QString::fromUtf8(m_panelOutput)).hasMatch() ||
                   m_panel.state() == QProcess::NotRunning;
        },
        waitMs(10000));
    m_panelPort = quint16(ready.match(QString::fromUtf8(m_panelOutput)).captured(1).toUInt());
    QVERIFY2(m_panelPort != 0, m_panelOutput.constData());

    // The app inherits this process's temporary HOME and XDG folders, so these are its paths too.
    QCoreApplication::setOrganizationName(QStringLiteral("tervo"));
    QCoreApplication::setApplicationName(QStringLiteral("tervo"));
}

void TestCleanStart::cleanupTestCase() {
    if (m_panel.state() != QProcess::NotRunning) {
        m_panel.terminate();
        if (!m_panel.waitForFinished(waitMs(5000)))
            m_panel.kill();
    }
}

void TestCleanStart::init() {
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
    QFile::remove(AppSettings::create().fileName());
    m_appOutput.clear();
}

void TestCleanStart::cleanup() {
    if (m_app.state() != QProcess::NotRunning) {
        m_app.kill();
        // The next row starts the same process object again: it must have ended. A killed process ends
        // only when the call it is in returns, which on a busy disk or machine can take seconds.
        QVERIFY2(m_app.waitForFinished(waitMs(60000)), "the app did not end after it was killed");
    }
    if (QTest::currentTestFailed())
        qWarning().noquote() << "App output:\n" << m_appOutput << "\nPanel output:\n" << m_panelOutput;
}

// A session token of the demo account, taken as the app takes it.
QString TestCleanStart::signInToDemoPanel() {
    QUrl login(ApiEndpoints::Auth::Login);
    login.setPort(m_panelPort);
    QNetworkRequest request{login};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QJsonObject body{{QStringLiteral("email"), DemoCredentials::Email},
                           {QStringLiteral("password"), DemoCredentials::Password}};
    QNetworkReply* reply = m_nam.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    waitUntil([&] { return reply->isFinished(); }, waitMs(10000));
    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return answer.value(QLatin1String("data")).toObject().value(QLatin1String("token")).toString();
}

void TestCleanStart::startLogsNoQmlComplaint_data() {
    QTest::addColumn<bool>("storedSession");
    QTest::newRow("signed out") << false;
    QTest::newRow("stored session") << true;
}

void TestCleanStart::startLogsNoQmlComplaint() {
    QFETCH(bool, storedSession);
    if (storedSession) {
        const QString token = signInToDemoPanel();
        QVERIFY2(!token.isEmpty(), "the demo panel gave no session token");
        // Written as an earlier run left it, for the app's process to read when it starts.
        QSettings settings(AppSettings::create().fileName(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Auth/email"), DemoCredentials::Email);
        settings.setValue(QStringLiteral("Auth/token"), token);
        settings.sync();
    }
    m_panelOutput += m_panel.readAll();
    const qsizetype panelSeenBefore = m_panelOutput.size();

    m_app.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERVO_TEST_PANEL_PORT"), QString::number(m_panelPort));
    m_app.setProcessEnvironment(environment);
    m_app.start(m_program, {});
    QVERIFY2(m_app.waitForStarted(waitMs(10000)), qPrintable(m_app.errorString()));
    const auto collect = [&] {
        m_appOutput += m_app.readAll();
        m_panelOutput += m_panel.readAll();
    };
    QVERIFY2(waitUntil(
                 [&] {
                     collect();
                     return m_appOutput.contains("[Main] Entering event loop");
                 },
                 waitMs(30000)),
             "the app did not reach its event loop");
    QVERIFY(waitUntil(windowViewable, waitMs(20000)));
    // What the first screen does not show is not loaded for it: no effects module (and the shader
    // compiler it brings along), no file dialogs.
    const QStringList unused = modulesMapped(m_app.processId(), {QStringLiteral("Qt5Compat/GraphicalEffects"),
                                                                 QStringLiteral("libQt6ShaderTools"),
                                                                 QStringLiteral("QtQuick/Dialogs")});
    QVERIFY2(unused.isEmpty(), qPrintable(unused.join(u'\n')));
    if (storedSession) {
        // The restored session goes on to the connection page, which fetches the account's plans.
        QVERIFY2(waitUntil(
                     [&] {
                         collect();
                         return m_panelOutput.indexOf("/user/subscribe", panelSeenBefore) >= 0;
                     },
                     waitMs(30000)),
                 "the restored session never fetched the plans");
    }

    // The start-up overlay and the popup check run on timers of about a second: let the output
    // settle (nothing new for 1.5 s, at least 3 s after the event loop started).
    QElapsedTimer sinceStart;
    sinceStart.start();
    QElapsedTimer quiet;
    quiet.start();
    waitUntil(
        [&] {
            const qsizetype before = m_appOutput.size();
            collect();
            if (m_appOutput.size() != before)
                quiet.restart();
            return sinceStart.elapsed() >= 3000 && quiet.elapsed() >= 1500;
        },
        waitMs(20000));
    QVERIFY2(m_app.state() == QProcess::Running, "the app ended during its start");

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QString dir = qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/screenshots/e2e");
        QDir().mkpath(dir);
        screen->grabWindow(0).save(dir + QStringLiteral("/clean-start-") +
                                   QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-') +
                                   QStringLiteral(".png"));
    }

    const QStringList complaints = qmlComplaints(m_appOutput);
    QVERIFY2(complaints.isEmpty(), qPrintable(complaints.join(u'\n')));
}

QTEST_MAIN(TestCleanStart)
#include "tst_clean_start.moc"
