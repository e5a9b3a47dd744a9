/*
 * Builds picture bytes in memory whose headers can declare far more pixels than the data behind
 * them holds. PNG, GIF, TIFF and icon files are put together field by field; JPEG and WebP start
 * as a real 16 x 16 encoding whose header bytes are then patched in place. The JPEG and WebP
 * builders return an empty array when they cannot get the encoding they need, so callers have to
 * check for that. The cache of compressed PNG rows is the one piece of shared state, and a mutex
 * guards it.
 */
#include "hostilepictures.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QMutex>
#include <QMutexLocker>

#include <vector>

// Bitwise CRC-32 as PNG chunks need it: the register starts as all ones and is inverted at the
// end.
quint32 HostilePictures::crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        // The bracketed 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so
        // the polynomial applies without a branch.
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

// Writes the lowest `size` bytes and drops higher ones: 300 in two bytes becomes 2C 01.
QByteArray littleEndian(quint32 value, int size) {
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes += char(value >> (8 * i));
    return bytes;
}

// The length counts the data alone, while the checksum covers type and data.
QByteArray pngChunk(const QByteArray& type, const QByteArray& data) {
    return bigEndian(quint32(data.size())) + type + data + bigEndian(HostilePictures::crc32(type + data));
}

// The bytes of a row of `width` pixels of `kind`, its filter byte first.
qsizetype rowBytes(quint32 width, const HostilePictures::PngKind& kind) {
    const int channels = kind.colour == 2 ? 3 : kind.colour == 4 ? 2 : kind.colour == 6 ? 4 : 1;
    // Bits round up to whole bytes: 10 pixels of one 1-bit channel take 1 + 17 / 8 = 3 bytes. An
    // empty interlace pass has no filter byte either, hence 0 for no width.
    return width == 0 ? 0 : 1 + (qsizetype(width) * channels * kind.depth + 7) / 8;
}

// What the rows of a side hold before compression: the seven passes of an interlaced picture one after
// the other.
qsizetype rowsBytes(quint32 side, const HostilePictures::PngKind& kind) {
    if (!kind.interlaced)
        return qsizetype(side) * rowBytes(side, kind);
    // Adam7: each pass's first column and row, and its steps across and down.
    static const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    static const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    // Counts the columns or rows a pass touches, rounded up. Side 5 from 4 by 8 gives (5 - 4 + 7)
    // / 8 = 1; side 4 gives none, and the guard keeps the unsigned subtraction from wrapping.
    const auto along = [side](int from, int by) {
        return side > quint32(from) ? (side - from + by - 1) / by : 0;
    };
    qsizetype bytes = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const quint32 width = along(start[pass][0], step[pass][0]);
        bytes += qsizetype(along(start[pass][1], step[pass][1])) * rowBytes(width, kind);
    }
    return bytes;
}

// The compressed rows of a side and kind, made once: compressing them takes a while for large sides.
QByteArray zeroRows(quint32 side, const HostilePictures::PngKind& kind) {
    static QMutex lock;
    static QHash<QString, QByteArray> made;
    // Held through the compression too, so threads asking for the same key compress it once.
    const QMutexLocker locker(&lock);
    const QString key =
        QStringLiteral("%1 %2 %3 %4").arg(side).arg(kind.depth).arg(kind.colour).arg(kind.interlaced);
    auto it = made.find(key);
    if (it == made.end()) {
        // Above 8000 the rows are cut to 64 KiB of zeros, so memory stays small and the picture's
        // data ends long before its declared last row.
        const QByteArray rows =
            side <= 8000 ? QByteArray(rowsBytes(side, kind), '\0') : QByteArray(64 * 1024, '\0');
        // qCompress() puts a four-byte length before the zlib stream; IDAT takes the stream alone.
        it = made.insert(key, qCompress(rows).mid(4));
    }
    return *it;
}

} // namespace

// `variant` only changes the text chunk, so files differ in their bytes while sharing pixels and
// cached rows.
QByteArray HostilePictures::zeroPng(quint32 side, int variant, const PngKind& kind) {
    const QByteArray header = bigEndian(side) + bigEndian(side) + char(kind.depth) + char(kind.colour) +
                              QByteArray(2, '\0') + char(kind.interlaced ? 1 : 0);
    // Colour type 3 requires a palette; one black entry is enough because every index is 0.
    const QByteArray palette = kind.colour == 3 ? pngChunk("PLTE", QByteArray(3, '\0')) : QByteArray();
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + palette +
           pngChunk("tEXt", "Comment" + QByteArray(1, '\0') + QByteArray::number(variant)) +
           pngChunk("IDAT", zeroRows(side, kind)) + pngChunk("IEND", {});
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
        // The length includes its own two bytes but not the marker's two, so the next segment
        // starts at 2 + length.
        const int length = quint8(bytes[at + 2]) << 8 | quint8(bytes[at + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            // Height, then width, follow the precision byte, high byte first: side 5000 is 13 88
            // twice.
            bytes[at + 5] = char(side >> 8);
            bytes[at + 6] = char(side);
            bytes[at + 7] = char(side >> 8);
            bytes[at + 8] = char(side);
        } else if (marker == 0xDA) {
            // Nine bytes (length, count, three component pairs) shrink to five. The new length 8
            // covers itself, the count, one pair and the three spectral bytes left in place.
            if (kind == JpegKind::SeparateScans)
                bytes.replace(at + 2, 9, QByteArray("\x00\x08\x01", 3) + bytes.mid(at + 5, 2));
            // Coded data without a length follows a scan header, so this walk cannot go on, and
            // the frame header has already been passed.
            break;
        }
        at += 2 + length;
    }
    return bytes;
}

// Pads a progressive JPEG to exactly `scans` scans: if the encoder wrote 10 and 1000 are asked
// for, 990 ten-byte headers are added.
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
    // Also catches an empty result from declaringJpeg(). Existing scans are not removed, so fewer
    // than the encoder wrote cannot be had.
    if (!bytes.endsWith("\xFF\xD9") || written > scans)
        return {};
    // The end marker comes off so that the added scans precede it, and goes back on last.
    bytes.chop(2);
    bytes.reserve(bytes.size() + qsizetype(scans - written) * empty.size() + 2);
    for (int i = written; i < scans; ++i)
        bytes += empty;
    return bytes + "\xFF\xD9";
}

QByteArray HostilePictures::declaringWebp(int side) {
    QImage small(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x)
            small.setPixel(x, y, qRgb(x * 16, y * 16, (x + y) * 8));
    }
    // Quality 100 asks for lossless coding, the only layout the patch below fits; the check also
    // turns away an empty encoding.
    QByteArray bytes = encoded(small, "webp", 100);
    if (bytes.mid(12, 4) != "VP8L" || bytes.size() < 25)
        return {};
    // After the signature byte, 14 bits of width - 1 and 14 of height - 1; the alpha and version bits kept.
    const quint32 flags = quint32(quint8(bytes[24])) & 0xF0;
    // Side 1000 stores 999 twice, giving bytes E7 C3 F9 before the flags. Sides from 1 to 16384
    // fit the 14 bits.
    const quint32 size = quint32(side - 1) | quint32(side - 1) << 14 | flags << 24;
    for (int i = 0; i < 4; ++i)
        bytes[21 + i] = char(size >> (8 * i));
    return bytes;
}

// A screen of `side` squared with a two-colour table and a single 1 x 1 frame at `left`, `top`,
// which may lie outside the screen.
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
    // A default QSize is invalid and selects one strip spanning all rows.
    const bool tiled = tile.isValid();
    const QByteArray data(64, '\0');
    // TIFF wants tags in ascending order, so an added entry must go in at its sorted place.
    std::vector<Entry> entries{{256, 4, quint32(size.width())}, {257, 4, quint32(size.height())},
                               {258, 3, 8}, {259, 3, 1}, {262, 3, 1}};
    if (tiled) {
        entries.insert(entries.end(), {{277, 3, 1}, {322, 4, quint32(tile.width())},
                                       {323, 4, quint32(tile.height())}, {324, 4, 0}, {325, 4, quint32(data.size())}});
    } else {
        entries.insert(entries.end(), {{273, 4, 0}, {277, 3, 1}, {278, 4, quint32(size.height())},
                                       {279, 4, quint32(data.size())}});
    }
    // Header, entry count, 12 bytes per entry and the next-directory offset: 122 for the nine
    // strip entries, 134 for the ten tiled ones.
    const quint32 dataAt = 8 + 2 + 12 * quint32(entries.size()) + 4;
    QByteArray bytes("II*\0\x08\0\0\0", 8);
    const auto put = [&bytes](quint32 value, int size) { bytes += littleEndian(value, size); };
    put(quint32(entries.size()), 2);
    for (const Entry& entry : entries) {
        put(entry.tag, 2);
        put(entry.type, 2);
        put(1, 4);
        // Tags 273 and 324 hold the data offset, known only once the entries are counted, so their
        // listed 0 is replaced here.
        put(entry.tag == 273 || entry.tag == 324 ? dataAt : entry.value, entry.type == 3 ? 2 : 4);
        // A SHORT fills half of the four-byte value field; the padding keeps each entry at 12
        // bytes.
        if (entry.type == 3)
            put(0, 2);
    }
    put(0, 4); // no next directory
    return bytes + data;
}

// The PNG goes in unchanged, so its own header still states its real size whatever the entry says.
QByteArray HostilePictures::iconOf(const QByteArray& png) {
    // The directory, then its entry: 256 x 256 (as written for larger ones), 32 bits, where the PNG is.
    return littleEndian(0, 2) + littleEndian(1, 2) + littleEndian(1, 2) + QByteArray("\0\0\0\0", 4) +
           littleEndian(1, 2) + littleEndian(32, 2) + littleEndian(quint32(png.size()), 4) + littleEndian(6 + 16, 4) +
           png;
}

QString HostilePictures::dataUrl(const QByteArray& bytes, const QString& type) {
    // Both values go in with one arg() call, so a percent sequence in `type` is not expanded
    // again.
    return QStringLiteral("data:%1;base64,%2").arg(type, QString::fromLatin1(bytes.toBase64()));
}
