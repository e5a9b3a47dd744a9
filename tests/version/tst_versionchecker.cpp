#include "buildconfig.h"
#include "fakepanel.h"
#include "panelseam.h"
#include "sanitizer.h"
#include "signalrecorder.h"
#include "versionChecker.h"

#include <QJsonDocument>
#include <QtTest>

// The version gate: version arithmetic, and the check against a version file served by the fake panel.
class TestVersionChecker : public QObject {
    Q_OBJECT

    FakePanel panel;
    // Declared after the panel it is built on, so it is destroyed first. It stays null until the
    // panel listens.
    std::unique_ptr<PanelSeam> seam;
    // Routes are registered by path alone; versionFile() separately compares the whole URL that
    // was asked for.
    const QString versionPath = QUrl(QString::fromUtf8(BuildConfig::VersionFileUrl)).path();

    void serve(const QByteArray& body) {
        panel.setReply("GET", versionPath, FakePanelReply::raw(body, 200, "application/json"));
    }

    // Runs one check to its end.
    void check() {
        VersionChecker* gate = VersionChecker::getInstance();
        gate->checkMinimumSupportedVersion();
        // The check is asynchronous: this wait turns the event loop, without which the reply would
        // not be handled.
        QTRY_VERIFY_WITH_TIMEOUT(!gate->isChecking(), 20000);
    }

private Q_SLOTS:
    void initTestCase() {
        // A failure here leaves initTestCase() before the seam exists, and Qt Test then runs none
        // of the tests.
        QVERIFY(panel.listen());
        seam = std::make_unique<PanelSeam>(panel);
    }
    void init() {
        // Runs before each data row too, so lastRequest() and requestCount() speak of the current
        // row only.
        panel.clearRoutes();
        panel.clearRequests();
    }

    void compareVersions_data() {
        QTest::addColumn<QString>("lhs");
        QTest::addColumn<QString>("rhs");
        QTest::addColumn<int>("expected");
        QTest::newRow("equal") << "1.1.0"
                               << "1.1.0" << 0;
        // Missing parts count as zero: 1.1 is read as 1.1.0.
        QTest::newRow("padding") << "1.1.0"
                                 << "1.1" << 0;
        QTest::newRow("longer minimum") << "1.1.0"
                                        << "1.1.0.1" << -1;
        QTest::newRow("newer minor") << "1.1.0"
                                     << "1.2" << -1;
        QTest::newRow("older minimum") << "1.1.0"
                                       << "1.0.9" << 1;
        // As numbers 10 is above 9; compared as text, "1.10.0" would sort below "1.9.0".
        QTest::newRow("numeric not lexical") << "1.10.0"
                                             << "1.9.0" << 1;
        QTest::newRow("pre-release suffix") << "1.1.0"
                                            << "1.2.0-beta" << -1;
        QTest::newRow("build suffix") << "1.2.0"
                                      << "1.2.0+5" << 0;
        // A result of 0 does not prove equality: an unreadable right side gives it too. A caller
        // has to validate the minimum with parseVersion() first, or a malformed one would pass as
        // met.
        QTest::newRow("rhs unparsable") << "1.1.0"
                                        << "v1.2" << 0;
        // An unreadable left side counts as older, so the comparison leans towards blocking.
        QTest::newRow("lhs unparsable") << "x"
                                        << "1.0" << -1;
    }
    void compareVersions() {
        QFETCH(QString, lhs);
        QFETCH(QString, rhs);
        QFETCH(int, expected);
        QCOMPARE(VersionChecker::compareVersions(lhs, rhs), expected);
    }

    void parseVersion_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<int>>("parts");
        QTest::newRow("plain") << " 1.2.3 " << true << QList<int>{1, 2, 3};
        QTest::newRow("single") << "7" << true << QList<int>{7};
        QTest::newRow("suffix") << "1.2.0-rc.1" << true << QList<int>{1, 2, 0};
        QTest::newRow("prefix v") << "v1.2" << false << QList<int>{};
        QTest::newRow("empty piece") << "1..2" << false << QList<int>{};
        QTest::newRow("letter piece") << "1.x" << false << QList<int>{};
        QTest::newRow("negative") << "-1" << false << QList<int>{};
        // Beyond the 2147483647 an int can hold; the text is refused rather than wrapped or
        // clamped.
        QTest::newRow("overflow") << "99999999999" << false << QList<int>{};
        QTest::newRow("blank") << "  " << false << QList<int>{};
        // The length limit is 32 characters, suffix included: "1.2.3-" is 6, and 26 more just fit.
        // The next row has 33 and is refused although its numbers are fine.
        QTest::newRow("longest") << "1.2.3-" + QString(26, 'a') << true << QList<int>{1, 2, 3};
        QTest::newRow("too long") << "1.2.3-" + QString(27, 'a') << false << QList<int>{};
        QTest::newRow("endless parts") << "1" + QString(".1").repeated(512 * 1024) << false << QList<int>{};
        // The suffix is dropped from the parts but still checked: a space or markup in it makes
        // the whole text invalid.
        QTest::newRow("suffix with a space") << "1.2-beta 1" << false << QList<int>{};
        QTest::newRow("suffix with markup") << "1.2-<b>" << false << QList<int>{};
    }
    void parseVersion() {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QList<int>, parts);
        QList<int> parsed;
        QCOMPARE(VersionChecker::parseVersion(text, parsed), ok);
        // What a failed parse leaves in the list is not pinned down.
        if (ok)
            QCOMPARE(parsed, parts);
    }

    void versionFile_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("canUse");
        QTest::addColumn<bool>("updateRequired");
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QString>("error");
        // The spaces around the link are deliberate: updateUrl() is expected without them.
        const QByteArray site = "\"update_url\": \" https://tervo.example/download \"";
        QTest::newRow("same version")
            << QByteArray("{\"min_version\":\"1.1.0\"," + site + "}") << true << false << "1.1.0"
            << "";
        QTest::newRow("older minimum")
            << QByteArray("{\"min_version\":\"1.0.9\"," + site + "}") << true << false << "1.0.9"
            << "";
        // The minimum is reported trimmed but with its suffix, while the comparison uses only
        // 1.2.0.
        QTest::newRow("newer minimum kept as given")
            << QByteArray("{\"min_version\":\" 1.2.0-beta \"," + site + "}") << false << true << "1.2.0-beta"
            << "";
        QTest::newRow("missing minimum") << QByteArray("{" + site + "}") << false << true << ""
                                         << "Version response is missing min_version";
        // A JSON number is treated like an absent field, not converted to text.
        QTest::newRow("number minimum")
            << QByteArray("{\"min_version\":1.2," + site + "}") << false << true << ""
            << "Version response is missing min_version";
        QTest::newRow("bad minimum") << QByteArray("{\"min_version\":\"1..2\"," + site + "}") << false << true
                                     << ""
                                     << "Version response has an invalid min_version";
        QTest::newRow("v prefix") << QByteArray("{\"min_version\":\"v1.2\"," + site + "}") << false << true
                                  << ""
                                  << "Version response has an invalid min_version";
        QTest::newRow("megabyte minimum")
            << QByteArray("{\"min_version\":\"1.2.0-" + QByteArray(1000000, 'a') + "\"," + site + "}") << false
            << true << ""
            << "Version response has an invalid min_version";
        // The minimum of 1.0 would be met, yet a bad link rejects the whole response: the app is
        // blocked and the minimum stays empty.
        QTest::newRow("bare host url")
            << QByteArray("{\"min_version\":\"1.0\",\"update_url\":\"tervo.example\"}") << false << true << ""
            << "Version response has an invalid update_url";
        QTest::newRow("script url")
            << QByteArray("{\"min_version\":\"1.0\",\"update_url\":\"javascript://x/alert(1)\"}") << false
            << true << ""
            << "Version response has an invalid update_url";
        QTest::newRow("file url") << QByteArray(
                                         "{\"min_version\":\"1.0\",\"update_url\":\"file:///etc/passwd\"}")
                                  << false << true << ""
                                  << "Version response has an invalid update_url";
        QTest::newRow("not json") << QByteArray("<html>") << false << true << ""
                                  << "Invalid version response";
        // Valid JSON, but not an object, so it fails like unparsable text.
        QTest::newRow("array") << QByteArray("[]") << false << true << ""
                               << "Invalid version response";
        QTest::newRow("empty") << QByteArray() << false << true << ""
                               << "Invalid version response";
    }
    void versionFile() {
        QFETCH(QByteArray, body);
        QFETCH(bool, canUse);
        QFETCH(bool, updateRequired);
        QFETCH(QString, minimum);
        QFETCH(QString, error);
        serve(body);
        check();
        VersionChecker* gate = VersionChecker::getInstance();
        // True after a failed check as well: it says that a check has ended, not that it passed.
        QVERIFY(gate->checked());
        QCOMPARE(gate->canUseApp(), canUse);
        QCOMPARE(gate->updateRequired(), updateRequired);
        QCOMPARE(gate->minimumVersion(), minimum);
        QCOMPARE(gate->errorMessage(), error);
        // Any error leaves the link empty, even where the served one was good.
        QCOMPARE(gate->updateUrl(), error.isEmpty() ? QString("https://tervo.example/download") : QString());

        const FakePanelRequest request = panel.lastRequest();
        QCOMPARE(request.originalUrl.toString(), QString::fromUtf8(BuildConfig::VersionFileUrl));
        QCOMPARE(request.header("Accept"), QByteArray("application/json"));
        QVERIFY(!request.hasHeader("Content-Type"));
        QVERIFY(!request.hasHeader("Authorization"));
    }

    void usableCheckSignalsInOrder() {
        serve("{\"min_version\":\"1.1.0\",\"update_url\":\"https://tervo.example\"}");
        // A failed check first, so the usable one below starts from the blocked state.
        panel.enqueueReply("GET", versionPath, FakePanelReply::error(500, "down"));
        // Takes the queued 500; the next check then gets the standing reply from serve().
        check();
        QVERIFY(!VersionChecker::getInstance()->canUseApp());

        // Attached after the failed check, so only the second check's signals are recorded.
        SignalRecorder recorder(VersionChecker::getInstance());
        check();
        // The first four signals are the start of the check: the old verdict and error are
        // cleared, then it counts as running. The results follow, and canUseAppChanged comes last,
        // so its listeners find the minimum and link filled in and the check over.
        QCOMPARE(recorder.names(),
                 QStringList({"checkedChanged", "updateRequiredChanged", "errorMessageChanged",
                              "isCheckingChanged", "minimumVersionChanged", "updateUrlChanged",
                              "checkedChanged", "isCheckingChanged", "canUseAppChanged"}));
    }

    void serverErrorBlocks() {
        panel.setReply("GET", versionPath, FakePanelReply::error(502, "<html>bad gateway</html>"));
        check();
        // A fixed text is shown; nothing of the server's HTML body reaches the user.
        QCOMPARE(VersionChecker::getInstance()->errorMessage(),
                 QString("Server error, please try again later"));
        QVERIFY(VersionChecker::getInstance()->updateRequired());
    }

    void secondCallWhileCheckingSendsOneRequest() {
        panel.setReply("GET", versionPath,
                       FakePanelReply::raw("{\"min_version\":\"1.0\",\"update_url\":\"https://a.example\"}")
                           .withDelay(200));
        VersionChecker* gate = VersionChecker::getInstance();
        gate->checkMinimumSupportedVersion();
        // No event loop turn lies between the two calls, so the first check is surely still under
        // way; this one must neither send a request nor disturb the first one's result.
        gate->checkMinimumSupportedVersion();
        QTRY_VERIFY_WITH_TIMEOUT(!gate->isChecking(), waitMs(10000));
        QCOMPARE(panel.requestCount("GET", versionPath), 1);
        QVERIFY(gate->canUseApp());
    }

    void noAnswerTimesOut() {
        // Only the gate's own time limit can end this check, and it has to do so within the 20 s
        // that check() waits.
        panel.setReply("GET", versionPath, FakePanelReply::never());
        check();
        QCOMPARE(VersionChecker::getInstance()->errorMessage(), QString("Connection timed out"));
        QVERIFY(VersionChecker::getInstance()->checked());
        QVERIFY(!VersionChecker::getInstance()->canUseApp());
    }
};

// Creates a QCoreApplication, which supplies the event loop the network needs without requiring a
// display.
QTEST_GUILESS_MAIN(TestVersionChecker)
#include "tst_versionchecker.moc"
