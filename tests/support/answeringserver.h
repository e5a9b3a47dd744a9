#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback HTTP server that answers every request with one fixed body, then closes: the far end of
// traffic that goes through a node.
class AnsweringServer : public QTcpServer {
public:
    explicit AnsweringServer(const QByteArray& body) : m_body(body) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->peek(65536).contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                                  QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
            }
        });
    }

    bool listenOnLoopback() { return listen(QHostAddress::LocalHost, 0); }
    const QByteArray& body() const { return m_body; }

private:
    QByteArray m_body;
};
