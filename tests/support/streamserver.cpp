/*
 * Runs the stream server as a child process and reads back what it did. start() launches it with a
 * log path in the object's own folder, and with a certificate path for TLS, then takes the port
 * from the first line of its standard output; url() is of use only after that. The child and this
 * object share nothing but that folder and the pipes: certificate() and log() read the files
 * afresh at each call, and requests() and offeredProtocols() pick their lines out of the log.
 */
#include "streamserver.h"
#include "sanitizer.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>

StreamServer::StreamServer(Transport transport)
    : m_transport(transport) {
    // Errors go straight to the test's own error output, so standard output carries nothing but
    // what start() parses.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

StreamServer::~StreamServer() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    // It ends when its input does.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(waitMs(10000)))
        m_process.kill();
}

bool StreamServer::start() {
    if (!m_folder.isValid())
        return false;
    QStringList arguments{QStringLiteral("-log"), m_folder.filePath(QStringLiteral("log"))};
    if (m_transport == Transport::Tls)
        arguments << QStringLiteral("-tls") << QStringLiteral("-cert")
                  << m_folder.filePath(QStringLiteral("cert.pem"));
    const QString program =
        qEnvironmentVariable("TERVO_BUILD_DIR") + QStringLiteral("/tests/support/tervo-streamserver");
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(waitMs(10000))) {
        qWarning() << "the stream server did not start:" << m_process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Waits in short steps, so that a server which exits early ends the loop at once instead of
    // using up the whole time-out.
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running &&
           timer.elapsed() < waitMs(30000))
        m_process.waitForReadyRead(200);
    bool ok = false;
    // With no line to read the text is empty, the conversion fails and the port becomes 0; a
    // number above 65535 fails the same way.
    m_port = m_process.readLine().trimmed().toUShort(&ok);
    if (!ok)
        qWarning() << "the stream server did not name its port";
    return ok;
}

QUrl StreamServer::url(const QString& path) const {
    QUrl url;
    url.setScheme(m_transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    url.setPath(path);
    return url;
}

QSslCertificate StreamServer::certificate() const {
    QFile file(m_folder.filePath(QStringLiteral("cert.pem")));
    if (!file.open(QIODevice::ReadOnly))
        return QSslCertificate();
    return QSslCertificate(file.readAll(), QSsl::Pem);
}

QStringList StreamServer::log() const {
    QFile file(m_folder.filePath(QStringLiteral("log")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<StreamServer::Request> StreamServer::requests() const {
    QList<Request> requests;
    for (const QString& line : log()) {
        const QStringList fields = line.split(QLatin1Char(' '));
        // value() gives an empty string for a missing field, so a short line yields empty or zero
        // members instead of an out-of-range access.
        if (fields.value(0) == QLatin1String("request"))
            requests.append({fields.value(1), fields.value(2), fields.value(3).toInt(), fields.value(4)});
    }
    return requests;
}

QList<QStringList> StreamServer::offeredProtocols() const {
    QList<QStringList> offered;
    for (const QString& line : log()) {
        // One entry per matching line, in log order: "alpn h2,http/1.1" gives the list h2,
        // http/1.1, and a line with nothing after the blank gives an empty list.
        if (line.startsWith(QLatin1String("alpn ")))
            offered.append(line.mid(5).split(QLatin1Char(','), Qt::SkipEmptyParts));
    }
    return offered;
}
