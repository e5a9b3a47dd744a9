// The real window against the demo panel in this process, whose popup announcement holds markup nested
// thousands deep, or megabytes of text: the popup opens after the sign-in and shows the announcement's
// text (cut, where it is long), the window answering all the while.
#include "appwindow.h"
#include "authHandler.h"
#include "demoannouncements.h"
#include "demopanel.h"
#include "panelLimits.h"
#include "seed.h"
#include "windowcost.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocument>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

namespace {

// How long the GUI thread may work without a turn of its event loop while the popup opens (the text is laid
// out there: up to about 200 ms of CPU).
constexpr qint64 kCpuBoundMs = 500;

} // namespace

class PopupMarkupWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("popup-markup-")};

    // The one popup announcement from now on.
    void installPopup(int id, const QString& content) {
        const QJsonObject record{{QStringLiteral("id"), id},
                                 {QStringLiteral("title"), QStringLiteral("Notice %1").arg(id)},
                                 {QStringLiteral("content"), content},
                                 {QStringLiteral("show"), true},
                                 {QStringLiteral("pinned"), false},
                                 {QStringLiteral("popup"), true}};
        installDemoAnnouncements(demo.server(), QJsonArray{record}, [](const FakePanelRequest&) { return true; });
    }

    static void signInAgain() {
        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
    }

    // The popup's content, once the popup is open on the announcement `id`.
    QQuickItem* popupContent(int id) const {
        QObject* dialog = app.window->findChild<QObject*>(QStringLiteral("announcementDialog"));
        if (!dialog->property("opened").toBool() ||
            app.item(QStringLiteral("announcementTitleText"))->property("text").toString() != QStringLiteral("Notice %1").arg(id))
            return nullptr;
        return app.item(QStringLiteral("announcementContent"));
    }

private slots:
    void initTestCase() {
        app.openWith(demo.server());
    }

    void cleanupTestCase() { app.shutDown(); }

    // The popup closed as the user closes it, also after a failure.
    void cleanup() {
        QObject* dialog = app.window->findChild<QObject*>(QStringLiteral("announcementDialog"));
        if (!dialog->property("visible").toBool())
            return;
        app.click(app.item(QStringLiteral("announcementCloseX")));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs(10000));
    }

    void deepMarkupShowsItsText_data() {
        QTest::addColumn<int>("id"); // a new one each time, so the popup opens again
        QTest::addColumn<QString>("content");
        QTest::newRow("nested tables") << 901
                                       << QStringLiteral("<table><tr><td>").repeated(3000) + u'x' +
                                              QStringLiteral("</td></tr></table>").repeated(3000);
        QTest::newRow("nested lists") << 902
                                      << QStringLiteral("<ul><li>").repeated(3000) + u'x' +
                                             QStringLiteral("</li></ul>").repeated(3000);
    }

    void deepMarkupShowsItsText() {
        QFETCH(int, id);
        QFETCH(QString, content);
        installPopup(id, content);
        signInAgain();
        app.expectSignedInMainView();
        QTRY_VERIFY_WITH_TIMEOUT(popupContent(id), waitMs(20000));
        QQuickItem* text = popupContent(id);
        // Its text alone, without the tables or lists, whichever side bounded the markup.
        const QString markup = text->property("text").toString();
        QTextDocument shown;
        shown.setHtml(markup);
        QCOMPARE(shown.toPlainText(), QStringLiteral("x"));
        QVERIFY(!markup.contains(QLatin1String("<table")) && !markup.contains(QLatin1String("<li")));
        // Drawn: the text's layout is made and the window renders it.
        QTRY_VERIFY_WITH_TIMEOUT(text->isVisible() && text->property("lineCount").toInt() == 1,
                                 waitMs(10000));
        app.screenshot(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    }

    void longNoticeKeepsTheWindowAnswering_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("content");
        // Within the panel list's byte cap (8 MB).
        const qsizetype size = 7400 * 1000;
        const QString sentence = QStringLiteral("The service pauses on Sunday night for maintenance of the nodes. ");
        const QString paragraph = QStringLiteral("<p>") + sentence.repeated(3400 / sentence.size()) + QStringLiteral("</p>");
        QTest::newRow("long text") << 911 << sentence.repeated(size / sentence.size());
        QTest::newRow("paragraphs") << 912 << paragraph.repeated(1999);
        QTest::newRow("one word") << 913 << QString(size, u'w');
        QTest::newRow("ampersands") << 914 << QString(2 * 1024 * 1024, u'&');
    }

    // The popup shows the notice's text cut to the limit, ending in the cut mark; the window's thread
    // never works for long without a turn of its events (here the popup and its drawing run on it), nor
    // does the memory grow by much more than the notice's own copies.
    void longNoticeKeepsTheWindowAnswering() {
        QFETCH(int, id);
        QFETCH(QString, content);
        installPopup(id, content);
        const WindowCost cost = measureWindowCost(app.window, signInAgain, [&] {
            QQuickItem* text = popupContent(id);
            return text && text->isVisible() && text->property("text").toString().contains(PanelLimit::CutMark);
        });
        expectWithinBounds(cost, QString::fromLatin1(QTest::currentDataTag()), kCpuBoundMs, 300);
        if (QTest::currentTestFailed())
            return;
        QTextDocument shown;
        shown.setHtml(popupContent(id)->property("text").toString());
        const QString plain = shown.toPlainText();
        QVERIFY2(plain.size() <= PanelLimit::NoticeText, qPrintable(QString::number(plain.size())));
        QVERIFY2(plain.endsWith(PanelLimit::CutMark), qPrintable(plain.right(100)));
        app.screenshot(QStringLiteral("long-") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    }
};

QTEST_MAIN(PopupMarkupWindow)
#include "tst_popup_markup_window.moc"
