/*
 * Checks how a NetworkError describes a failed call: its status, its message, the text meant for
 * the user and the flags that classify it. One group of tests makes real GETs against a local fake
 * panel and inspects the error that the request layer throws. The other builds errors directly
 * from a code, a text and a status, so combinations that are hard to provoke over a socket can be
 * covered. The panel has to be listening before the first group runs.
 */
#include "fakepanel.h"
#include "networkHandler.h"

#include <QtTest>

// QtTest runs the private slots in declaration order and pairs each slot with the one of the same
// name plus "_data": the test body runs once per row, and QFETCH reads the columns by name and
// type.
class TestNetworkError : public QObject {
    Q_OBJECT

private:
    FakePanel panel;

private slots:
    // QtTest calls this before the other slots, and a failure here skips them, so no test asks for
    // a URL of a panel that is not listening.
    void initTestCase() { QVERIFY(panel.listen()); }

    // Errors read from real replies of the fake panel.
    void fromReply_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("userMessage");
        QTest::addColumn<bool>("auth");
        QTest::addColumn<bool>("server");

        const QString expired = "Authentication expired, please log in again";
        const QString serverText = "Server error, please try again later";
        // With 401 and 403 the two texts differ: message() keeps the panel's own words, while
        // userMessage() asks for a new login.
        QTest::newRow("401 with msg") << 401 << QByteArray(R"({"msg":"invalid access","data":null})")
                                      << "invalid access" << expired << true << false;
        QTest::newRow("403 with msg")
            << 403 << QByteArray(R"({"msg":"forbidden"})") << "forbidden" << expired << true << false;
        QTest::newRow("400 with msg") << 400 << QByteArray(R"({"msg":"Invalid code"})") << "Invalid code"
                                      << "Invalid code" << false << false;
        // A body without a panel message is never shown: the generic text for the status stands in.
        QTest::newRow("400 empty msg")
            << 400 << QByteArray(R"({"msg":""})") << serverText << serverText << false << false;
        // Valid JSON is not enough: msg has to be a string in an object, so a number here and an
        // array in the next row both fall back to the generic text.
        QTest::newRow("400 numeric msg")
            << 400 << QByteArray(R"({"msg":5})") << serverText << serverText << false << false;
        QTest::newRow("400 json array")
            << 400 << QByteArray(R"(["msg"])") << serverText << serverText << false << false;
        QTest::newRow("422 utf-8 msg") << 422 << QByteArray(R"({"msg":"请先登录"})") << "请先登录"
                                       << "请先登录" << false << false;
        const QByteArray page =
            "<!DOCTYPE html>\n<html><body><h1>Oops</h1>\n<script>x()</script></body></html>";
        QTest::newRow("502 html") << 502 << page << serverText << serverText << false << true;
        QTest::newRow("500 html") << 500 << page << serverText << serverText << false << true;
        QTest::newRow("401 html") << 401 << page << expired << expired << true << false;
        QTest::newRow("403 html") << 403 << page << expired << expired << true << false;
        // 429 has its own fallback text. The 404 row below gets the server text although
        // isServerError() stays false, so that wording does not imply the flag.
        QTest::newRow("429 html") << 429 << page << "Too many requests"
                                  << "Too many requests" << false << false;
        QTest::newRow("404 html") << 404 << page << serverText << serverText << false << false;
        // A panel message is shown on one line and cut to a sane length.
        QTest::newRow("multi-line msg")
            << 400 << QByteArray(R"({"msg":"first\r\nsecond\tthird"})") << "first  second third"
            << "first  second third" << false << false;
        // 5000 characters come back as the first 200 plus one ellipsis character, 201 in all.
        const QString longMsg(5000, QChar('m'));
        QTest::newRow("long msg") << 400 << QByteArray(R"({"msg":")" + longMsg.toLatin1() + R"("})")
                                  << longMsg.left(200) + QChar(0x2026) << longMsg.left(200) + QChar(0x2026)
                                  << false << false;
        // The panel's words stay in message(), but a 5xx status hides them from the user, whereas
        // the 400 rows show theirs.
        QTest::newRow("500 with msg")
            << 500 << QByteArray(R"({"msg":"db down"})") << "db down" << serverText << false << true;
    }

    void fromReply() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, userMessage);
        QFETCH(bool, auth);
        QFETCH(bool, server);
        // Every row reuses this route and content type, HTML pages included, so differences in the
        // result come from the status and body alone.
        panel.setReply("GET", "/e", FakePanelReply::raw(body, status, "application/json"));

        try {
            NetworkHandler::getDirectInstance()->request().url(panel.url("/e")).get();
            // QFAIL records the failure and leaves the method; without it a call that wrongly
            // succeeded would pass unnoticed.
            QFAIL("no error thrown");
        } catch (const NetworkError& error) {
            QCOMPARE(error.httpStatusCode(), status);
            QCOMPARE(error.message(), message);
            QCOMPARE(QString::fromUtf8(error.what()), message);
            QCOMPARE(error.userMessage(), userMessage);
            QCOMPARE(error.isAuthError(), auth);
            QCOMPARE(error.isServerError(), server);
            // An HTTP status arrived, so the failure is neither a lost connection nor a time-out,
            // whatever the row.
            QVERIFY(!error.isConnectionError());
            QVERIFY(!error.isTimeoutError());
        }
    }

    void emptyBodyUsesTransportText() {
        panel.setReply("GET", "/bare", FakePanelReply::raw("", 404, ""));
        // Qt's transport text quotes the URL: its query and user info must not travel with it.
        QUrl url = panel.url("/bare");
        // Both planted values contain "secret", so one search of the message below covers the
        // query and the user info, while the path must still be there.
        url.setQuery("token=tok-secret");
        url.setUserInfo("user:pw-secret");
        try {
            NetworkHandler::getDirectInstance()->request().url(url).get();
            QFAIL("no error thrown");
        } catch (const NetworkError& error) {
            QCOMPARE(error.httpStatusCode(), 404);
            QVERIFY2(error.message().contains("/bare"), qPrintable(error.message()));
            QVERIFY2(!error.message().contains("secret"), qPrintable(error.message()));
            QCOMPARE(error.userMessage(), error.message()); // none of the four fixed cases
        }
    }

    // The order of the userMessage() rules, over the three fields.
    void userMessageOrder_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("userMessage");
        QTest::addColumn<bool>("connection");
        QTest::addColumn<bool>("timeout");

        const QString expired = "Authentication expired, please log in again";
        const QString timedOut = "Connection timed out";
        const QString unreachable = "Unable to connect to server";
        const QString serverText = "Server error, please try again later";
        using E = QNetworkReply;
        // The flags are independent of the text chosen: the login text wins through the 403, yet
        // isConnectionError() stays true.
        QTest::newRow("403 beats connection")
            << int(E::ConnectionRefusedError) << 403 << expired << true << false;
        QTest::newRow("401 beats timeout")
            << int(E::OperationCanceledError) << 401 << expired << false << true;
        // A time-out is named before the 503 that came with it; the rows further down place
        // connection failures ahead of server errors too.
        QTest::newRow("timeout beats server") << int(E::TimeoutError) << 503 << timedOut << false << true;
        QTest::newRow("cancelled is timeout")
            << int(E::OperationCanceledError) << 0 << timedOut << false << true;
        QTest::newRow("refused") << int(E::ConnectionRefusedError) << 0 << unreachable << true << false;
        QTest::newRow("remote closed") << int(E::RemoteHostClosedError) << 0 << unreachable << true << false;
        QTest::newRow("host not found") << int(E::HostNotFoundError) << 0 << unreachable << true << false;
        QTest::newRow("unknown network") << int(E::UnknownNetworkError) << 0 << unreachable << true << false;
        QTest::newRow("connection beats server")
            << int(E::RemoteHostClosedError) << 500 << unreachable << true << false;
        QTest::newRow("500") << int(E::InternalServerError) << 500 << serverText << false << false;
        QTest::newRow("599") << int(E::UnknownServerError) << 599 << serverText << false << false;
        // Same error code as the 599 row, so the status alone decides: the server range ends at
        // 599, and 600 falls through to the raw text.
        QTest::newRow("600 is raw") << int(E::UnknownServerError) << 600 << "raw text" << false << false;
        // No HTTP status and yet not a connection error, so the handshake's own text reaches the
        // user.
        QTest::newRow("tls failure is raw")
            << int(E::SslHandshakeFailedError) << 0 << "raw text" << false << false;
        QTest::newRow("404 is raw") << int(E::ContentNotFoundError) << 404 << "raw text" << false << false;
    }

    void userMessageOrder() {
        QFETCH(int, code);
        QFETCH(int, status);
        QFETCH(QString, userMessage);
        QFETCH(bool, connection);
        QFETCH(bool, timeout);
        // The code travels through the table as an int and is cast back here; no request is made.
        const NetworkError error(QNetworkReply::NetworkError(code), "raw text", status);
        QCOMPARE(error.userMessage(), userMessage);
        QCOMPARE(error.isConnectionError(), connection);
        QCOMPARE(error.isTimeoutError(), timeout);
        QCOMPARE(error.message(), QString("raw text"));
    }

    void copiesKeepTheirMessage() {
        // The exception_ptr keeps the error alive after its first handler ends, so it can be
        // rethrown below.
        std::exception_ptr thrown;
        try {
            throw NetworkError(QNetworkReply::UnknownContentError, QString::fromUtf8("Ünïcode"), 418);
        } catch (...) {
            thrown = std::current_exception();
        }
        try {
            std::rethrow_exception(thrown);
        } catch (const std::exception& e) { // callers may catch the base type too
            // The cast to a reference throws std::bad_cast if the rethrown object is no longer a
            // NetworkError. The checks then read the copy, whose text and status must match the
            // original, non-ASCII letters included.
            const NetworkError copy = dynamic_cast<const NetworkError&>(e);
            QCOMPARE(QString::fromUtf8(copy.what()), QString::fromUtf8("Ünïcode"));
            QCOMPARE(copy.httpStatusCode(), 418);
        }
    }
};

// Supplies a main() with a QCoreApplication, enough for the network calls without a display.
QTEST_GUILESS_MAIN(TestNetworkError)
#include "tst_networkerror.moc"
