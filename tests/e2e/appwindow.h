#pragma once

// The real window, wired as qMain wires it, against the demo panel process: the pieces the end-to-end
// window tests share, and the means to drive the window as a user does.
#include "privilege.h"
#include "sanitizer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWindow>

#include <atomic>
#include <memory>

class FakePanel;
class PanelSeam;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;
class TrayHandler;
class service;

// The privilege layer's test seam: whether this process runs elevated, and how the prompt for an
// elevated copy is answered. The connection worker asks it from its own thread while the test reads it.
class ScriptedPrivileges final : public PrivilegeBackend {
public:
    std::atomic<bool> elevated = false;
    std::atomic<int> launchResult = kCancelled;
    bool isElevated() const override { return elevated; }
    // A granted prompt leaves the process with the rights it asked for, as the helper's start does.
    int launchElevated(const QString&, const QStringList& arguments) override {
        {
            const QMutexLocker locker(&m_mutex);
            m_launches.append(arguments);
        }
        const int result = launchResult;
        if (result == 0)
            elevated = true;
        return result;
    }
    // The arguments of each prompt so far.
    QList<QStringList> launches() const {
        const QMutexLocker locker(&m_mutex);
        return m_launches;
    }

private:
    mutable QMutex m_mutex;
    QList<QStringList> m_launches;
};

// Takes the addresses the app hands to the system browser, so no browser starts.
class BrowserRecorder final : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }
};

// Counts the mouse releases `window` gets: how many presses of the pointer reached it.
class Releases : public QObject {
public:
    explicit Releases(QWindow* window)
        : m_window(window) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::MouseButtonRelease)
            ++count;
        return false;
    }

private:
    QWindow* m_window;
};

class AppWindow {
public:
    // Screenshots go to <build>/screenshots/<screenshotFolder>, or straight under screenshots/ when it is
    // empty, each named <screenshotPrefix><name>.png.
    AppWindow(const QString& screenshotFolder, const QString& screenshotPrefix = {});
    ~AppWindow();

    // Starts the demo panel process on a free port, or, given its address, uses one already running.
    // Either way the app's panel address is sent to it.
    void startPanel(const QUrl& running = {});
    // The app's panel requests go to `panel` from now on (a panel that starts refusing, say), until
    // routePanelBack() sends them to the panel of startPanel() again. Requests under way go on.
    void routePanelTo(const FakePanel& panel);
    void routePanelBack();
    // Wired as qMain wires it; the tray can be told to exist without a tray host.
    void open(bool trayAvailable = false);
    // Against `panel`, a panel of this process put on a free port now: the session kept in memory, the
    // window open past the version gate.
    void openWith(FakePanel& panel);
    // The same on a real X server with xdotool at hand, the window active: for tests that drive the
    // pointer through the server.
    void openOnXServer(FakePanel& panel);
    // Disconnects and ends the window and the panel (a panel it did not start keeps running).
    void shutDown();
    void closeWindow();
    // Signed in: no account view, the connection page, and the menu shows the account.
    void expectSignedInMainView();
    // After a sign-in the panel's popup announcement shows once in the run: the first time it opens and
    // the user closes it; after later sign-ins its list comes again, but the dialog stays shut.
    void expectPopupAnnouncement(bool firstTime);
    // The version gate lets this version in; the window shows its main content once the stored session
    // (if any) was tried, and has drawn it.
    void expectGatePassed();
    // Signs in (unless signed in already) and waits until the connection page lists the plans, settled.
    // After the first sign-in of the run the panel's popup announcement opens and is closed.
    void signInToPlans(const QString& email, const QString& password, bool firstSignIn);
    // The connection page's first plan card, once made.
    QQuickItem* planCard() const;
    // The connection page with the fetched plans, drawn.
    bool plansShown() const;

    QQuickItem* item(const QString& name) const;
    QQuickItem* child(QQuickItem* parent, const QString& name) const;
    static QQuickItem* listItem(QQuickItem* list, int index);
    bool shown(const QString& name) const;
    // Whether `window` drew two frames from now within `timeoutMs`: the second wholly after the call.
    static bool framesDrawn(QQuickWindow* window, int timeoutMs);
    QVariant evaluate(QObject* scope, const QString& script) const;

    // A press on the window now reaches no page: a loading veil covers it.
    bool veiled() const;
    // `target` can take a click at its centre now: shown, enabled, not under a veil, and standing where
    // the window draws it.
    bool clickable(const QQuickItem* target) const;
    // Clicks the centre of `target` once it can take the click.
    void click(QQuickItem* target);
    // Moves the X server's pointer to the centre of `target`, once it stands where the window draws it,
    // and clicks there `clicks` times, `gapMs` apart (xdotool): as a desktop delivers the pointer.
    void clickThroughServer(QQuickItem* target, int clicks, int gapMs = 0);
    // Focus, select what is there, type over it.
    void typeInto(QQuickItem* field, const QString& text);
    void screenshot(const QString& name);

    // Opens the node picker of a connected plan card and picks a usable cluster other than the one the
    // engine uses (with a screenshot of the open picker); returns it once the engine's selector moved and
    // the card takes clicks again.
    QString pickOtherCluster(QQuickItem* card, const QString& screenshotName);

    // The ticket page's row for a subject, once it shows.
    QQuickItem* ticketRow(const QString& subject) const;
    // The messages of the conversation the ticket drawer shows.
    QVariantList conversation() const;
    static bool hasMessage(const QVariantList& messages, bool fromStaff, int type, const QString& start);
    // Sends a picture into the open conversation, the file chosen through the page's chooser seam, and
    // waits until the conversation shows it.
    void sendPicture(QQuickItem* ticketPage);

    // The store section, shown from the main view, with its catalogue and payment methods loaded.
    void openStore();
    // The store's row of the catalogue plan `subscribeId`, first period.
    QQuickItem* planRowFor(QQuickItem* storePage, int subscribeId);
    // Taps the plan's row, picks the payment method in the sheet and applies the coupon (if any);
    // returns the sheet's submit button once it takes a click.
    QQuickItem* openCheckout(QQuickItem* storePage, int subscribeId, const QString& methodName,
                             const QString& coupon = {});
    // The same, then submits.
    void buyInStore(QQuickItem* storePage, int subscribeId, const QString& methodName,
                    const QString& coupon = {});
    // The payment overlay ends paid; its OK button returns to the store.
    void expectPaid(QQuickItem* storePage, const QString& screenshotName);

    // The verification code the demo panel last "sent" to a contact, from its log.
    QString lastCodeFor(const QString& contact);
    // The node the engine's selector really uses, as its controller reports it.
    QString engineNode();

    QUrl panelUrl;
    QQuickWindow* window = nullptr;
    service* connection = nullptr;
    TrayHandler* tray = nullptr;
    quint16 controllerPort = 0;
    ScriptedPrivileges privileges;

private:
    QString m_screenshotDir;
    QString m_screenshotPrefix;
    QProcess m_panel;
    QString m_panelLog;
    std::unique_ptr<PanelSeam> m_seam;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QNetworkAccessManager m_nam;
};
