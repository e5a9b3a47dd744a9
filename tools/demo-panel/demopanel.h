#pragma once

#include "fakepanel.h"
#include "demotickets.h"
#include "seed.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <optional>

// The fake panel with a demo panel's behaviour on top: accounts that sign in and register, plans
// with their configuration downloads, the free-plan claim, the site configuration and the version
// file. State lives in memory for the life of the process.
class DemoPanel : public QObject {
    Q_OBJECT

public:
    explicit DemoPanel(const DemoSeed& initial, QObject* parent = nullptr);

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port);
    quint16 port() const { return panel.port(); }
    QString errorString() const;
    FakePanel& server() { return panel; }

    // How long an issued session token is valid.
    static constexpr qint64 TokenLifetimeSeconds = 7 * 24 * 3600;
    static constexpr const char* VersionFilePath = "/tervo.json";
    // The stand-in for a payment provider's page, opened in the browser by an address checkout.
    static constexpr const char* PaymentPagePath = "/demo-pay";

signals:
    // A verification code "sent" to an e-mail address or a mobile number (national number). No
    // message leaves the machine; the log shows the code so a person trying the demo can type it.
    // The demo accepts any non-empty code all the same.
    void codeSent(const QString& contact, const QString& code);

private:
    struct Plan {
        int id = 0;
        DemoPlan seed;
        QString token;
        qint64 startMs = 0;
    };
    struct Account {
        int id = 0;
        DemoAccount seed; // its plans live in `plans`
        QList<Plan> plans;
        qint64 createdMs = 0;
        qint64 freeClaimedMs = 0; // 0: never claimed
    };

    // An order of the store; amounts in cents.
    struct StoreOrder {
        int id = 0;
        QString number;
        int accountId = 0;
        int type = 1; // 1 purchase, 2 renewal, 3 traffic reset
        int subscribeId = 0;
        int userPlanId = 0; // renewal and traffic reset
        int quantity = 1;
        int paymentId = 0;
        QString coupon;
        qint64 price = 0;
        qint64 discount = 0;
        qint64 couponDiscount = 0;
        qint64 amount = 0;
        int status = 1;     // 1 pending, 2 paid
        qint64 payAtMs = 0; // set by an address checkout: the order counts as paid from then on
        qint64 createdMs = 0;
    };
    // A price, or the panel's reason for refusing one.
    struct Quote {
        qint64 price = 0;
        qint64 discount = 0;
        qint64 couponDiscount = 0;
        qint64 amount = 0;
        QString refusal;
    };

    void installRoutes();
    void route(const QByteArray& method, const QString& endpoint, FakePanel::Handler handler);

    FakePanelReply signIn(const FakePanelRequest& request, bool telephone);
    FakePanelReply registerAccount(const FakePanelRequest& request, bool telephone);
    FakePanelReply resetPassword(const FakePanelRequest& request, bool telephone);
    FakePanelReply sendCode(const FakePanelRequest& request, bool telephone);
    FakePanelReply checkCode(const FakePanelRequest& request);
    FakePanelReply userInfo(const FakePanelRequest& request);
    FakePanelReply userSubscriptions(const FakePanelRequest& request);
    FakePanelReply subscriptionConfig(const FakePanelRequest& request);
    FakePanelReply claimFree(const FakePanelRequest& request);
    FakePanelReply storeCatalogue(const FakePanelRequest& request);
    FakePanelReply storePaymentMethods(const FakePanelRequest& request);
    FakePanelReply previewOrder(const FakePanelRequest& request);
    FakePanelReply placeOrder(const FakePanelRequest& request, int type);
    FakePanelReply checkout(const FakePanelRequest& request);
    FakePanelReply orderDetail(const FakePanelRequest& request);
    FakePanelReply paymentPage(const FakePanelRequest& request);

    std::optional<QJsonObject> cataloguePlan(int id) const;
    std::optional<QJsonObject> paymentMethod(int id) const;
    Quote quote(int subscribeId, int quantity, int paymentId, const QString& coupon) const;
    StoreOrder* findOrder(const QString& number, int accountId);
    void settle(StoreOrder& order);
    void fulfil(StoreOrder& order);
    Plan* findPlan(Account& account, int planId);

    // The account a request's "Authorization" token belongs to; null when the token is not valid.
    Account* authorised(const FakePanelRequest& request);
    Account* findByEmail(const QString& email);
    Account* findByTelephone(const QString& telephone);
    Account& addAccount(const DemoAccount& seed);
    void addPlan(Account& account, const DemoPlan& plan);
    QString issueToken(const Account& account) const;
    std::optional<int> accountIdOfToken(const QByteArray& token) const;
    QJsonObject planRecord(const Account& account, const Plan& plan) const;

    FakePanel panel;
    DemoTickets ticketDesk;
    DemoSeed seed;
    std::deque<Account> accounts; // references stay valid while accounts are added
    QByteArray signingKey;        // new per process: a restart ends every session
    int nextAccountId = 1;
    int nextPlanId = 1;
    std::deque<StoreOrder> orders;
    int nextOrderSerial = 1;
};
