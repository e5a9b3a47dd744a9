// The local demo panel: serves the panel's wire format with the demo seed on 127.0.0.1, so a plain
// build of the app runs end to end on one machine.
#include "demopanel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTextStream>

namespace {

// A path as sent may hold anything; the terminal gets printable ASCII only.
QString printable(const QString& text) {
    QString shown = text.left(200);
    for (QChar& c : shown) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            c = u'?';
    }
    return shown;
}

} // namespace

#ifndef TERVO_DEMO_PANEL_PORT
#define TERVO_DEMO_PANEL_PORT 47800
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tervo-demo-panel"));
    QTextStream out(stdout);
    QTextStream err(stderr);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tervo VPN demo panel on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Port to listen on; 0 picks a free one (default %1).").arg(TERVO_DEMO_PANEL_PORT),
        QStringLiteral("port"), QString::number(TERVO_DEMO_PANEL_PORT));
    const QCommandLineOption nodePortOption(
        QStringLiteral("node-port"),
        QStringLiteral("Port of the free plan's working node on 127.0.0.1 (default %1).").arg(TERVO_DEMO_NODE_PORT),
        QStringLiteral("port"), QString::number(TERVO_DEMO_NODE_PORT));
    const QCommandLineOption nodeConfigOption(
        QStringLiteral("write-node-config"),
        QStringLiteral("Write the engine configuration of the working node's server to <file> and exit."),
        QStringLiteral("file"));
    const QCommandLineOption quietOption(QStringLiteral("quiet"), QStringLiteral("Do not log requests."));
    parser.addOptions({portOption, nodePortOption, nodeConfigOption, quietOption});
    parser.process(app);

    const auto portValue = [&parser, &err](const QCommandLineOption& option, uint lowest) -> int {
        bool ok = false;
        const uint value = parser.value(option).toUInt(&ok);
        if (!ok || value < lowest || value > 65535) {
            err << "tervo-demo-panel: invalid port: " << parser.value(option) << Qt::endl;
            return -1;
        }
        return int(value);
    };
    const int port = portValue(portOption, 0);
    const int nodePort = portValue(nodePortOption, 1);
    if (port < 0 || nodePort < 0)
        return 2;

    if (parser.isSet(nodeConfigOption)) {
        QFile file(parser.value(nodeConfigOption));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(QJsonDocument(demoNodeServerConfig(quint16(nodePort))).toJson()) < 0 || !file.flush()) {
            err << "tervo-demo-panel: cannot write " << file.fileName() << ": " << file.errorString() << Qt::endl;
            return 1;
        }
        return 0;
    }

    DemoPanel panel(demoSeed(quint16(nodePort)));
    if (!panel.listen(quint16(port))) {
        err << "tervo-demo-panel: cannot listen on 127.0.0.1:" << port << ": " << panel.errorString()
            << Qt::endl
            << "Another program (perhaps a demo panel that is still running) holds the port; stop it, or "
               "build with another -DTERVO_DEMO_PANEL_PORT=<port>."
            << Qt::endl;
        return 1;
    }

    // The request log would keep every body (passwords included) for the life of the process; only
    // method and path are printed, never a query (plan tokens) or a body.
    const bool quiet = parser.isSet(quietOption);
    FakePanel& server = panel.server();
    QObject::connect(&server, &FakePanel::requestReceived, &server,
                     [&server, &out, quiet](const QString& method, const QString& path) {
                         server.clearRequests();
                         if (!quiet)
                             out << printable(method) << ' ' << printable(path) << Qt::endl;
                     });

    // Shown also with --quiet: without it nobody could finish a registration or a reset.
    QObject::connect(&panel, &DemoPanel::codeSent, &panel, [&out](const QString& contact, const QString& code) {
        out << "Verification code for " << printable(contact) << ": " << code << " (the demo takes any code)"
            << Qt::endl;
    });

    out << "Tervo demo panel listening on http://127.0.0.1:" << panel.port() << Qt::endl;
    out << "Demo account: " << DemoCredentials::Email << " or " << DemoCredentials::Telephone << ", password "
        << DemoCredentials::Password << Qt::endl;
    return app.exec();
}
