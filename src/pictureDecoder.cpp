#include "pictureDecoder.h"

#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// The formats decoded here: what a picture in a notice, a ticket or an icon is written in, and whose
// header tells what its decoder holds. Others are not decoded: SVG (its pictures load more pictures and
// files), TIFF (its reader's buffers follow the strips and tiles the file declares), icon files (their
// pictures are files of other formats).
bool decodedHere(const QByteArray& format) {
    static const std::array<QByteArray, 5> formats{"png", "jpeg", "gif", "webp", "bmp"};
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

qint64 pixels(const QSize& size) {
    return size.isValid() ? qint64(size.width()) * size.height() : 0;
}

// Reads a seekable device from its position on, a block at a time.
class Scanner {
public:
    explicit Scanner(QIODevice* device) : m_device(device) {}

    int byte() {
        if (m_at == m_block.size()) {
            m_block = m_device->read(64 * 1024);
            m_at = 0;
            if (m_block.isEmpty())
                return -1;
        }
        return quint8(m_block[m_at++]);
    }
    // Big-endian, as JPEG and PNG write them.
    int word() {
        const int high = byte();
        const int low = byte();
        return high < 0 || low < 0 ? -1 : high << 8 | low;
    }
    int littleWord() {
        const int low = byte();
        const int high = byte();
        return high < 0 || low < 0 ? -1 : high << 8 | low;
    }
    bool skip(qint64 count) {
        const qint64 buffered = m_block.size() - m_at;
        if (count <= buffered) {
            m_at += qsizetype(count);
            return true;
        }
        const qint64 target = m_device->pos() + count - buffered;
        m_block.clear();
        m_at = 0;
        return target <= m_device->size() && m_device->seek(target);
    }

private:
    QIODevice* m_device;
    QByteArray m_block;
    qsizetype m_at = 0;
};

} // namespace

// What the header says beyond Qt's reader: the frame libjpeg decodes and whether it keeps every
// coefficient of it, whether a PNG is interlaced, whether a WebP is an animation, a GIF's first frame.
struct PictureDecoder::Header {
    bool jpeg = false;     // starts as a JPEG does
    QSize jpegSize;        // valid once the markers up to the first scan were read as libjpeg reads them
    qint64 coefficients = 0; // the whole-image buffer libjpeg keeps for a file of several scans
    bool interlacedPng = false;
    bool animatedWebp = false;
    QSize gifFrame;

    void scan(QIODevice* device);
    void scanJpeg(Scanner& in);
    void scanGif(Scanner& in);
};

void PictureDecoder::Header::scan(QIODevice* device) {
    const qint64 start = device->pos();
    const QByteArray head = device->peek(30);
    Scanner in(device);
    if (head.startsWith("\xFF\xD8")) {
        jpeg = true;
        in.skip(2);
        scanJpeg(in);
    } else if (head.startsWith("\x89PNG\r\n\x1a\n") && head.size() >= 29) {
        interlacedPng = head[28] != 0;
    } else if (head.startsWith("RIFF") && head.mid(8, 8) == "WEBPVP8X" && head.size() >= 21) {
        animatedWebp = (quint8(head[20]) & 0x02) != 0;
    } else if (head.startsWith("GIF")) {
        scanGif(in);
    }
    device->seek(start);
}

// The markers up to the first scan, read as libjpeg reads them (bytes between markers skipped, runs of
// 0xFF taken as one): the frame, and whether the first scan holds every component. A progressive file,
// or one whose components come in scans of their own, is decoded from a buffer of all its coefficients,
// 128 bytes for each 8 x 8 block of each component.
void PictureDecoder::Header::scanJpeg(Scanner& in) {
    struct Component {
        int h = 0;
        int v = 0;
    };
    QSize size;
    bool progressive = false;
    std::vector<Component> components;
    for (;;) {
        int marker = 0;
        do {
            marker = in.byte();
            while (marker >= 0 && marker != 0xFF)
                marker = in.byte();
            do
                marker = in.byte();
            while (marker == 0xFF);
        } while (marker == 0);
        if (marker < 0 || marker == 0xD8 || marker == 0xD9)
            return;
        if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01)
            continue;
        const int length = in.word();
        if (length < 2)
            return;
        switch (marker) {
        case 0xC0: // baseline
        case 0xC1: // extended sequential
        case 0xC2: // progressive
        case 0xC9: // sequential, arithmetic coding
        case 0xCA: { // progressive, arithmetic coding
            if (size.isValid())
                return;
            progressive = marker == 0xC2 || marker == 0xCA;
            in.byte(); // sample precision
            const int height = in.word();
            const int width = in.word();
            const int count = in.byte();
            if (height <= 0 || width <= 0 || count < 1 || count > 10 || length != 8 + 3 * count)
                return;
            for (int i = 0; i < count; ++i) {
                in.byte(); // component id
                const int sampling = in.byte();
                in.byte(); // quantisation table
                const Component component{sampling >> 4, sampling & 0x0F};
                if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4)
                    return;
                components.push_back(component);
            }
            size = QSize(width, height);
            break;
        }
        case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
            return; // lossless, hierarchical: not decoded
        case 0xDA: { // the first scan
            const int inScan = in.byte();
            if (!size.isValid() || inScan < 1)
                return;
            if (progressive || inScan < int(components.size())) {
                int maxH = 1;
                int maxV = 1;
                for (const Component& component : components) {
                    maxH = std::max(maxH, component.h);
                    maxV = std::max(maxV, component.v);
                }
                const auto blocks = [](qint64 length, int factor, int maxFactor) {
                    const qint64 count = (length * factor + 8 * maxFactor - 1) / (8 * maxFactor);
                    return (count + factor - 1) / factor * factor;
                };
                for (const Component& component : components)
                    coefficients += blocks(size.width(), component.h, maxH) *
                                    blocks(size.height(), component.v, maxV) * 128;
            }
            jpegSize = size;
            return;
        }
        default:
            if (!in.skip(length - 2))
                return;
        }
    }
}

// The first frame's size: the reader draws it over a canvas of the declared size.
void PictureDecoder::Header::scanGif(Scanner& in) {
    if (!in.skip(10))
        return;
    const int flags = in.byte();
    if (flags < 0 || !in.skip(2))
        return;
    if ((flags & 0x80) && !in.skip(3 * (2 << (flags & 0x07))))
        return;
    for (;;) {
        const int block = in.byte();
        if (block == 0x2C) { // an image
            in.skip(4);
            const int width = in.littleWord();
            const int height = in.littleWord();
            if (width > 0 && height > 0)
                gifFrame = QSize(width, height);
            return;
        }
        if (block != 0x21 || in.byte() < 0) // an extension, skipped sub-block by sub-block
            return;
        for (int length = in.byte(); length > 0; length = in.byte()) {
            if (!in.skip(length))
                return;
        }
    }
}

// ---- the budgets -----------------------------------------------------------------------------------

namespace {

QMutex budgetLock;

QHash<QString, qint64>& budgets() {
    static QHash<QString, qint64> used;
    return used;
}

bool take(const QString& document, qint64 bytes) {
    const QMutexLocker locker(&budgetLock);
    const qint64 used = budgets().value(document);
    if (used + bytes > PictureBudget::kBytes)
        return false;
    budgets().insert(document, used + bytes);
    return true;
}

// Gives back `taken` and holds `kept` instead.
void settle(const QString& document, qint64 taken, qint64 kept) {
    const QMutexLocker locker(&budgetLock);
    auto it = budgets().find(document);
    if (it == budgets().end())
        return;
    *it += kept - taken;
    if (*it <= 0)
        budgets().erase(it);
}

// A decoded picture of a document: its share of the budget goes back with its last copy.
struct Kept {
    QImage image;
    QString document;
    qint64 bytes;
};

void release(void* info) {
    auto* kept = static_cast<Kept*>(info);
    settle(kept->document, kept->bytes, 0);
    delete kept;
}

} // namespace

qint64 PictureBudget::used(const QString& document) {
    const QMutexLocker locker(&budgetLock);
    return budgets().value(document);
}

// ---- decoding --------------------------------------------------------------------------------------

PictureDecoder::PictureDecoder(QIODevice* device, const Limits& limits)
    : m_limits(limits), m_header(std::make_unique<Header>()) {
    if (device && device->isOpen() && !device->isSequential())
        m_header->scan(device);
    m_reader.setDevice(device);
    m_reader.setDecideFormatFromContent(true);
}

PictureDecoder::~PictureDecoder() = default;

QSize PictureDecoder::declaredSize() {
    const QByteArray format = m_reader.format();
    if (!decodedHere(format))
        return {};
    // libjpeg decodes the frame it read, whatever else the reader reports.
    if (format == "jpeg")
        return m_header->jpegSize;
    if (!m_header->jpeg) {
        const QSize size = m_reader.size();
        if (size.isValid() && !size.isEmpty())
            return size;
    }
    return {};
}

qint64 PictureDecoder::workingBytes() {
    const QSize declared = declaredSize();
    if (!declared.isValid())
        return -1;
    const QByteArray format = m_reader.format();
    const QSize asked = m_reader.scaledSize();
    const QSize scaled = asked.isValid() && !asked.isEmpty() ? asked : declared;
    const bool scaling = scaled != declared;
    // The decoder's own bytes a pixel (four when the reader does not say).
    const int bits = QImage::toPixelFormat(m_reader.imageFormat()).bitsPerPixel();
    const qint64 depth = bits > 0 ? (bits + 7) / 8 : 4;
    // The picture handed out, and its copy in four bytes a pixel where the decoder writes another depth.
    qint64 bytes = pixels(scaled) * (depth == 4 ? 4 : depth + 4);
    if (format == "jpeg") {
        // Qt has libjpeg decode a scaled picture by a power of two up to 8, and scales that to the size asked.
        if (scaling) {
            const int ratio = std::min(declared.width() / scaled.width(), declared.height() / scaled.height());
            const int denominator = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
            bytes += pixels(QSize((declared.width() + denominator - 1) / denominator,
                                  (declared.height() + denominator - 1) / denominator)) * 4;
        }
        bytes += m_header->coefficients;
    } else if (format == "png") {
        // An interlaced PNG is decoded whole first; another one row by row into the size asked.
        bytes += scaling && m_header->interlacedPng ? pixels(declared) * depth : qint64(declared.width()) * 16;
    } else {
        if (scaling)
            bytes += pixels(declared) * depth;
        // An animation is drawn on a canvas of its own; a GIF frame may be larger than its canvas.
        if (format == "webp" && m_header->animatedWebp)
            bytes += pixels(declared) * 4;
        if (format == "gif")
            bytes += std::max(pixels(declared), pixels(m_header->gifFrame)) * 4;
    }
    return bytes;
}

QImage PictureDecoder::read(const QString& document) {
    const qint64 cost = workingBytes();
    if (cost < 0) {
        m_error = QStringLiteral("Not a picture format read here");
        return {};
    }
    if (pixels(declaredSize()) > m_limits.pixels || cost > m_limits.bytes) {
        m_error = QStringLiteral("Picture too large to decode");
        return {};
    }
    m_overBudget = !document.isEmpty() && !take(document, cost);
    if (m_overBudget) {
        m_error = QStringLiteral("Past the pictures' budget");
        return {};
    }
    QImage image = m_reader.read();
    if (image.isNull() || document.isEmpty()) {
        if (image.isNull())
            m_error = m_reader.errorString();
        if (!document.isEmpty())
            settle(document, cost, 0);
        return image;
    }
    image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    auto* kept = new Kept{std::move(image), document, 0};
    kept->bytes = kept->image.sizeInBytes();
    settle(document, cost, kept->bytes);
    const QImage& own = kept->image;
    return QImage(kept->image.bits(), own.width(), own.height(), own.bytesPerLine(), own.format(), release, kept);
}
