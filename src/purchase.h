#pragma once

#include "storeHandler.h"

#include <QObject>
#include <QString>
#include <QTimer>

class NetworkError;

// One order from its creation to the end of its payment: the order, its checkout and the check of its
// status. Each page that buys asks the store for a purchase of its own, so no other page's order, failure
// or status answer can reach it; two purchases run side by side, each to its own end.
//
// `state`:
//   "idle"        nothing under way (new, or released)
//   "preparing"   the order is being created
//   "opening"     the order is being checked out
//   "waiting"     the payment page was opened: the status is asked until the panel says
//   "checking"    the checkout's answer was lost, or it paid from the balance without saying so: the status says
//   "paid"        the panel says the order is paid
//   "failed"      refused before any money could move, or the panel says the order failed; `detail` is the
//                 failure text (empty when the order's status said so)
//   "timeout"     a payment in the browser the panel has not seen within the wait
//   "unconfirmed" the panel never said how a payment that may have gone through ended
//   "unpaid"      the panel still calls the order unpaid long after its checkout: nothing was taken
//   "notOpened"   the checkout of a payment in the browser was lost: nothing can pay the order until it is
//                 checked out again (`tryAgain`)
//   "interrupted" the session ended while the status was asked; `detail` says why
class Purchase : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString orderNo READ orderNo NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    // The payment was handed to the browser.
    Q_PROPERTY(bool inBrowser READ inBrowser NOTIFY changed)
    // The order is being created or checked out.
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // The order's status is being asked.
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    // The purchase has come to an end the user has to be told of.
    Q_PROPERTY(bool ended READ ended NOTIFY changed)
    // The user left the purchase's view before its end: it goes on unseen, and its check never pauses.
    Q_PROPERTY(bool away READ away NOTIFY changed)
    Q_PROPERTY(int polls READ polls NOTIFY changed)
    Q_PROPERTY(int maxPolls READ maxPolls CONSTANT)

public:
    // A status request every interval, at most this many; an order still unpaid in an answer to one asked
    // this many polls into a check was not paid.
    static constexpr int MaxPolls = 100;
    static constexpr int UnpaidAfterPolls = 20;
    static constexpr int PollIntervalMs = 3000;

    explicit Purchase(StoreHandler* store);
    ~Purchase() override;

    QString state() const { return m_state; }
    QString orderNo() const { return m_orderNo; }
    QString detail() const { return m_detail; }
    bool inBrowser() const { return m_inBrowser; }
    bool busy() const;
    bool checking() const;
    bool ended() const;
    bool away() const { return m_away; }
    int polls() const { return m_polls; }
    int maxPolls() const { return MaxPolls; }

    // Test hook: the time between two status requests of every purchase (0 restores the real one).
    static void setPollIntervalForTesting(int milliseconds);

signals:
    void changed();
    // The checkout offers a way to pay. The page opens it and calls waitForPayment(), or says why it
    // cannot with fail(); a purchase left opening by its page fails.
    void checkoutReady(QString checkoutUrl, QString checkoutType, QString payUrl, QString qrCode,
                       QString urlScheme);
    // The purchase has come to an end (`ended` is true).
    void finished();

public slots:
    // A catalogue plan (a renewal when the account holds a running copy of it), a traffic reset, or a plan
    // paid from the balance. False when the purchase is already under way.
    bool buy(int subscribeId, int quantity, int paymentId, const QString& coupon = QString(),
             const QString& device = QString());
    bool resetTraffic(int userSubscribeId, int paymentId, const QString& device = QString());
    bool redeem(int subscribeId, int quantity = 1);
    // "notOpened": the same order checked out again, once its status says it is still open.
    bool tryAgain();
    void waitForPayment();
    void fail(const QString& text);
    // The user left the purchase's view: one under way goes on unseen and is told when it ends; one that
    // has ended is released.
    void leave();
    // Polls pause while the page that shows the purchase is out of sight; a check whose view was left never
    // pauses.
    void hold(bool held);
    // Forgets the purchase: nothing more is asked or said.
    void release();

private:
    enum class Step { None, Lookup, Order, Checkout, Status };

    void setState(const QString& state, const QString& detail = QString());
    bool start(int subscribeId, int quantity, int paymentId, const QString& coupon, const QString& device,
               int userSubscribeId);
    void createOrder(const QUrl& endpoint, const QByteArray& body, bool marksStoreStale);
    void checkout();
    void checkedOut(const StoreHandler::CheckoutAnswer& answer);
    void checkoutFailed(const NetworkError& error);
    void checkoutLost();
    void startChecking(bool inBrowser);
    void poll();
    void askStatus(bool beforeCheckout);
    void statusAnswered(int status, int askedAtPoll, bool beforeCheckout);
    void statusFailed(const NetworkError& error, bool beforeCheckout);
    void endBound();
    void finish(const QString& state, const QString& detail = QString());
    void forget();
    bool current(int attempt) const { return attempt == m_attempt; }

    StoreHandler* m_store;
    QString m_state = QStringLiteral("idle");
    QString m_orderNo;
    QString m_detail;
    QString m_device;
    bool m_inBrowser = false;
    // The way of payment is one the browser takes: a checkout of it whose answer is lost moved no money.
    bool m_browserMethod = false;
    bool m_away = false;
    bool m_held = false;
    int m_polls = 0;
    bool m_statusInFlight = false;
    // Raised whenever the purchase starts again or is released: answers to what it asked before are dropped.
    int m_attempt = 0;
    QTimer m_pollTimer;
};
