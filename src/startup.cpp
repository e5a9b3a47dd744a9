#include "startup.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocalServer>
#include <QResource>

#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

bool hasTunEnabledArg(const QStringList& arguments) {
    return arguments.contains(QLatin1String(kTunEnabledArg), Qt::CaseSensitive);
}

QString guardNameFor(const QString& packageId, const QString& applicationName) {
    QString name = packageId.isEmpty() ? applicationName : packageId;
    for (QChar& c : name) {
        const char16_t u = c.unicode();
        const bool ascii = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                           u == '-' || u == '.' || u == '_';
        if (!ascii && !(u >= 128 && c.isLetterOrNumber()))
            c = QLatin1Char('_');
    }
    return name + QStringLiteral("-single-instance");
}

QString guardServerPath(const QString& name) {
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    struct stat info {};
    if (runtimeDir.startsWith('/') && ::lstat(runtimeDir.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::getuid() && (info.st_mode & 077) == 0)
        return QFile::decodeName(runtimeDir) + QLatin1Char('/') + name;
    return QDir::tempPath() + QLatin1Char('/') + name + QLatin1Char('-') + QString::number(::getuid());
}

QStringList orderFontFamilies(const QStringList& families) {
    QStringList stack;
    const auto take = [&](auto&& wanted) {
        for (const QString& family : families) {
            if (wanted(family) && !stack.contains(family))
                stack.append(family);
        }
    };
    // Inter first: Latin text and its punctuation (the ellipsis too) come from Inter in every language,
    // and only what Inter lacks, the CJK characters, falls through to Noto Sans SC.
    take([](const QString& f) { return f.contains(QLatin1String("Inter"), Qt::CaseInsensitive); });
    take([](const QString& f) { return f.contains(QLatin1String("Noto Sans SC"), Qt::CaseInsensitive); });
    take([](const QString&) { return true; });
    return stack;
}

void registerBundledFonts() {
    const QDir dir(QStringLiteral(":/fonts"));
    if (!dir.exists())
        return;
    const QStringList files =
        dir.entryList({QStringLiteral("*.ttf"), QStringLiteral("*.otf")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return;

    QStringList families;
    for (const QString& file : files) {
        // The fonts are stored uncompressed in the binary: registered by path, Qt would copy each file into
        // the heap, and copy it once more for every face it opens. Handed over in place, only the pages
        // FreeType reads are ever touched.
        const QResource resource(dir.absoluteFilePath(file));
        const int id = resource.compressionAlgorithm() == QResource::NoCompression
                           ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                                 reinterpret_cast<const char*>(resource.data()), qsizetype(resource.size())))
                           : QFontDatabase::addApplicationFont(dir.absoluteFilePath(file));
        if (id < 0) {
            qWarning().noquote() << "[Main] Failed to register bundled font" << file;
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            if (!families.contains(family))
                families.append(family);
        }
    }
    if (families.isEmpty())
        return;

    const QStringList stack = orderFontFamilies(families);
    QFont font;
    font.setFamilies(stack);
    QGuiApplication::setFont(font);
    qDebug() << "[Main] Bundled font stack:" << stack;
}

InstanceProbe notifyRunningInstance(const QString& name) {
    InstanceProbe probe;
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(name, QIODevice::WriteOnly);
    if (!socket->waitForConnected(250)) {
        probe.error = socket->error();
        return probe;
    }
    // The temporary folder is everyone's: whoever listens there first may not be this user's app.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::getuid()) {
        probe.error = QLocalSocket::SocketAccessError;
        return probe;
    }
    socket->write("show\n");
    socket->flush();
    socket->waitForBytesWritten(250);
    socket->disconnectFromServer();
    probe.handedOver = true;
    return probe;
}

QLocalServer* listenSingleInstance(const QString& name, const InstanceProbe& probe) {
    auto server = std::make_unique<QLocalServer>();
    if (server->listen(name))
        return server.release();
    // On Unix a crashed run leaves its socket file behind: the probe was refused or found nothing. An
    // instance that is alive but did not answer in time keeps its name, or it could never be reached again.
    const bool stale = probe.error == QLocalSocket::ConnectionRefusedError ||
                       probe.error == QLocalSocket::ServerNotFoundError;
    if (stale)
        QLocalServer::removeServer(name);
    if (server->listen(name))
        return server.release();
    qWarning().noquote() << "[Main] Failed to create single-instance server:" << server->errorString();
    return nullptr;
}
