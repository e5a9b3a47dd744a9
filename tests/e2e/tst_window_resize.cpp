// The real window against the demo panel process, walked through every section and every layer, signed
// out and in again and switched to another language with each layer opened once before; after each step
// the window goes through its smallest, default and largest sizes and must draw a frame after each
// resize. Layers keep their content while hidden, so what a sign-out or a language change does to a
// hidden layer shows only at the next resize. Screenshots go to <build>/screenshots/resize.
#include "announcementHandler.h"
#include "appwindow.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "memoryCredentialStore.h"
#include "seed.h"
#include "storeHandler.h"
#include "subscribeHandler.h"
#include "ticketHandler.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <functional>

Q_IMPORT_QML_PLUGIN(appclientPlugin)

class WindowResize : public QObject {
    Q_OBJECT

    AppWindow app{QStringLiteral("resize")};
    // The window's size when it last drew a frame.
    QSize frameSize;
    bool signedInBefore = false;

    QObject* popup(const char* name) const { return app.window->findChild<QObject*>(QLatin1String(name)); }
    QQuickItem* mainView() const { return app.item(QStringLiteral("mainContent")); }

    // Where an open popup lies in the window.
    static QRectF popupRect(QObject* layer) {
        const auto* background = layer->property("background").value<QQuickItem*>();
        const QQuickItem* shown = background ? background->parentItem() : nullptr;
        return shown ? shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height())) : QRectF();
    }

    // The smallest, the largest and the default size: each differs from the one before, so each is a
    // real resize, and each must be followed by a frame of the new size within 2 s. An open `layer` lies
    // wholly inside the window at each size.
    void resizeThroughSizes(const QString& step, QObject* layer = nullptr) {
        const QSize smallest(app.window->minimumWidth(), app.window->minimumHeight());
        const QSize largest(app.window->maximumWidth(), app.window->maximumHeight());
        const QSize standard(app.window->property("desktopWidth").toInt(),
                             app.window->property("desktopHeight").toInt());
        QVERIFY(smallest != standard && standard != largest);
        for (const QSize& size : {smallest, largest, standard}) {
            const QString what = QStringLiteral("%1x%2 at: %3").arg(size.width()).arg(size.height()).arg(step);
            frameSize = QSize();
            app.window->resize(size);
            QVERIFY2(QTest::qWaitFor([&] { return app.window->size() == size; }, waitMs(10000)),
                     qPrintable(QStringLiteral("the window did not take the size ") + what));
            QVERIFY2(QTest::qWaitFor([&] { return frameSize == size; }, waitMs(2000)),
                     qPrintable(QStringLiteral("no frame after resizing to ") + what));
            if (!layer)
                continue;
            const QRectF window(0, 0, size.width(), size.height());
            QVERIFY2(QTest::qWaitFor([&] { return window.adjusted(-0.5, -0.5, 0.5, 0.5).contains(popupRect(layer)); },
                                     waitMs(2000)),
                     qPrintable(QStringLiteral("the layer reaches out of the window, at %1,%2 %3x%4, at ")
                                    .arg(popupRect(layer).x())
                                    .arg(popupRect(layer).y())
                                    .arg(popupRect(layer).width())
                                    .arg(popupRect(layer).height()) +
                                what));
            if (size == smallest)
                app.screenshot(step + QStringLiteral("-smallest"));
        }
    }

    // A popup opened as its page opens it, resized under, and closed; the next step's resize finds it
    // closed.
    void resizeUnderPopup(const char* name, const std::function<void()>& openIt) {
        openIt();
        QObject* layer = nullptr;
        QTRY_VERIFY2_WITH_TIMEOUT((layer = popup(name)) && layer->property("opened").toBool(), name,
                                  waitMs(10000));
        resizeThroughSizes(QLatin1String(name), layer);
        if (QTest::currentTestFailed())
            return;
        QMetaObject::invokeMethod(layer, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!layer->property("visible").toBool(), waitMs(10000));
    }

    void openSection(int section, const char* page) {
        QMetaObject::invokeMethod(mainView(), "selectMenuSection", Q_ARG(QVariant, section));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QLatin1String(page)), waitMs(10000));
    }

    void signIn() {
        AuthHandler* auth = AuthHandler::getInstance();
        QVERIFY(auth->login(DemoCredentials::Email, DemoCredentials::Password));
        QTRY_VERIFY_WITH_TIMEOUT(auth->isLoggedIn(), waitMs(10000));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), waitMs(20000));
        // The panel's popup announcement opens once in the run, after the first sign-in.
        QObject* dialog = popup("announcementDialog");
        if (!signedInBefore) {
            QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), waitMs(10000));
            resizeThroughSizes(QStringLiteral("popup announcement"));
            app.click(app.item(QStringLiteral("announcementCloseX")));
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs(10000));
        } else {
            QObject* openTimer = app.window->findChild<QObject*>(QStringLiteral("announcementOpenTimer"));
            QTRY_VERIFY_WITH_TIMEOUT(!openTimer->property("running").toBool(), waitMs(10000));
            QVERIFY(!dialog->property("visible").toBool());
        }
        signedInBefore = true;
        resizeThroughSizes(QStringLiteral("signed in"));
    }

    // As the user does: the menu's sign-out entry.
    void signOutThroughMenu() {
        app.click(app.item(QStringLiteral("menuButton")));
        QTRY_COMPARE_WITH_TIMEOUT(app.item(QStringLiteral("menuOverlay"))->x(), 0.0, waitMs(10000));
        app.click(app.item(QStringLiteral("logoutButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!AuthHandler::getInstance()->isLoggedIn(), waitMs(10000));
        QTRY_VERIFY_WITH_TIMEOUT(app.shown(QStringLiteral("loginView")), waitMs(10000));
        resizeThroughSizes(QStringLiteral("signed out"));
    }

    void switchLanguage(const QString& language) {
        app.evaluate(mainView(), QStringLiteral("Translations.setLanguagePreference('%1')").arg(language));
        QCOMPARE(app.evaluate(mainView(), QStringLiteral("Translations.currentLanguage")).toString(), language);
        resizeThroughSizes(QStringLiteral("language ") + language);
    }

    void connectionPageLayers() {
        openSection(0, "subscriptionsPage");
        QQuickItem* card = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((card = AppWindow::listItem(app.item(QStringLiteral("subscriptionCardsList")), 0)) &&
                                     card->isVisible(),
                                 waitMs(10000));
        resizeThroughSizes(QStringLiteral("connection page"));

        app.click(app.child(card, QStringLiteral("nodeSelectorButton")));
        QQuickItem* picker = app.item(QStringLiteral("nodePickerPage"));
        QTRY_VERIFY_WITH_TIMEOUT(picker->property("opacity").toDouble() == 1.0, waitMs(10000));
        resizeThroughSizes(QStringLiteral("node picker"));
        app.click(app.child(picker, QStringLiteral("nodePickerBackButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isVisible(), waitMs(10000));

        for (const char* name : {"elevationDialog", "vipUpgradeDialog", "noRemainingTrafficDialog"})
            resizeUnderPopup(name, [&] { QMetaObject::invokeMethod(popup(name), "open"); });
        resizeThroughSizes(QStringLiteral("connection page, layers closed"));
    }

    void menuAndWindowDialogs() {
        app.click(app.item(QStringLiteral("menuButton")));
        QTRY_COMPARE_WITH_TIMEOUT(app.item(QStringLiteral("menuOverlay"))->x(), 0.0, waitMs(10000));
        resizeThroughSizes(QStringLiteral("menu"));
        QMetaObject::invokeMethod(mainView(), "hideMenuPage");
        QTRY_VERIFY_WITH_TIMEOUT(!app.item(QStringLiteral("menuOverlay"))->isVisible(), waitMs(10000));

        resizeUnderPopup("aboutDialog", [&] { QMetaObject::invokeMethod(mainView(), "openAboutDialog"); });
        resizeUnderPopup("messageDialog", [&] {
            QMetaObject::invokeMethod(app.window, "showMessage", Q_ARG(QVariant, QStringLiteral("Notice")),
                                      Q_ARG(QVariant, QStringLiteral("A message")));
        });
        QTRY_COMPARE_WITH_TIMEOUT(AnnouncementHandler::getInstance()->popupAnnouncementCount(), 1,
                                  waitMs(10000));
        resizeUnderPopup("announcementDialog", [&] {
            app.evaluate(app.window, QStringLiteral("showAnnouncementDialog(announcement.getPopupAnnouncement(0))"));
        });
        resizeUnderPopup("closeChoiceOverlay",
                         [&] { QMetaObject::invokeMethod(app.window, "openCloseChoiceOverlay"); });
        resizeThroughSizes(QStringLiteral("menu and dialogs closed"));
    }

    // The checkout sheet in money mode, closed with Escape as the user closes it, then the payment
    // overlay of a purchase paid from the balance.
    void storeLayers() {
        app.openStore();
        QQuickItem* page = app.item(QStringLiteral("storePage"));
        resizeThroughSizes(QStringLiteral("store"));

        QObject* sheet = popup("purchaseDrawer");
        app.click(app.planRowFor(page, 3));
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), waitMs(10000));
        resizeThroughSizes(QStringLiteral("checkout sheet"));
        app.screenshot(QStringLiteral("checkout-sheet-") + app.evaluate(page, QStringLiteral("Translations.currentLanguage")).toString());
        QTest::keyClick(app.window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), waitMs(10000));
        resizeThroughSizes(QStringLiteral("checkout sheet (closed)"));

        // The panel names its methods in the window's language: the one settled from the balance.
        StoreHandler* store = StoreHandler::getInstance();
        QString balancePay;
        for (int i = 0; i < store->paymentMethodNames().size(); ++i)
            if (store->getPaymentMethod(i).value(QStringLiteral("platform")).toString() == QLatin1String("credit"))
                balancePay = store->paymentMethodNames().at(i);
        QVERIFY(!balancePay.isEmpty());
        app.buyInStore(page, 3, balancePay);
        QTRY_VERIFY_WITH_TIMEOUT(page->property("paymentOverlayOpen").toBool(), waitMs(10000));
        resizeThroughSizes(QStringLiteral("payment overlay"));
        app.expectPaid(page, QStringLiteral("store-paid"));
    }

    // The same sheet in points mode, from the rewards page.
    void rewardLayers() {
        openSection(3, "rewardPage");
        QQuickItem* page = app.item(QStringLiteral("rewardPage"));
        QTRY_VERIFY_WITH_TIMEOUT(page->property("rewardStorePlanReady").toBool(), waitMs(20000));
        QTRY_VERIFY_WITH_TIMEOUT(StoreHandler::getInstance()->hasBalancePaymentMethod(), waitMs(20000));
        resizeThroughSizes(QStringLiteral("rewards"));
        app.click(app.child(page, QStringLiteral("redeemButton")));
        QObject* sheet = popup("redeemCheckoutDrawer");
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), waitMs(10000));
        resizeThroughSizes(QStringLiteral("points sheet"));
        QTest::keyClick(app.window, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), waitMs(10000));
    }

    // The new-request dialog, a request's drawer and its close confirmation.
    void ticketLayers() {
        openSection(2, "ticketPage");
        QQuickItem* page = app.item(QStringLiteral("ticketPage"));
        TicketHandler* tickets = TicketHandler::getInstance();
        QTRY_VERIFY_WITH_TIMEOUT(tickets->hasFetchedTickets(-1, 1, 50) && !tickets->isLoading(),
                                 waitMs(20000));
        const QString subject = QStringLiteral("Invoice for my yearly plan");
        QTRY_VERIFY_WITH_TIMEOUT(app.ticketRow(subject), waitMs(10000));
        resizeThroughSizes(QStringLiteral("tickets"));

        resizeUnderPopup("createTicketDialog", [&] { app.click(app.child(page, QStringLiteral("createTicketButton"))); });

        QObject* drawer = popup("detailDrawer");
        app.click(app.ticketRow(subject));
        QTRY_VERIFY_WITH_TIMEOUT(drawer->property("opened").toBool(), waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(app.item(QStringLiteral("drawerTitle"))->property("text").toString(), subject,
                                  waitMs(10000));
        resizeThroughSizes(QStringLiteral("ticket drawer"));
        resizeUnderPopup("closeTicketDialog", [&] { app.click(app.item(QStringLiteral("closeTicketButton"))); });
        app.click(app.item(QStringLiteral("backButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!drawer->property("visible").toBool(), waitMs(10000));
    }

    void otherSections() {
        const struct {
            int section;
            const char* page;
        } sections[] = {{4, "languagePage"}, {5, "announcementPage"}, {6, "websitePage"}};
        for (const auto& entry : sections) {
            openSection(entry.section, entry.page);
            resizeThroughSizes(QLatin1String(entry.page));
        }
    }

private slots:
    void initTestCase() {
        CredentialStore::install(std::make_unique<MemoryCredentialStore>());
        app.startPanel();
        app.open();
        app.expectGatePassed();
        connect(app.window, &QQuickWindow::frameSwapped, this, [this] { frameSize = app.window->size(); });
        resizeThroughSizes(QStringLiteral("signed out at start"));
    }

    void cleanupTestCase() { app.shutDown(); }

    // Each row opens every layer once, in the row's language, then signs out, switches the language
    // while signed out and signs in again.
    void everyLayerThenSignOut_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("signedOutLanguage");
        QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("zh");
        QTest::newRow("Traditional Chinese") << QStringLiteral("zh-Hant") << QStringLiteral("en");
    }

    void everyLayerThenSignOut() {
        QFETCH(QString, language);
        QFETCH(QString, signedOutLanguage);
        QVERIFY(app.window);
        const std::function<void()> steps[] = {
            [&] {
                if (!AuthHandler::getInstance()->isLoggedIn())
                    signIn();
            },
            [&] { switchLanguage(language); },
            [&] { connectionPageLayers(); },
            [&] { menuAndWindowDialogs(); },
            [&] { storeLayers(); },
            [&] { rewardLayers(); },
            [&] { ticketLayers(); },
            [&] { otherSections(); },
            [&] { signOutThroughMenu(); },
            [&] { switchLanguage(signedOutLanguage); },
            [&] { signIn(); },
        };
        // A failed step leaves the window where the next one cannot start.
        for (const auto& step : steps) {
            step();
            if (QTest::currentTestFailed())
                return;
        }
    }
};

QTEST_MAIN(WindowResize)
#include "tst_window_resize.moc"
