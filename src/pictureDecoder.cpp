#include "pictureDecoder.h"

#include <QColorSpace>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>
#include <QTransform>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace {

// The formats decoded here: what a picture in a notice, a ticket or an icon is written in, and whose
// header tells what its decoder holds. SVG is never decoded (its pictures load more pictures and files).
// TIFF and icon files only from the user's own file, where the ticket page's chooser offers them: libtiff
// reads a TIFF's directory and its tables of strips before any check here, and an icon file's pictures are
// files of other formats.
bool decodedHere(const QByteArray& format, const PictureDecoder::Limits& limits) {
    static const std::array<QByteArray, 5> formats{"png", "jpeg", "gif", "webp", "bmp"};
    return std::find(formats.begin(), formats.end(), format) != formats.end() ||
           (limits.tiffAndIcons && (format == "tiff" || format == "ico"));
}

// Encoders write a progressive JPEG in about ten scans (libjpeg's own progression: ten for colour, up to
// 18 for CMYK); libtiff refuses a JPEG in a TIFF past 100, the limit libjpeg's tools offer too. Each scan
// is a pass over every block of its components, so 100 of them over the most coefficients a panel picture
// may keep take a fraction of a second.
constexpr int kMostScans = 100;

qint64 pixels(const QSize& size) {
    return size.isValid() ? qint64(size.width()) * size.height() : 0;
}

QSize sizeOf(quint64 width, quint64 height) {
    return QSize(int(std::min<quint64>(width, INT_MAX)), int(std::min<quint64>(height, INT_MAX)));
}

// A picture of `format` at `size`, as QImage lays it out.
qint64 imageBytes(QImage::Format format, const QSize& size) {
    const qint64 bits = QImage::toPixelFormat(format).bitsPerPixel();
    return (qint64(size.width()) * bits + 31) / 32 * 4 * size.height();
}

// What Qt's smooth scaling holds beside a picture of `format` decoded whole: the picture it scales is
// shared with the decoder's, so one in another format than those it scales as they are is copied, then
// converted (in place where its depth stays: the premultiplied form of a 64-bit one) to 64-bit RGBA (a
// 16-bit grey one) or 32-bit RGB, and scaled in that format.
qint64 scalingBytes(QImage::Format format, const QSize& whole, const QSize& scaled) {
    QImage::Format target = QImage::Format_ARGB32_Premultiplied;
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBX16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBX32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied:
        return 0;
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBA64:
        target = QImage::Format_RGBA64_Premultiplied;
        break;
    case QImage::Format_RGBA16FPx4:
        target = QImage::Format_RGBA16FPx4_Premultiplied;
        break;
    case QImage::Format_RGBA32FPx4:
        target = QImage::Format_RGBA32FPx4_Premultiplied;
        break;
    default:
        break;
    }
    const bool inPlace =
        QImage::toPixelFormat(format).bitsPerPixel() == QImage::toPixelFormat(target).bitsPerPixel();
    return imageBytes(format, whole) + (inPlace ? 0 : imageBytes(target, whole)) + imageBytes(target, scaled);
}

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Reads a seekable device from its position on, a block at a time.
class Scanner {
public:
    explicit Scanner(QIODevice* device) : m_device(device), m_start(device->pos()) {}

    int byte() {
        if (m_at == m_block.size() && !refill())
            return -1;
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
    // An unsigned number of `size` bytes; `ended()` tells whether the device had them.
    quint64 number(int size, bool little) {
        quint64 value = 0;
        for (int i = 0; i < size; ++i) {
            const int next = byte();
            if (next < 0) {
                m_ended = true;
                return 0;
            }
            value = little ? value | quint64(next) << (8 * i) : value << 8 | quint64(next);
        }
        return value;
    }
    bool ended() const { return m_ended; }
    bool skip(qint64 count) {
        const qint64 buffered = m_block.size() - m_at;
        if (count <= buffered) {
            m_at += qsizetype(count);
            return true;
        }
        return seek(m_device->pos() - m_start + count - buffered);
    }
    // To `offset` from where the scanner started.
    bool seek(quint64 offset) {
        m_block.clear();
        m_at = 0;
        const qint64 target = m_start + qint64(std::min<quint64>(offset, LLONG_MAX - m_start));
        return target <= m_device->size() && m_device->seek(target);
    }
    // Past the next `value` byte.
    bool skipPast(char value) {
        for (;;) {
            const char* from = m_block.constData() + m_at;
            if (const void* found = std::memchr(from, value, size_t(m_block.size() - m_at))) {
                m_at += static_cast<const char*>(found) - from + 1;
                return true;
            }
            if (!refill())
                return false;
        }
    }

private:
    bool refill() {
        m_block = m_device->read(64 * 1024);
        m_at = 0;
        return !m_block.isEmpty();
    }

    QIODevice* m_device;
    qint64 m_start;
    QByteArray m_block;
    qsizetype m_at = 0;
    bool m_ended = false;
};

} // namespace

// What the header says beyond Qt's reader: the frame libjpeg decodes, whether it keeps every coefficient
// of it and how many scans it walks; a PNG's kind (its own, or an icon file's); whether a WebP is an
// animation or has alpha; the canvas and first frame of a GIF; a TIFF's size and the strip or tile libtiff
// decodes at once; the size of the first picture of an icon file (what Qt's reader reads).
struct PictureDecoder::Header {
    struct Png {
        QSize size;
        int depth = 0; // bits a sample; 0: not a PNG
        int colour = 0;
        bool interlaced = false;
        bool transparency = false; // a tRNS chunk before the data

        QImage::Format format() const;
    };

    QByteArray format;       // what the first bytes say, where the size is read here
    QSize size;              // valid once read as the format's decoder reads it
    qint64 coefficients = 0; // the whole-image buffer libjpeg keeps for a file of several scans
    int scans = 0;
    Png png;
    struct Webp {
        bool animated = false;
        bool alpha = false;
        bool lossless = false;   // the picture, or a frame of an animation, may be
        bool alphaPlane = false; // alpha beside a lossy picture
    } webp;
    QSize gifFrame;          // with its offset on the canvas
    qint64 tiffBlock = 0;

    void scan(QIODevice* device);
    void scanPng(Scanner& in);
    void scanWebp(Scanner& in);
    void scanJpeg(Scanner& in);
    void scanGif(Scanner& in);
    void scanTiff(Scanner& in, bool little, bool big);
    void scanIcon(Scanner& in);
};

void PictureDecoder::Header::scan(QIODevice* device) {
    const qint64 start = device->pos();
    const QByteArray head = device->peek(30);
    Scanner in(device);
    if (head.startsWith("\xFF\xD8")) {
        format = "jpeg";
        in.skip(2);
        scanJpeg(in);
    } else if (head.startsWith("\x89PNG\r\n\x1a\n")) {
        scanPng(in);
    } else if (head.startsWith("RIFF") && head.mid(8, 4) == "WEBP") {
        scanWebp(in);
    } else if (head.startsWith("GIF")) {
        format = "gif";
        scanGif(in);
    } else if (head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4)) ||
               head.startsWith(QByteArray("II+\0", 4)) || head.startsWith(QByteArray("MM\0+", 4))) {
        format = "tiff";
        scanTiff(in, head[0] == 'I', head[2] == '+' || head[3] == '+');
    } else if (head.startsWith(QByteArray("\0\0\1\0", 4)) || head.startsWith(QByteArray("\0\0\2\0", 4))) {
        format = "ico";
        scanIcon(in);
    }
    device->seek(start);
}

// The PNG header and the chunks before the data, as far as they choose what Qt's reader decodes to.
void PictureDecoder::Header::scanPng(Scanner& in) {
    if (in.number(8, false) != 0x89504E470D0A1A0AULL || in.number(4, false) != 13 ||
        in.number(4, false) != 0x49484452) // IHDR
        return;
    const quint64 width = in.number(4, false);
    const quint64 height = in.number(4, false);
    const int depth = in.byte();
    const int colour = in.byte();
    in.skip(2);
    const int interlace = in.byte();
    if (in.ended() || interlace < 0 || depth <= 0 || colour < 0 || width == 0 || height == 0)
        return;
    png = {sizeOf(width, height), depth, colour, interlace != 0, false};
    for (in.skip(4);;) {
        const quint64 length = in.number(4, false);
        const quint64 type = in.number(4, false);
        if (in.ended() || type == 0x49444154 || type == 0x49454E44) // IDAT, IEND
            return;
        if (type == 0x74524E53) // tRNS
            png.transparency = true;
        if (!in.skip(qint64(length) + 4))
            return;
    }
}

// What Qt's PNG reader decodes a PNG of this kind to.
QImage::Format PictureDecoder::Header::Png::format() const {
    switch (colour) {
    case 0: // grey
        if (depth == 1)
            return QImage::Format_Mono;
        if (depth == 16)
            return transparency ? QImage::Format_RGBA64 : QImage::Format_Grayscale16;
        return depth == 8 && !transparency ? QImage::Format_Grayscale8 : QImage::Format_Indexed8;
    case 3: // palette
        return depth == 1 ? QImage::Format_Mono : QImage::Format_Indexed8;
    default: {
        const bool alpha = (colour & 4) != 0 || transparency;
        if (depth == 16)
            return alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64;
        return alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    }
    }
}

// The chunks of a WebP up to its picture: whether it is an animation, has alpha, and is lossless or has
// its alpha beside a lossy picture.
void PictureDecoder::Header::scanWebp(Scanner& in) {
    if (!in.skip(12))
        return;
    for (;;) {
        const quint64 chunk = in.number(4, false);
        const quint64 length = in.number(4, true);
        if (in.ended())
            return;
        switch (chunk) {
        case 0x56503858: { // VP8X: the flags first
            const int flags = in.byte();
            webp.animated = flags >= 0 && (flags & 0x02) != 0;
            webp.alpha = flags >= 0 && (flags & 0x10) != 0;
            // Each frame of an animation may be lossless.
            webp.lossless = webp.animated;
            if (webp.animated || length < 1 || !in.skip(qint64(length) + (length & 1) - 1))
                return;
            break;
        }
        case 0x414C5048: // ALPH
            webp.alphaPlane = true;
            if (!in.skip(qint64(length) + (length & 1)))
                return;
            break;
        case 0x5650384C: { // VP8L: a signature byte, then the size and the alpha bit in 32 bits
            in.skip(4);
            const int last = in.byte();
            webp.lossless = true;
            webp.alpha = last >= 0 && (last & 0x10) != 0;
            return;
        }
        case 0x56503820: // VP8
            return;
        default:
            if (!in.skip(qint64(length) + (length & 1)))
                return;
        }
    }
}

// The markers up to the end of the picture, read as libjpeg reads them (bytes between markers, a scan's
// coded data among them, skipped; runs of 0xFF taken as one): the frame, whether the first scan holds
// every component, and the scans. A progressive file, or one whose components come in scans of their own,
// is decoded from a buffer of all its coefficients, 128 bytes for each 8 x 8 block of each component.
void PictureDecoder::Header::scanJpeg(Scanner& in) {
    struct Component {
        int h = 0;
        int v = 0;
    };
    QSize frame;
    bool progressive = false;
    std::vector<Component> components;
    for (;;) {
        int marker = 0;
        do {
            if (!in.skipPast('\xFF'))
                return;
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
            if (frame.isValid())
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
            frame = QSize(width, height);
            break;
        }
        case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
            return; // lossless, hierarchical: not decoded
        case 0xDA: { // a scan; its coded data follows its header
            const int inScan = in.byte();
            if (!frame.isValid() || inScan < 1 || length < 3)
                return;
            // Past the limit the picture is refused: no need to read on.
            if (++scans > kMostScans)
                return;
            if (scans == 1) {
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
                        coefficients += blocks(frame.width(), component.h, maxH) *
                                        blocks(frame.height(), component.v, maxV) * 128;
                }
                size = frame;
            }
            if (!in.skip(length - 3))
                return;
            break;
        }
        default:
            if (!in.skip(length - 2))
                return;
        }
    }
}

// The canvas Qt's reader draws the first frame on: the logical screen, or the frame and its offset where
// the screen has no size; the reader itself reports the frame's size alone.
void PictureDecoder::Header::scanGif(Scanner& in) {
    if (!in.skip(6))
        return;
    const int screenWidth = in.littleWord();
    const int screenHeight = in.littleWord();
    const int flags = in.byte();
    if (flags < 0 || !in.skip(2))
        return;
    if ((flags & 0x80) && !in.skip(3 * (2 << (flags & 0x07))))
        return;
    for (;;) {
        const int block = in.byte();
        if (block == 0x2C) { // an image
            const int left = in.littleWord();
            const int top = in.littleWord();
            const int width = in.littleWord();
            const int height = in.littleWord();
            if (left < 0 || top < 0 || width <= 0 || height <= 0)
                return;
            gifFrame = QSize(left + width, top + height);
            size = QSize(screenWidth > 0 ? screenWidth : gifFrame.width(),
                         screenHeight > 0 ? screenHeight : gifFrame.height());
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

// The first directory, as libtiff reads it (BigTIFF too): the size, and the strip or tile it decodes at
// once, whose size the file declares (a tile may be far larger than the picture).
void PictureDecoder::Header::scanTiff(Scanner& in, bool little, bool big) {
    in.skip(4);
    if (big && (in.number(2, little) != 8 || in.number(2, little) != 0))
        return;
    const int field = big ? 8 : 4;
    if (!in.seek(in.number(field, little)))
        return;
    const quint64 entries = in.number(big ? 8 : 2, little);
    if (in.ended() || entries > 4096) // what libtiff takes for a directory
        return;
    quint64 width = 0;
    quint64 height = 0;
    quint64 samples = 1;
    quint64 bits = 1;
    quint64 bitsAt = 0; // where the bits of each sample are, when they do not fit in the entry
    quint64 rowsPerStrip = ~quint64(0);
    quint64 tileWidth = 0;
    quint64 tileHeight = 0;
    for (quint64 i = 0; i < entries; ++i) {
        const int tag = int(in.number(2, little));
        const int type = int(in.number(2, little));
        const quint64 count = in.number(big ? 8 : 4, little);
        const int unit = type == 3 ? 2 : type == 4 ? 4 : type == 16 ? 8 : 0; // SHORT, LONG, LONG8
        const bool wanted = tag == 256 || tag == 257 || tag == 258 || tag == 277 || tag == 278 || tag == 322 ||
                            tag == 323;
        if (wanted && (unit == 0 || count == 0))
            return;
        if (!wanted || (tag == 258 && count > quint64(field / unit))) {
            const quint64 offset = in.number(field, little);
            if (tag == 258)
                bitsAt = offset;
            continue;
        }
        const quint64 value = in.number(unit, little);
        in.skip(field - unit);
        switch (tag) {
        case 256: width = value; break;
        case 257: height = value; break;
        case 258: bits = value; break;
        case 277: samples = value; break;
        case 278: rowsPerStrip = value; break;
        case 322: tileWidth = value; break;
        case 323: tileHeight = value; break;
        }
    }
    if (bitsAt != 0 && in.seek(bitsAt))
        bits = in.number(2, little);
    if (in.ended() || width == 0 || height == 0 || samples == 0 || bits == 0 || samples > 64 || bits > 64)
        return;
    // Bounded first, so that what is counted cannot overflow: past these it is refused anyway.
    const quint64 cap = quint64(1) << 24;
    const bool tiled = tileWidth != 0 || tileHeight != 0;
    const quint64 blockWidth = std::min(tiled ? tileWidth : width, cap);
    const quint64 blockRows = std::min(tiled ? tileHeight : std::min(rowsPerStrip, height), cap);
    tiffBlock = qint64((blockWidth * samples * bits + 7) / 8 * blockRows);
    size = sizeOf(width, height);
}

// The first picture of an icon file, the one Qt's reader reads: a PNG at the size its own header gives,
// or a bitmap whose height counts its mask too.
void PictureDecoder::Header::scanIcon(Scanner& in) {
    if (!in.skip(4) || in.number(2, true) == 0 || !in.skip(12))
        return;
    const quint64 offset = in.number(4, true);
    if (in.ended() || !in.seek(offset))
        return;
    if (in.number(8, false) == 0x89504E470D0A1A0AULL) {
        if (in.seek(offset))
            scanPng(in);
        size = png.size;
        return;
    }
    if (!in.seek(offset + 4))
        return;
    const auto width = qint32(in.number(4, true));
    const auto height = qint32(in.number(4, true)) / 2;
    if (!in.ended() && width > 0 && height > 0)
        size = QSize(width, height);
}

// ---- the budgets -----------------------------------------------------------------------------------

namespace {

// What the pictures of each document hold. A picture may outlive every static object of the program: one
// left in Qt's own image cache is freed among the last of them, in no set order with this file's. So the
// state is made once and never destroyed, and its last pictures still give their share back.
struct Budgets {
    QMutex lock;
    QHash<QString, qint64> used;
};

Budgets& budgets() {
    static Budgets* const state = new Budgets;
    return *state;
}

bool take(const QString& document, qint64 bytes) {
    Budgets& state = budgets();
    const QMutexLocker locker(&state.lock);
    const qint64 used = state.used.value(document);
    if (used + bytes > PictureBudget::kBytes)
        return false;
    state.used.insert(document, used + bytes);
    return true;
}

// Gives back `taken` and holds `kept` instead.
void settle(const QString& document, qint64 taken, qint64 kept) {
    Budgets& state = budgets();
    const QMutexLocker locker(&state.lock);
    auto it = state.used.find(document);
    if (it == state.used.end())
        return;
    *it += kept - taken;
    if (*it <= 0)
        state.used.erase(it);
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
    Budgets& state = budgets();
    const QMutexLocker locker(&state.lock);
    return state.used.value(document);
}

// ---- decoding --------------------------------------------------------------------------------------

// The picture's bytes as the reader reads them, from the device's position on. Once the decode has had
// its time on this thread every read fails, and each decoder stops as at the end of a broken file: libjpeg
// before walking the scans it has not read, libpng at the next rows.
class PictureDecoder::TimedDevice : public QIODevice {
public:
    explicit TimedDevice(QIODevice* source) : m_source(source), m_origin(source->pos()) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void startClock(qint64 ms) {
        m_budgetNs = ms * 1000000;
        m_startNs = threadCpuNs();
        m_timedOut = false;
    }
    bool timedOut() const { return m_timedOut; }
    // Whether the decode has had its time; once it has, it stays so.
    bool pastTime() {
        if (!m_timedOut && m_budgetNs > 0 && threadCpuNs() - m_startNs > m_budgetNs)
            m_timedOut = true;
        return m_timedOut;
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return std::max<qint64>(0, m_source->size() - m_origin); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (pastTime())
            return -1;
        if (m_source->pos() != m_origin + pos() && !m_source->seek(m_origin + pos()))
            return -1;
        return m_source->read(data, maxSize);
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QIODevice* m_source;
    qint64 m_origin;
    qint64 m_budgetNs = 0;
    qint64 m_startNs = 0;
    bool m_timedOut = false;
};

namespace {

// libjpeg, written in C, reports a fatal error by calling back; the decode returns through a jump to where
// it started. No object with a destructor lives in a frame the jump leaves.
struct JpegState {
    jpeg_decompress_struct info{};
    struct Errors : jpeg_error_mgr {
        std::jmp_buf jump;
    } errors;
    struct Source : jpeg_source_mgr {
        QIODevice* device = nullptr;
        JOCTET block[4096];
    } source;
    bool (*pastTime)(void*) = nullptr;
    void* clock = nullptr;
    QImage image;
    QByteArray iccProfile;
};

[[noreturn]] void jpegFails(j_common_ptr info) {
    std::longjmp(static_cast<JpegState::Errors*>(info->err)->jump, 1);
}

// Past its time the decode fails here, wherever libjpeg is.
void jpegCheckTime(JpegState* state) {
    if (state->pastTime(state->clock))
        jpegFails(reinterpret_cast<j_common_ptr>(&state->info));
}

boolean jpegFill(j_decompress_ptr info) {
    auto* source = static_cast<JpegState::Source*>(info->src);
    const qint64 got = source->device->read(reinterpret_cast<char*>(source->block), sizeof source->block);
    source->next_input_byte = source->block;
    if (got > 0) {
        source->bytes_in_buffer = size_t(got);
        return TRUE;
    }
    jpegCheckTime(static_cast<JpegState*>(info->client_data));
    // A file that ends early decodes as far as it goes, as Qt's reader has it: an end marker in its place.
    source->block[0] = 0xFF;
    source->block[1] = JPEG_EOI;
    source->bytes_in_buffer = 2;
    return TRUE;
}

void jpegSkip(j_decompress_ptr info, long count) {
    auto* source = static_cast<JpegState::Source*>(info->src);
    if (count <= 0)
        return;
    if (size_t(count) <= source->bytes_in_buffer) {
        source->next_input_byte += count;
        source->bytes_in_buffer -= size_t(count);
        return;
    }
    // Past the end the next read finds nothing, as at the end of a broken file.
    const qint64 target = source->device->pos() + (count - qint64(source->bytes_in_buffer));
    source->device->seek(std::min(target, source->device->size()));
    source->bytes_in_buffer = 0;
}

void jpegNothing(j_decompress_ptr) {}

// As Qt's reader decodes: libjpeg scales down by eighths towards the size asked, to Qt's formats; a CMYK
// picture's rows are converted where they are written. May leave by the error jump.
void jpegDecode(JpegState* state, QSize scaled) {
    j_decompress_ptr info = &state->info;
    jpeg_save_markers(info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(info, TRUE);
    if (scaled.isValid() && !scaled.isEmpty() && info->image_width > 0 && info->image_height > 0) {
        const double factor = std::min(double(info->image_width) / scaled.width(),
                                       double(info->image_height) / scaled.height());
        info->scale_num = std::clamp(int(std::ceil(8 / factor)), 1, 8);
        info->scale_denom = 8;
    }
    QImage::Format format = QImage::Format_RGB32;
    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    if (info->jpeg_color_space == JCS_GRAYSCALE) {
        info->out_color_space = JCS_GRAYSCALE;
        format = QImage::Format_Grayscale8;
    } else if (cmyk) {
        info->out_color_space = JCS_CMYK;
    } else {
        info->out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    }
    jpeg_start_decompress(info);
    jpegCheckTime(state);
    // Qt's own limit on one picture's buffer, which its readers keep.
    const qint64 bytes =
        qint64(info->output_width) * info->output_height * (format == QImage::Format_Grayscale8 ? 1 : 4);
    const int limitMb = QImageReader::allocationLimit();
    if (limitMb > 0 && bytes > (qint64(limitMb) << 20)) {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        jpegFails(reinterpret_cast<j_common_ptr>(info));
    }
    state->image = QImage(int(info->output_width), int(info->output_height), format);
    if (state->image.isNull()) {
        info->err->msg_code = JERR_OUT_OF_MEMORY;
        jpegFails(reinterpret_cast<j_common_ptr>(info));
    }
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = state->image.scanLine(int(info->output_scanline));
        jpeg_read_scanlines(info, &row, 1);
        if (cmyk) {
            auto* pixel = reinterpret_cast<QRgb*>(row);
            for (JDIMENSION x = 0; x < info->output_width; ++x, row += 4) {
                const int k = row[3];
                pixel[x] = qRgb(k * row[0] / 255, k * row[1] / 255, k * row[2] / 255);
            }
        }
        jpegCheckTime(state);
    }
    JOCTET* profile = nullptr;
    unsigned int length = 0;
    if (jpeg_read_icc_profile(info, &profile, &length)) {
        state->iccProfile = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
        std::free(profile);
    }
}

// The recorded orientation applied as Qt's reader applies it.
QImage turned(QImage image, QImageIOHandler::Transformations turn) {
    if (turn == QImageIOHandler::TransformationNone)
        return image;
    if (turn == QImageIOHandler::TransformationRotate270)
        return image.transformed(QTransform().rotate(270));
    image.mirror(turn.testFlag(QImageIOHandler::TransformationMirror),
                 turn.testFlag(QImageIOHandler::TransformationFlip));
    return turn.testFlag(QImageIOHandler::TransformationRotate90) ? image.transformed(QTransform().rotate(90))
                                                                   : image;
}

} // namespace

QImage PictureDecoder::readJpeg(QImageIOHandler::Transformations turn) {
    // On the heap: what the jump returns to is never a local changed since the jump's start.
    const auto state = std::make_unique<JpegState>();
    state->info.err = jpeg_std_error(&state->errors);
    state->errors.error_exit = jpegFails;
    // Damaged data decodes as far as it goes, as Qt's reader has it, without a word.
    state->errors.emit_message = [](j_common_ptr, int) {};
    state->source.device = m_device.get();
    state->source.init_source = jpegNothing;
    state->source.fill_input_buffer = jpegFill;
    state->source.skip_input_data = jpegSkip;
    state->source.resync_to_restart = jpeg_resync_to_restart;
    state->source.term_source = jpegNothing;
    state->pastTime = [](void* device) { return static_cast<TimedDevice*>(device)->pastTime(); };
    state->clock = m_device.get();
    m_device->seek(0);
    const QSize scaled = m_reader.scaledSize();
    if (setjmp(state->errors.jump) == 0) {
        jpeg_create_decompress(&state->info);
        state->info.client_data = state.get();
        state->info.src = &state->source;
        jpegDecode(state.get(), scaled);
    } else {
        char message[JMSG_LENGTH_MAX] = {};
        (*state->errors.format_message)(reinterpret_cast<j_common_ptr>(&state->info), message);
        m_error = QString::fromLocal8Bit(message);
        state->image = QImage();
    }
    jpeg_destroy_decompress(&state->info);
    QImage image = std::move(state->image);
    if (image.isNull())
        return image;
    if (!state->iccProfile.isEmpty())
        image.setColorSpace(QColorSpace::fromIccProfile(state->iccProfile));
    if (scaled.isValid() && !scaled.isEmpty() && image.size() != scaled)
        image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return turned(std::move(image), turn);
}

PictureDecoder::PictureDecoder(QIODevice* device, const Limits& limits)
    : m_limits(limits), m_header(std::make_unique<Header>()) {
    if (device && device->isOpen() && !device->isSequential()) {
        m_header->scan(device);
        m_device = std::make_unique<TimedDevice>(device);
        m_reader.setDevice(m_device.get());
    } else {
        m_reader.setDevice(device);
    }
    m_reader.setDecideFormatFromContent(true);
}

PictureDecoder::~PictureDecoder() = default;

QSize PictureDecoder::declaredSize() {
    const QByteArray format = m_reader.format();
    if (!decodedHere(format, m_limits))
        return {};
    // Where the header is read here, the size read is what its decoder makes, whatever the reader reports.
    const bool readHere = format == "jpeg" || format == "gif" || format == "tiff" || format == "ico";
    if (readHere || !m_header->format.isEmpty())
        return format == m_header->format ? m_header->size : QSize();
    const QSize size = m_reader.size();
    return size.isValid() && !size.isEmpty() ? size : QSize();
}

qint64 PictureDecoder::workingBytes() {
    const QSize declared = declaredSize();
    if (!declared.isValid())
        return -1;
    const QByteArray format = m_reader.format();
    const QSize asked = m_reader.scaledSize();
    const QSize scaled = asked.isValid() && !asked.isEmpty() ? asked : declared;
    const bool scaling = scaled != declared;
    const QImage::Format decoded = decodedFormat(format);
    // The decoder's own bytes a pixel.
    const qint64 depth = (QImage::toPixelFormat(decoded).bitsPerPixel() + 7) / 8;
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
        return bytes;
    }
    // Qt reads a PNG into the size asked row by row only when it is not interlaced and decodes to 32-bit RGB
    // (8-bit colour): its rows then hold 24 bytes a pixel of the width, libpng's two rows up to 8 more. Any
    // other PNG is decoded whole, then scaled, as the other formats are.
    bool wholeThenScaled = scaling;
    if (format == "png") {
        bytes += qint64(declared.width()) * 32;
        wholeThenScaled = scaling && (m_header->png.interlaced ||
                                      (decoded != QImage::Format_RGB32 && decoded != QImage::Format_ARGB32));
    }
    // A GIF's decoded picture is the canvas counted below.
    if (wholeThenScaled) {
        bytes += format == "gif" ? 0 : imageBytes(decoded, declared);
        bytes += scalingBytes(decoded, declared, scaled);
    }
    if (format == "webp") {
        // Qt's reader holds the whole file. libwebp decodes a lossless picture whole in 32 bits before it
        // writes it out, and the alpha of a lossy one whole in a plane of its own; an animation is drawn
        // on a canvas of its own.
        bytes += m_device ? m_device->size() : 0;
        const Header::Webp& webp = m_header->webp;
        const int extra = (webp.lossless ? 4 : 0) + (webp.alphaPlane ? 1 : 0) + (webp.animated ? 4 : 0);
        bytes += pixels(declared) * extra;
    }
    // A GIF is drawn on a canvas the reader keeps, which a frame may be larger than.
    if (format == "gif")
        bytes += std::max(pixels(declared), pixels(m_header->gifFrame)) * 4;
    if (format == "tiff")
        bytes += m_header->tiffBlock;
    return bytes;
}

QImage::Format PictureDecoder::decodedFormat(const QByteArray& format) {
    // A PNG, or an icon file's PNG: Qt's icon reader hands out what its PNG decodes to.
    if (m_header->png.depth > 0 && (format == "png" || format == "ico"))
        return m_header->png.format();
    if (format == "webp")
        return m_header->webp.alpha || m_header->webp.animated ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    // What the reader says (BMP, TIFF, an icon file's bitmap); a GIF's is 32-bit, with alpha where it has
    // a transparent colour.
    const QImage::Format told = m_reader.imageFormat();
    return told != QImage::Format_Invalid ? told : QImage::Format_ARGB32;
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
    if (m_header->scans > kMostScans) {
        m_error = QStringLiteral("Picture of too many scans");
        return {};
    }
    m_overBudget = !document.isEmpty() && !take(document, cost);
    if (m_overBudget) {
        m_error = QStringLiteral("Past the pictures' budget");
        return {};
    }
    const bool jpeg = m_device && m_reader.format() == "jpeg";
    // Read from the header before the clock starts.
    const QImageIOHandler::Transformations turn =
        jpeg && m_reader.autoTransform() ? m_reader.transformation() : QImageIOHandler::TransformationNone;
    if (m_device)
        m_device->startClock(m_limits.cpuMs);
    QImage image = jpeg ? readJpeg(turn) : m_reader.read();
    if (m_device && m_device->timedOut()) {
        image = QImage();
        m_error = QStringLiteral("Picture took too long to decode");
    } else if (image.isNull() && !jpeg) {
        m_error = m_reader.errorString();
    }
    if (image.isNull() || document.isEmpty()) {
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
