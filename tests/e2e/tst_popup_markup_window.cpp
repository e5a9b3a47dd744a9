// The real window against the demo panel in this process, whose popup announcement holds markup nested
// thousands deep: the popup opens after the sign-in and shows the announcement's text, the app alive.
#include "appwindow.h"
#include "authHandler.h"
#include "demoannouncements.h"
#include "demopanel.h"
#include "seed.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

class PopupMarkupWindow : public QObject {
    Q_OBJECT

    DemoPanel demo{demoSeed()};
    AppWindow app{QStringLiteral("e2e"), QStringLiteral("popup-markup-")};

private slots:
    void initTestCase() {
        app.openWith(demo.server());
    }

    void cleanupTestCase() { app.shutDown(); }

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
        const QString title = QStringLiteral("Notice %1").arg(id);
        const QJsonObject record{{QStringLiteral("id"), id},        {QStringLiteral("title"), title},
                                 {QStringLiteral("content"), content}, {QStringLiteral("show"), true},
                                 {QStringLiteral("pinned"), false},  {QStringLiteral("popup"), true}};
        installDemoAnnouncements(demo.server(), QJsonArray{record}, [](const FakePanelRequest&) { return true; });

        AuthHandler* auth = AuthHandler::getInstance();
        auth->logout();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        app.expectSignedInMainView();

        QObject* dialog = app.window->findChild<QObject*>(QStringLiteral("announcementDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), 20000);
        QCOMPARE(app.item(QStringLiteral("announcementTitleText"))->property("text").toString(), title);
        QQuickItem* text = app.item(QStringLiteral("announcementContent"));
        QCOMPARE(text->property("text").toString(), QStringLiteral("x"));
        // Drawn: the text's layout is made and the window renders it.
        QTRY_VERIFY_WITH_TIMEOUT(text->isVisible() && text->property("lineCount").toInt() == 1, 10000);
        app.screenshot(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        app.click(app.item(QStringLiteral("announcementCloseX")));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), 10000);
    }
};

QTEST_MAIN(PopupMarkupWindow)
#include "tst_popup_markup_window.moc"
