#include "hostilepictures.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QMutex>
#include <QMutexLocker>

quint32 HostilePictures::crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

namespace {

QByteArray bigEndian(quint32 value) {
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    return bigEndian(quint32(data.size())) + type + data + bigEndian(HostilePictures::crc32(type + data));
}

// The compressed rows of a side, made once: compressing them takes a while for large sides.
QByteArray zeroRows(quint32 side) {
    static QMutex lock;
    static QHash<quint32, QByteArray> made;
    const QMutexLocker locker(&lock);
    auto it = made.find(side);
    if (it == made.end()) {
        const QByteArray rows = side <= 8000 ? QByteArray(qsizetype(side) * (1 + 4 * qsizetype(side)), '\0')
                                             : QByteArray(64 * 1024, '\0');
        it = made.insert(side, qCompress(rows).mid(4));
    }
    return *it;
}

} // namespace

QByteArray HostilePictures::zeroPng(quint32 side, int variant) {
    const QByteArray header = bigEndian(side) + bigEndian(side) + QByteArray("\x08\x06\x00\x00\x00", 5);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) +
           pngChunk("tEXt", "Comment" + QByteArray(1, '\0') + QByteArray::number(variant)) +
           pngChunk("IDAT", zeroRows(side)) + pngChunk("IEND", {});
}

QByteArray HostilePictures::declaringJpeg(int side, JpegKind kind) {
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(kind == JpegKind::Progressive);
    if (!writer.write(small))
        return {};
    // Walks the markers: the frame's size changes, and for separate scans the first scan keeps one
    // component of three.
    for (qsizetype at = 2; at + 4 <= bytes.size();) {
        const quint8 marker = quint8(bytes[at + 1]);
        const int length = quint8(bytes[at + 2]) << 8 | quint8(bytes[at + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            bytes[at + 5] = char(side >> 8);
            bytes[at + 6] = char(side);
            bytes[at + 7] = char(side >> 8);
            bytes[at + 8] = char(side);
        } else if (marker == 0xDA) {
            if (kind == JpegKind::SeparateScans)
                bytes.replace(at + 2, 9, QByteArray("\x00\x08\x01", 3) + bytes.mid(at + 5, 2));
            break;
        }
        at += 2 + length;
    }
    return bytes;
}

QString HostilePictures::dataUrl(const QByteArray& bytes, const QString& type) {
    return QStringLiteral("data:%1;base64,%2").arg(type, QString::fromLatin1(bytes.toBase64()));
}
