#include "hostilepictures.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QMutex>
#include <QMutexLocker>

#include <vector>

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

QByteArray littleEndian(quint32 value, int size) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes += char(value >> (8 * i));
    return bytes;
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

QByteArray HostilePictures::encoded(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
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

QByteArray HostilePictures::scanHeavyJpeg(int side, int scans) {
    QByteArray bytes = declaringJpeg(side, JpegKind::Progressive);
    int written = 0;
    for (qsizetype at = 2; at + 4 <= bytes.size();) {
        const quint8 marker = quint8(bytes[at + 1]);
        if (marker == 0xD9)
            break;
        at += 2 + (quint8(bytes[at + 2]) << 8 | quint8(bytes[at + 3]));
        if (marker == 0xDA) {
            ++written;
            // The scan's coded data: on to the next marker (a 0xFF that a zero does not follow).
            while (at + 1 < bytes.size() && (bytes[at] != '\xFF' || bytes[at + 1] == '\0'))
                ++at;
        }
    }
    // The first luminance AC band again, of no data: libjpeg warns and walks it.
    const QByteArray empty("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00", 10);
    if (!bytes.endsWith("\xFF\xD9") || written > scans)
        return {};
    bytes.chop(2);
    bytes.reserve(bytes.size() + qsizetype(scans - written) * empty.size() + 2);
    for (int i = written; i < scans; ++i)
        bytes += empty;
    return bytes + "\xFF\xD9";
}

QByteArray HostilePictures::screenGif(int side, int left, int top) {
    return "GIF89a" + littleEndian(side, 2) + littleEndian(side, 2) +
           QByteArray("\x80\x00\x00\x00\x00\x00\xff\xff\xff\x2c", 10) + littleEndian(left, 2) +
           littleEndian(top, 2) + QByteArray("\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 11);
}

QByteArray HostilePictures::declaringTiff(const QSize& size, const QSize& tile) {
    struct Entry {
        quint16 tag;
        quint16 type; // 3: SHORT, 4: LONG
        quint32 value;
    };
    const bool tiled = tile.isValid();
    const QByteArray data(64, '\0');
    std::vector<Entry> entries{{256, 4, quint32(size.width())}, {257, 4, quint32(size.height())},
                               {258, 3, 8}, {259, 3, 1}, {262, 3, 1}};
    if (tiled) {
        entries.insert(entries.end(), {{277, 3, 1}, {322, 4, quint32(tile.width())},
                                       {323, 4, quint32(tile.height())}, {324, 4, 0}, {325, 4, quint32(data.size())}});
    } else {
        entries.insert(entries.end(), {{273, 4, 0}, {277, 3, 1}, {278, 4, quint32(size.height())},
                                       {279, 4, quint32(data.size())}});
    }
    const quint32 dataAt = 8 + 2 + 12 * quint32(entries.size()) + 4;
    QByteArray bytes("II*\0\x08\0\0\0", 8);
    const auto put = [&bytes](quint32 value, int size) { bytes += littleEndian(value, size); };
    put(quint32(entries.size()), 2);
    for (const Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.type, 2);
        put(1, 4);
        put(entry.tag == 273 || entry.tag == 324 ? dataAt : entry.value, entry.type == 3 ? 2 : 4);
        if (entry.type == 3)
            put(0, 2);
    }
    put(0, 4); // no next directory
    return bytes + data;
}

QByteArray HostilePictures::iconOf(const QByteArray& png) {
    // The directory, then its entry: 256 x 256 (as written for larger ones), 32 bits, where the PNG is.
    return littleEndian(0, 2) + littleEndian(1, 2) + littleEndian(1, 2) + QByteArray("\0\0\0\0", 4) +
           littleEndian(1, 2) + littleEndian(32, 2) + littleEndian(quint32(png.size()), 4) + littleEndian(6 + 16, 4) +
           png;
}

QString HostilePictures::dataUrl(const QByteArray& bytes, const QString& type) {
    return QStringLiteral("data:%1;base64,%2").arg(type, QString::fromLatin1(bytes.toBase64()));
}
