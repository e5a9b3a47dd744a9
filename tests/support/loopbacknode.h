#pragma once

#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <memory>

class QTcpSocket;

// Answers every HTTP request with one name, then closes: the node that carried a request says so.
class Carrier : public QTcpServer {
public:
    explicit Carrier(const QByteArray& name);

private:
    QByteArray m_name;
    QHash<QTcpSocket*, QByteArray> m_requests;
};

// A loopback node: the engine's server side (build/engine/tervo-node) in its own process, whose direct
// outbound leads every connection to the node's own Carrier, whatever the client asked for.
class LoopbackNode {
public:
    // `inbound` is the server's inbound without "listen"; `link` the share link a client uses for it.
    LoopbackNode(const QString& tag, const QJsonObject& inbound, const QString& link);
    ~LoopbackNode();

    // Starts the node in `folder` and waits until it listens; false with a reason logged otherwise.
    bool start(const QString& folder);
    QString tag() const { return m_tag; }
    QString link() const { return m_link; }

private:
    QString m_tag;
    QJsonObject m_inbound;
    QString m_link;
    Carrier m_carrier;
    QProcess m_process;
};

// Stores a plan whose nodes are what the app makes of `links`, as a plan fetch would; returns its URL.
QString storePlanOfLinks(const QString& token, const QStringList& links);
