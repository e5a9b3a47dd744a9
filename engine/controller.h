#pragma once

#include "engineconfig.h"

#include <QByteArray>
#include <QHash>
#include <QObject>

class QTcpServer;
class QTcpSocket;

// One request read from the front of a connection's bytes.
struct ControllerRequest {
    enum class Status { Incomplete, Complete, TooLarge, Malformed, BadLength };
    Status status = Status::Incomplete;
    QByteArray method;
    QByteArray target;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};
ControllerRequest readControllerRequest(const QByteArray& buffer);

// The engine's local controller: the part of the Clash-compatible REST API that the client uses.
//   GET /proxies/<selector>  -> {"type":"Selector","name":…,"now":…,"all":[…]}
//   PUT /proxies/<selector>  with {"name": member} -> 204
//   GET /configs             -> the inbound types the engine runs with
// Every request must carry "Authorization: Bearer <secret>" when the configuration sets a secret.
// Lives on the engine's own thread.
class Controller : public QObject {
    Q_OBJECT
public:
    explicit Controller(EngineConfig config);
    ~Controller() override;

    // Returns an error text, empty when the controller listens.
    QString listen();

private:
    struct Response {
        int status;
        QByteArray body;
    };

    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    Response handle(const QByteArray& method, const QByteArray& path,
                    const QHash<QByteArray, QByteArray>& headers, const QByteArray& body);
    bool authorised(const QHash<QByteArray, QByteArray>& headers) const;

    EngineConfig m_config;
    QTcpServer* m_server = nullptr;
    QHash<QTcpSocket*, QByteArray> m_buffers;
};
