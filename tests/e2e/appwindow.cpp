/*
 * Drives the client's real QML window against a panel server, so that a test can sign in, pick
 * nodes, write tickets and buy plans the way a user does. The constructor makes the process-wide
 * settings; a panel is then started or attached, open() builds the back ends and loads the QML,
 * and expectGatePassed() waits until the window can be used. The remaining helpers look items up
 * by objectName, wait for a state with QTRY macros and then send input, so they need the window
 * that open() sets. A failed check returns only from the function or lambda it stands in.
 * shutDown() takes things apart in reverse: window and back ends, then the seam, then the panel
 * process.
 */
#include "appwindow.h"

#include "announcementHandler.h"
#include "appContext.h"
#include "authHandler.h"
#include "credentialStore.h"
#include "databaseHandler.h"
#include "disksettled.h"
#include "fakepanel.h"
#include "memoryCredentialStore.h"
#include "panelseam.h"
#include "pictureStore.h"
#include "service.h"
#include "storeHandler.h"
#include "subscribeHandler.h"
#include "startup.h"
#include "subscription.h"
#include "trayHandler.h"
#include "utils.h"
#include "versionChecker.h"

#include <algorithm>

#include <QDir>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>
#include <QtTest>
#include <QtQuickTest/quicktest.h>

namespace {

// Listening on port 0 makes the system pick an unused port. The probe's destructor gives the port
// up on return, so that another listener can take it later.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Delegates and popups are not QObject children of their view: walk the visual tree as well.
QQuickItem* findVisual(QQuickItem* root, const QString& name) {
    if (!root)
        return nullptr;
    // Direct children are compared before any of them is entered, so a match at this level wins
    // over a deeper one inside an earlier sibling. The root itself is not compared.
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        if (child->objectName() == name)
            return child;
    for (QQuickItem* child : children)
        if (QQuickItem* found = findVisual(child, name))
            return found;
    return nullptr;
}

} // namespace

// Makes the settings that have to stand before any QML is loaded or back end created. An empty
// folder name puts the pictures straight into "screenshots"; "store" would put them into
// "screenshots/store".
AppWindow::AppWindow(const QString& screenshotFolder, const QString& screenshotPrefix)
    : m_screenshotPrefix(screenshotPrefix) {
    m_screenshotDir = qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/screenshots");
    if (!screenshotFolder.isEmpty())
        m_screenshotDir += u'/' + screenshotFolder;
    // Qt Quick Controls settles its style when it is first loaded, so this has to be set before
    // open() creates the engine.
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    keepRenderingOffTheDisk();
    QCoreApplication::setOrganizationName(QString::fromLatin1(kAppOrganization));
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
    Privilege::setBackendForTesting(&privileges);
    // One port for the whole life of this object: open() hands it to the service, and engineNode()
    // asks there which node is in use.
    controllerPort = freePort();
}

// Disconnecting in shutDown() comes first, while the test backend is still installed. The backend
// belongs to this object, so the pointer to it has to be cleared before the object is gone.
AppWindow::~AppWindow() {
    shutDown();
    Privilege::setBackendForTesting(nullptr);
}

// Attaches to a panel that already runs if the address is valid; otherwise starts the demo panel
// and learns its address from its output. Either way it ends with panelUrl set and a seam pointing
// there.
void AppWindow::startPanel(const QUrl& running) {
    if (running.isValid()) {
        panelUrl = running;
    } else {
        // The panel goes with the test process, also when a failing test crashes it.
        m_panel.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        // Port 0 leaves the choice to the system, so the real port is known only from the line the
        // panel prints once it listens.
        m_panel.start(qEnvironmentVariable("TERVO_BUILD_DIR") +
                          QStringLiteral("/tools/demo-panel/tervo-demo-panel"),
                      {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--quiet")});
        QVERIFY2(m_panel.waitForStarted(waitMs(10000)), qPrintable(m_panel.errorString()));
        static const QRegularExpression ready(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        QRegularExpressionMatch match;
        QTRY_VERIFY_WITH_TIMEOUT((match = ready.match(QString::fromUtf8(m_panel.peek(4096)))).hasMatch(),
                                 waitMs(10000));
        panelUrl = QUrl(QStringLiteral("http://127.0.0.1:") + match.captured(1));
    }
    m_seam = std::make_unique<PanelSeam>(panelUrl);
}

void AppWindow::openWith(FakePanel& panel) {
    // The in-memory store has to be in place before open() creates the back ends, so that they
    // work with it from the start.
    CredentialStore::install(std::make_unique<MemoryCredentialStore>());
    // The panel must listen before its base address is read: the port is asked for as 0 and
    // settled only by listening.
    QVERIFY2(panel.listen(0), qPrintable(panel.errorString()));
    startPanel(panel.baseUrl());
    open();
    expectGatePassed();
}

// For tests whose clicks go through the X server by way of clickThroughServer(). That needs the
// xcb platform and the xdotool program, so both are checked before anything is opened.
void AppWindow::openOnXServer(FakePanel& panel) {
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("xcb"), "needs an X server (--xvfb)");
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(), "xdotool is missing");
    openWith(panel);
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));
}

// The seam's manager stays: replacing it would destroy the replies still under way (a node choice sent to
// the engine's controller, say) without their end, and what waits for them would wait for ever.
void AppWindow::routePanelTo(const FakePanel& panel) {
    // Only the target changes here; panelUrl keeps the first panel's address, which is what
    // routePanelBack() returns to.
    if (m_seam)
        m_seam->manager()->setTarget(panel.baseUrl());
    else
        m_seam = std::make_unique<PanelSeam>(panel);
}

void AppWindow::routePanelBack() {
    if (m_seam)
        m_seam->manager()->setTarget(panelUrl);
    else
        m_seam = std::make_unique<PanelSeam>(panelUrl);
}

// Builds one run of the client. The tray and the service are children of the engine, so they live
// exactly as long as it does, and closeWindow() relies on that.
void AppWindow::open(bool trayAvailable) {
    registerBundledFonts();
    m_engine = std::make_unique<QQmlApplicationEngine>();
    tray = new TrayHandler(QIcon(QStringLiteral(":/branding/logo.svg")), trayAvailable, m_engine.get());
    connection = new service(m_engine.get());
    // Set before the QML is loaded, so that the service knows the test's own controller port
    // before the window can ask for a connection.
    connection->setControllerAddressForTesting(QStringLiteral("127.0.0.1:%1").arg(controllerPort));
    // The context has to be filled before load(): the bindings in Main.qml are evaluated while it
    // loads and look the back ends up by name.
    exposeBackEnds(m_engine->rootContext(), connection, tray);
    AuthHandler::getInstance()->ensureRegistrationMethodsLoaded();
    QVERIFY(loadPlanStore());

    m_engine->load(QUrl(QStringLiteral("qrc:/appclient/Main.qml")));
    giveBackRenderingEnvironment();
    // load() returns nothing, and a QML error shows only as a missing root object, so this count
    // is the check that loading worked.
    QCOMPARE(m_engine->rootObjects().size(), 1);
    window = qobject_cast<QQuickWindow*>(m_engine->rootObjects().first());
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
}

// Waits in the order in which the client starts: version check, main view, restored session,
// loading overlay, first frames. Each step has its own time limit, so a failure tells which one
// hung.
void AppWindow::expectGatePassed() {
    VersionChecker* gate = VersionChecker::getInstance();
    QTRY_VERIFY_WITH_TIMEOUT(gate->checked() && !gate->isChecking(), waitMs(20000));
    QVERIFY2(gate->canUseApp(), qPrintable(gate->errorMessage()));
    // The blocker must exist and be hidden. Looking only for "not shown" would also pass if the
    // item were missing or renamed.
    QVERIFY(item(QStringLiteral("versionBlocker")));
    QVERIFY(!item(QStringLiteral("versionBlocker"))->isVisible());
    // The main view is made once the first frame is out.
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("mainContent")), waitMs(10000));
    AuthHandler* auth = AuthHandler::getInstance();
    QTRY_VERIFY_WITH_TIMEOUT(!auth->isInitializing() && !auth->keychainWaiting(), waitMs(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("loadingOverlay"))->property("active").toBool(),
                             waitMs(10000));
    // A busy machine may not have drawn the main view yet. Its first frame, in which the graphics driver
    // builds the view's shaders (hundreds of milliseconds in software), belongs to the opening, not to a
    // test's first measured step.
    QVERIFY2(framesDrawn(window, waitMs(10000)), "the main view was not drawn");
}

void AppWindow::expectSignedInMainView() {
    // Fetched once and used for the whole check, so the main view must exist already, as it does
    // after expectGatePassed().
    QQuickItem* main = item(QStringLiteral("mainContent"));
    QTRY_COMPARE_WITH_TIMEOUT(main->property("authPage").toString(), QString(), waitMs(10000));
    QVERIFY(!shown(QStringLiteral("loginView")));
    QVERIFY(!shown(QStringLiteral("registerView")));
    QVERIFY(!shown(QStringLiteral("resetPasswordView")));
    QVERIFY(shown(QStringLiteral("subscriptionsPage")));
    // The menu is made the first time it opens.
    QMetaObject::invokeMethod(main, "showMenuPage");
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("menuPage")) != nullptr, waitMs(10000));
    QVERIFY(item(QStringLiteral("menuPage"))->property("isLoggedIn").toBool());
    QCOMPARE(item(QStringLiteral("menuPage"))->property("userEmail").toString(),
             AuthHandler::getInstance()->userEmail());
    // Leaves the main view as the caller had it, without the menu on top.
    QMetaObject::invokeMethod(main, "hideMenuPage");
}

// Checks the popup announcement after a sign-in. One announcement must be loaded in both cases;
// the first time its dialog opens and is closed here, later it must stay shut.
void AppWindow::expectPopupAnnouncement(bool firstTime) {
    QTRY_COMPARE_WITH_TIMEOUT(AnnouncementHandler::getInstance()->popupAnnouncementCount(), 1, waitMs(10000));
    // Timers and popups are not QQuickItems, so item() cannot find them; they are looked up as
    // plain objects.
    QObject* openTimer = window->findChild<QObject*>(QStringLiteral("announcementOpenTimer"));
    QObject* dialog = window->findChild<QObject*>(QStringLiteral("announcementDialog"));
    QVERIFY(openTimer && dialog);
    // The timer must have run out before the dialog is judged. Otherwise "not visible" would pass
    // merely because the dialog had not had its turn to open.
    QTRY_VERIFY_WITH_TIMEOUT(!openTimer->property("running").toBool(), waitMs(10000));
    if (!firstTime) {
        QVERIFY(!dialog->property("visible").toBool());
        return;
    }
    // "opened" turns true only when the enter transition has ended, so the picture shows the
    // finished dialog and the close button stands still.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), waitMs(10000));
    QCOMPARE(item(QStringLiteral("announcementTitleText"))->property("text").toString(),
             QStringLiteral("Welcome to Tervo VPN"));
    screenshot(QStringLiteral("popup-announcement"));
    click(item(QStringLiteral("announcementCloseX")));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), waitMs(10000));
}

// Signs in unless a session is already there, then waits until the first plan card can be used.
// firstSignIn says whether the announcement dialog is expected, and it must be right, since the
// dialog would cover the cards.
void AppWindow::signInToPlans(const QString& email, const QString& password, bool firstSignIn) {
    AuthHandler* auth = AuthHandler::getInstance();
    if (!auth->isLoggedIn())
        QVERIFY(auth->login(email, password));
    expectPopupAnnouncement(firstSignIn);
    SubscribeHandler* plans = SubscribeHandler::getInstance();
    // ensureNodesLoaded() is called again on each try, until it reports true or the nodes have
    // arrived. The next line then waits for the loading itself to end.
    QTRY_VERIFY_WITH_TIMEOUT(plans->ensureNodesLoaded() || plans->hasFetchedNodes(), waitMs(20000));
    QTRY_VERIFY_WITH_TIMEOUT(plans->hasFetchedNodes() && !plans->isLoading(), waitMs(20000));
    // planCard() is looked up anew on each try, because the list may replace its delegates while
    // loading. The width check waits until the card has been laid out.
    QTRY_VERIFY_WITH_TIMEOUT(planCard() && planCard()->isVisible() && planCard()->width() > 300,
                             waitMs(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!item(QStringLiteral("subscriptionsLoadingOverlay"))->property("active").toBool(),
                             waitMs(10000));
    QTRY_VERIFY_WITH_TIMEOUT(!planCard()->property("connectInProgress").toBool(), waitMs(10000));
}

QQuickItem* AppWindow::planCard() const {
    QQuickItem* list = item(QStringLiteral("subscriptionCardsList"));
    return list ? listItem(list, 0) : nullptr;
}

// Tells at once, without waiting or failing, whether the plans are on show, so it can serve as the
// condition of a caller's own wait. A missing card or overlay counts as not shown.
bool AppWindow::plansShown() const {
    SubscribeHandler* plans = SubscribeHandler::getInstance();
    QQuickItem* card = planCard();
    QQuickItem* overlay = item(QStringLiteral("subscriptionsLoadingOverlay"));
    return plans->hasFetchedNodes() && !plans->isLoading() && plans->subscriptionCount() > 0 && card &&
           card->isVisible() && overlay && !overlay->property("active").toBool();
}

// Resetting the engine destroys the window, the service and the tray with it, so the three plain
// pointers are cleared at once. The seam and the panel process are left running.
void AppWindow::closeWindow() {
    m_engine.reset();
    window = nullptr;
    connection = nullptr;
    tray = nullptr;
}

// May be called more than once: a second call finds no connection and no running panel. The
// destructor therefore calls it even after a test has done so itself.
void AppWindow::shutDown() {
    // The disconnect is waited for while the service still exists; closeWindow() destroys it
    // together with the engine.
    if (connection && connection->isConnectedState() && connection->ToggleConnection())
        QTRY_VERIFY_WITH_TIMEOUT(!connection->isConnectionChanging(), waitMs(20000));
    closeWindow();
    // The seam goes after the back ends, whose requests run through its manager.
    m_seam.reset();
    if (m_panel.state() != QProcess::NotRunning) {
        // The panel gets a chance to end by itself and is killed only if it has not done so in
        // time.
        m_panel.terminate();
        if (!m_panel.waitForFinished(waitMs(5000)))
            m_panel.kill();
    }
}

// Searches the object tree first and then the visual tree, where delegates are found. Returns null
// while no window is open.
QQuickItem* AppWindow::item(const QString& name) const {
    if (!window)
        return nullptr;
    if (auto* found = window->findChild<QQuickItem*>(name))
        return found;
    return findVisual(window->contentItem(), name);
}

// The same double search as item(), but below one parent, for names that occur several times, such
// as the buttons of a card. The warning names what was missing, since a later failed check on the
// null pointer would not.
QQuickItem* AppWindow::child(QQuickItem* parent, const QString& name) const {
    QQuickItem* found = nullptr;
    if (parent) {
        found = parent->findChild<QQuickItem*>(name);
        if (!found)
            found = findVisual(parent, name);
    }
    if (!found)
        qWarning("no item %s", qPrintable(name));
    return found;
}

// itemAtIndex gives null for an index out of range and also for a row whose delegate is not made
// at the moment, so null does not prove that the entry is absent.
QQuickItem* AppWindow::listItem(QQuickItem* list, int index) {
    QQuickItem* found = nullptr;
    if (list)
        QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, found), Q_ARG(int, index));
    return found;
}

// Views are made when first shown: one that does not exist yet is not visible either.
bool AppWindow::shown(const QString& name) const {
    // isVisible() also takes the ancestors into account, so an item inside a hidden page counts as
    // not shown.
    QQuickItem* found = item(name);
    return found && found->isVisible();
}

bool AppWindow::framesDrawn(QQuickWindow* window, int timeoutMs) {
    int frames = 0;
    // The window as context brings the count to its own thread, even if a render thread emits the
    // signal, so a plain int is enough.
    const QMetaObject::Connection counting =
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; });
    window->update();
    // Two swaps are needed, because the first may belong to a frame begun before this call. The
    // comma expression asks for another frame on each failed try and then yields false to keep
    // waiting.
    const bool drawn = QTest::qWaitFor([&] { return frames >= 2 || (window->update(), false); }, timeoutMs);
    QObject::disconnect(counting);
    return drawn;
}

// What a script of that object's document would compute, in its own imports.
QVariant AppWindow::evaluate(QObject* scope, const QString& script) const {
    QQmlExpression expression(qmlContext(scope), scope, script);
    const QVariant value = expression.evaluate();
    // An error in the script does not fail the test here; it is only logged, and the caller gets
    // whatever value came back.
    if (expression.hasError())
        qWarning("%s", qPrintable(expression.error().toString()));
    return value;
}

// A page's loading veil lies over the whole window, whichever section shows, and takes every press: the
// connection page's, for one, while it loads the plans after a sign-in.
bool AppWindow::veiled() const {
    // Only the direct children of the content item are looked at, the level at which the veils
    // lie. Without a window nothing is veiled.
    const QList<QQuickItem*> children = window ? window->contentItem()->childItems() : QList<QQuickItem*>{};
    return std::any_of(children.cbegin(), children.cend(), [](const QQuickItem* layer) {
        return layer->objectName() == QLatin1String("pageLoadingOverlayLayer") && layer->isVisible();
    });
}

namespace {

// The item stands where the window draws it: neither it nor a layout it sits in waits for the next
// frame's polish. A row just made sits where its list has not yet put it until then, and a click at that
// place would reach another row, or none.
bool placed(const QQuickItem* item) {
    for (const QQuickItem* it = item; it; it = it->parentItem()) {
        if (QQuickTest::qIsPolishScheduled(it))
            return false;
    }
    return true;
}

} // namespace

// Both visibility and the enabled state include those of the ancestors. The target must not be
// null.
bool AppWindow::clickable(const QQuickItem* target) const {
    return target->isVisible() && target->isEnabled() && !veiled() && placed(target);
}

void AppWindow::click(QQuickItem* target) {
    QVERIFY(target);
    QTRY_VERIFY_WITH_TIMEOUT(clickable(target), waitMs(10000));
    // The position is taken only after the wait, when the item has settled. An item of 200 by 40
    // is pressed at its own (100, 20), mapped to the scene.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

// Sends real pointer input by way of the X server, at a position on the screen instead of in the
// window. It asks neither whether the target is enabled nor whether a veil covers it, so clicks on
// a blocked item can be tested too.
void AppWindow::clickThroughServer(QQuickItem* target, int clicks, int gapMs) {
    QVERIFY(target);
    QTRY_VERIFY_WITH_TIMEOUT(target->isVisible() && placed(target), waitMs(10000));
    const QPoint at =
        window->mapToGlobal(target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint());
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                   QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks),
                   QStringLiteral("--delay"), QString::number(gapMs), QStringLiteral("1")});
    QVERIFY(xdotool.waitForStarted(waitMs(5000)));
    // Waiting with QTRY keeps the event loop running, so the client handles the clicks while
    // xdotool still sends them. All clicks and gaps must fit into the limit: 10 clicks 100 ms
    // apart take about a second.
    QTRY_VERIFY_WITH_TIMEOUT(xdotool.state() == QProcess::NotRunning, waitMs(30000));
    QCOMPARE(xdotool.exitCode(), 0);
}

void AppWindow::typeInto(QQuickItem* field, const QString& text) {
    QVERIFY(field);
    QTRY_VERIFY_WITH_TIMEOUT(field->isVisible() && field->isEnabled(), waitMs(10000));
    field->forceActiveFocus();
    // Selecting everything and pressing Delete empties the field through its own input handling,
    // so old text does not mix with the new.
    QMetaObject::invokeMethod(field, "selectAll");
    QTest::keyClick(window, Qt::Key_Delete);
    // toLatin1() gives 0 for a character outside Latin-1, so the text must keep to that range.
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
    // Shows at once if a validator, a length limit or lost focus kept part of the text out.
    QCOMPARE(field->property("text").toString(), text);
}

void AppWindow::screenshot(const QString& name) {
    QDir().mkpath(m_screenshotDir);
    window->grabWindow().save(m_screenshotDir + u'/' + m_screenshotPrefix + name + QStringLiteral(".png"));
}

// Switches the first plan to another usable cluster through the picker and returns its name, or an
// empty string if a step failed. The steps stand in a lambda because the check macros return
// without a value, which a function returning a QString does not allow.
QString AppWindow::pickOtherCluster(QQuickItem* card, const QString& screenshotName) {
    QString cluster;
    [&] {
        click(child(card, QStringLiteral("nodeSelectorButton")));
        QQuickItem* picker = item(QStringLiteral("nodePickerPage"));
        // The picker fades in; its rows are used only when it is fully opaque.
        QTRY_VERIFY_WITH_TIMEOUT(picker->property("opacity").toDouble() == 1.0, waitMs(10000));
        QQuickItem* list = child(picker, QStringLiteral("nodePickerList"));
        SubscribeHandler* plans = SubscribeHandler::getInstance();
        // The present cluster is derived from the node the engine reports, not from what the card
        // shows.
        const QString before = plans->clusterForTag(0, engineNode());
        QQuickItem* target = nullptr;
        // Ends at the first row that can be routed and has another cluster name. Running past the
        // last available row fails the check, so the loop cannot go on for ever.
        for (int i = 0; !target; ++i) {
            QQuickItem* row = listItem(list, i);
            QVERIFY2(row, "no other usable cluster listed");
            if (row->property("routeEnabled").toBool() && row->property("clusterName").toString() != before)
                target = row;
        }
        // Read before the click, since the row may be gone once the picker has closed.
        const QString picked = target->property("clusterName").toString();
        screenshot(screenshotName);
        click(target);
        QTRY_VERIFY_WITH_TIMEOUT(!picker->isVisible(), waitMs(10000));
        QTRY_COMPARE_WITH_TIMEOUT(plans->clusterForTag(0, engineNode()), picked, waitMs(10000));
        // The engine uses the node before the service reports the switch's end; until then the card
        // ignores clicks on its buttons.
        QQuickItem* hero = child(card, QStringLiteral("cardHero"));
        QVERIFY(hero);
        QTRY_VERIFY_WITH_TIMEOUT(!hero->property("waiting").toBool(), waitMs(10000));
        // Set as the very last step, so a name is returned only if the switch went all the way
        // through.
        cluster = picked;
    }();
    return cluster;
}

// Finds the visible row whose subject is exactly the given one; of several equal subjects the
// first child wins. The ticket list must have been made already.
QQuickItem* AppWindow::ticketRow(const QString& subject) const {
    // Delegates hang below the list's content item, not below the list as objects.
    const auto* content = item(QStringLiteral("ticketList"))->property("contentItem").value<QQuickItem*>();
    const QList<QQuickItem*> rows = content->childItems();
    for (QQuickItem* row : rows) {
        if (row->objectName() == QLatin1String("ticketRow") && row->isVisible() &&
            row->property("entry").toMap().value(QStringLiteral("subject")).toString() == subject)
            return row;
    }
    return nullptr;
}

QVariantList AppWindow::conversation() const {
    return window->findChild<QObject*>(QStringLiteral("detailDrawer"))->property("messages").toList();
}

// Only the start of the text is compared, so a message whose end varies can still be matched. An
// empty start accepts any content of that sender and type.
bool AppWindow::hasMessage(const QVariantList& messages, bool fromStaff, int type, const QString& start) {
    for (const QVariant& entry : messages) {
        const QVariantMap message = entry.toMap();
        if (message.value(QStringLiteral("is_admin")).toBool() == fromStaff &&
            message.value(QStringLiteral("type")).toInt() == type &&
            message.value(QStringLiteral("content")).toString().startsWith(start))
            return true;
    }
    return false;
}

// Draws a small picture, sends it through the ticket page's own upload button and waits until the
// conversation holds one more picture of the user.
void AppWindow::sendPicture(QQuickItem* ticketPage) {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QImage picture(480, 300, QImage::Format_RGB32);
    picture.fill(QColor("#eef2f8"));
    QPainter painter(&picture);
    painter.fillRect(QRect(24, 24, 432, 40), QColor("#1565c0"));
    painter.fillRect(QRect(24, 96, 300, 24), QColor("#d0d7e2"));
    // The painter has to let go of the image before the image is saved.
    painter.end();
    const QString file = dir.filePath(QStringLiteral("speed test.png"));
    QVERIFY(picture.save(file));
    // Replaces the page's file chooser, so that the button hands over this file directly and no
    // file dialog, which a test could not operate, comes up.
    evaluate(ticketPage, QStringLiteral("chooseImageFile = function () { imageChosen('%1') }")
                             .arg(QUrl::fromLocalFile(file).toString()));
    // The user's pictures on show, each by the back end's hold on its bytes.
    const auto ownPictures = [this] {
        int count = 0;
        for (const QVariant& entry : conversation()) {
            const QVariantMap message = entry.toMap();
            // The condition adds 1 or 0. A message counts only if the store still finds its
            // picture, so an entry without its bytes does not pass for a sent one.
            count += !message.value(QStringLiteral("is_admin")).toBool() &&
                     message.value(QStringLiteral("type")).toInt() == 2 &&
                     PictureStore::find(message.value(QStringLiteral("picture")).toString()).has_value();
        }
        return count;
    };
    const int before = ownPictures();
    QTRY_VERIFY_WITH_TIMEOUT(item(QStringLiteral("uploadImageButton"))->isEnabled(), waitMs(10000));
    click(item(QStringLiteral("uploadImageButton")));
    // With two pictures before, exactly three are expected. The wait also keeps the temporary
    // folder, which is deleted on return, in place during the upload.
    QTRY_COMPARE_WITH_TIMEOUT(ownPictures(), before + 1, waitMs(20000));
}

void AppWindow::openStore() {
    // Functions written in QML take untyped parameters as QVariant, so the argument has to be
    // passed as one for the call to find its method.
    QMetaObject::invokeMethod(item(QStringLiteral("mainContent")), "selectMenuSection", Q_ARG(QVariant, 1));
    QTRY_VERIFY_WITH_TIMEOUT(shown(QStringLiteral("storePage")), waitMs(10000));
    QQuickItem* page = item(QStringLiteral("storePage"));
    // The page exists before its data does. Waiting for a chosen payment method and the end of
    // loading keeps later steps from working on a half-filled store.
    QTRY_VERIFY_WITH_TIMEOUT(StoreHandler::getInstance()->hasStoreData() &&
                                 page->property("selectedPaymentIndex").toInt() >= 0 &&
                                 !page->property("showingPageLoading").toBool(),
                             waitMs(20000));
}

// Finds the row that sells one unit of the given plan. If the plan is listed first with quantity
// 12 and then with quantity 1, the index is 1; without a match findIndex gives -1, for which the
// repeater has no item, and null is returned.
QQuickItem* AppWindow::planRowFor(QQuickItem* storePage, int subscribeId) {
    const int index = evaluate(storePage, QStringLiteral("catalogPlanOptions.findIndex(function (entry) {"
                                                         " return store.getSubscription(entry.subscribe_index).id === %1"
                                                         " && entry.quantity === 1 })")
                                              .arg(subscribeId))
                          .toInt();
    QQuickItem* row = nullptr;
    QMetaObject::invokeMethod(child(storePage, QStringLiteral("planRepeater")), "itemAt",
                              Q_RETURN_ARG(QQuickItem*, row), Q_ARG(int, index));
    return row;
}

// Opens the purchase sheet for a plan, chooses the payment method and, if given, applies the
// coupon. Returns the submit button without pressing it, or null if a check in the lambda failed.
QQuickItem* AppWindow::openCheckout(QQuickItem* storePage, int subscribeId, const QString& methodName,
                                    const QString& coupon) {
    QQuickItem* submit = nullptr;
    [&] {
        QObject* sheet = window->findChild<QObject*>(QStringLiteral("purchaseDrawer"));
        QVERIFY(sheet);
        QQuickItem* row = planRowFor(storePage, subscribeId);
        QVERIFY(row);
        click(row);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), waitMs(10000));
        // The position of a name in this list is also the index of its row in the sheet; a name
        // that is not offered gives -1.
        const int method = int(StoreHandler::getInstance()->paymentMethodNames().indexOf(methodName));
        QVERIFY(method >= 0);
        // The sheet is a popup, not an item, so its contents are searched from its content item.
        auto* content = sheet->property("contentItem").value<QQuickItem*>();
        QQuickItem* methodRow = nullptr;
        QMetaObject::invokeMethod(child(content, QStringLiteral("paymentRows")), "itemAt",
                                  Q_RETURN_ARG(QQuickItem*, methodRow), Q_ARG(int, method));
        click(methodRow);
        QTRY_COMPARE_WITH_TIMEOUT(storePage->property("selectedPaymentIndex").toInt(), method, waitMs(10000));
        QQuickItem* button = child(content, QStringLiteral("checkoutSubmitButton"));
        // The button is usable only with an order preview, so this waits for the preview to arrive
        // after the method was chosen.
        QTRY_VERIFY_WITH_TIMEOUT(storePage->property("hasOrderPreview").toBool() && button->isEnabled(),
                                 waitMs(10000));
        if (!coupon.isEmpty()) {
            typeInto(child(content, QStringLiteral("couponField")), coupon);
            click(child(content, QStringLiteral("applyCouponButton")));
            QTRY_COMPARE_WITH_TIMEOUT(storePage->property("appliedCoupon").toString(), coupon, waitMs(10000));
            // Checked again after the coupon, because applying it calls for a new preview.
            QTRY_VERIFY_WITH_TIMEOUT(storePage->property("hasOrderPreview").toBool() && button->isEnabled(),
                                     waitMs(10000));
        }
        screenshot(QStringLiteral("store-checkout-") + QString::number(subscribeId));
        submit = button;
    }();
    return submit;
}

// Goes as far as pressing submit and seeing the sheet close. Whether the payment went through is
// for expectPaid() to check.
void AppWindow::buyInStore(QQuickItem* storePage, int subscribeId, const QString& methodName,
                           const QString& coupon) {
    QQuickItem* submit = openCheckout(storePage, subscribeId, methodName, coupon);
    QVERIFY(submit);
    QObject* sheet = window->findChild<QObject*>(QStringLiteral("purchaseDrawer"));
    click(submit);
    // The sheet slides away first; until it has, its modal layer takes the window's input.
    QTRY_VERIFY_WITH_TIMEOUT(!sheet->property("visible").toBool(), waitMs(10000));
}

void AppWindow::expectPaid(QQuickItem* storePage, const QString& screenshotName) {
    QTRY_COMPARE_WITH_TIMEOUT(storePage->property("paymentState").toString(), QStringLiteral("success"),
                              waitMs(30000));
    QQuickItem* ok = item(QStringLiteral("paymentOkButton"));
    QTRY_VERIFY_WITH_TIMEOUT(ok && ok->isVisible(), waitMs(10000));
    screenshot(screenshotName);
    click(ok);
    // The overlay must be gone before the caller goes on, as it lies over the store page.
    QTRY_VERIFY_WITH_TIMEOUT(!storePage->property("paymentOverlayOpen").toBool(), waitMs(10000));
}

// Returns the newest code the demo panel has printed for this contact, or an empty string if there
// is none so far. It does not wait, so a caller expecting a code has to ask repeatedly.
QString AppWindow::lastCodeFor(const QString& contact) {
    // Reading takes the output out of the process buffer, so it is collected in m_panelLog; a code
    // printed before a lookup for another contact is still found later.
    m_panelLog += QString::fromUtf8(m_panel.readAllStandardOutput());
    // Escaping makes characters such as "." and "+" in the contact match only themselves.
    const QRegularExpression line(
        QStringLiteral("Verification code for %1: (\\d{6})").arg(QRegularExpression::escape(contact)));
    QString code;
    // Each match overwrites the one before: after 111111 and then 222222 the result is 222222.
    for (auto it = line.globalMatch(m_panelLog); it.hasNext();)
        code = it.next().captured(1);
    return code;
}

// Asks the engine's controller directly which node its "proxy" group uses, independent of what the
// window shows. The connection must exist, since its secret authorises the request. A refused or
// late answer gives an empty string, because every missing JSON part reads as empty.
QString AppWindow::engineNode() {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/proxies/proxy").arg(controllerPort)));
    request.setRawHeader("Authorization", "Bearer " + connection->getClashSecret().toUtf8());
    std::unique_ptr<QNetworkReply> reply(m_nam.get(request));
    // The spy is set up before the event loop runs again, so the end of the request cannot be
    // missed.
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    finished.wait(waitMs(10000));
    return QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("now")).toString();
}
