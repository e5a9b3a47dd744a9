/*
 * Runs a proxy node as a child process and gives it a small HTTP server in this process as its
 * only destination, so the body a client receives names the node that carried its request.
 * Starting goes from the carrier's port to a config file, then to the process and its first line
 * of output. The carrier answers from Qt signals, so the event loop of its thread must run while a
 * client waits. A separate function stores share links as a plan's configuration and registers
 * that plan.
 */
#include "loopbacknode.h"
#include "disksettled.h"

#include "parser.h"
#include "planRules.h"
#include "sanitizer.h"
#include "subscribeHandler.h"
#include "subscription.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>

Carrier::Carrier(const QByteArray& name)
    : m_name(name) {
    connect(this, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { m_requests.remove(socket); });
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // A request may come in pieces, so each socket's bytes are gathered until the
                // blank line that ends the head. The entry goes when the socket disconnects.
                QByteArray& request = m_requests[socket];
                request += socket->readAll();
                if (!request.contains("\r\n\r\n"))
                    return;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
                              "Content-Length: " +
                              QByteArray::number(m_name.size()) + "\r\n\r\n" + m_name);
                // Closes only after the pending reply has been written.
                socket->disconnectFromHost();
            });
        }
    });
}

LoopbackNode::LoopbackNode(const QString& tag, const QJsonObject& inbound, const QString& link)
    : m_tag(tag)
    , m_inbound(inbound)
    , m_link(link)
    , m_carrier(tag.toUtf8()) {
    // Only the error output is passed on to the test's own; standard output stays readable here,
    // as start() waits for a line on it.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

LoopbackNode::~LoopbackNode() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks the process to end first and kills it only if it has not finished in time. A node that
    // was never started returned above.
    m_process.terminate();
    if (!m_process.waitForFinished(waitMs(10000)))
        m_process.kill();
}

bool LoopbackNode::start(const QString& folder) {
    // Comes first because the config below needs the port that the system picked.
    if (!m_carrier.listen(QHostAddress::LocalHost, 0))
        return false;
    // A copy, so the member keeps the form it was given, without "listen".
    QJsonObject inbound = m_inbound;
    inbound.insert("listen", "127.0.0.1");
    const QJsonObject config{
        {"log", QJsonObject{{"level", "warn"}}},
        {"inbounds", QJsonArray{inbound}},
        {"outbounds", QJsonArray{QJsonObject{{"type", "direct"},
                                             {"tag", "carrier"},
                                             {"override_address", "127.0.0.1"},
                                             {"override_port", m_carrier.serverPort()}}}}};
    const QString path = folder + QLatin1Char('/') + m_tag + QStringLiteral(".json");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(config).toJson()) < 0)
        return false;
    // Writes out what QFile still buffers, before the process reads the file.
    file.close();
    m_process.start(qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/engine/tervo-node"),
                    {QStringLiteral("-c"), path});
    if (!m_process.waitForStarted(waitMs(10000)))
        return false;
    QElapsedTimer timer;
    timer.start();
    // Ends at the first full line, when the process exits or when time runs out, looking again at
    // least every 200 ms.
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running &&
           timer.elapsed() < waitMs(30000))
        m_process.waitForReadyRead(200);
    // With no output, readLine() is empty and the comparison fails, so an early exit and a timeout
    // both count as not started. trimmed() drops the line's end.
    const bool started = m_process.readLine().trimmed() == "started";
    if (!started)
        qWarning() << "node" << m_tag << "did not start";
    return started;
}

// The configuration is stored first, under the URL made from `token`, and the plan with that same
// token is registered only if this succeeded. On failure the result is an empty string and the
// subscriptions are left as they were.
QString storePlanOfLinks(const QString& token, const QStringList& links) {
    QJsonArray outbounds;
    QList<QString> tags;
    // Each call gets the same two lists, so the nodes of all the links end up in one
    // configuration.
    for (const QString& link : links)
        parseShareLink(link, outbounds, tags);
    const QString url = PlanRules::subscriptionConfigUrlForToken(token);
    if (!storedThrough([&](auto done) {
            return SubscriptionHandler::getInstance()->addSubJson(url, QJsonObject{{"outbounds", outbounds}},
                                                                  std::move(done));
        }))
        return {};
    API::UserSubscribeItem item;
    item.token = token;
    item.subscribe.name = QStringLiteral("Pro");
    std::vector<API::UserSubscribeItem> plans = {item};
    SubscribeHandler::getInstance()->replaceSubscriptions(plans);
    return url;
}
