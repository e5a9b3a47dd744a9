#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

class QImage;

// Small files declaring large pictures, as a hostile panel (or a file the user was sent) would make them.
namespace HostilePictures {

// A PNG's kind as its header gives it: bits a sample, colour type (0 grey, 2 RGB, 3 palette, 4 grey and
// alpha, 6 RGBA) and whether it is interlaced.
struct PngKind {
    int depth = 8;
    int colour = 6;
    bool interlaced = false;
};

// A PNG of `side` x `side` zero samples (transparent black, or black of a one-colour palette): a small
// file, as zeros compress well. Each `variant` has bytes of its own (a text chunk), the same picture. Past
// 8000 pixels a side only its header is of any use.
QByteArray zeroPng(quint32 side, int variant = 0, const PngKind& kind = {});

enum class JpegKind {
    Baseline,      // one scan with every component: decoded row by row
    Progressive,   // libjpeg keeps every coefficient of the picture while decoding
    SeparateScans, // sequential, but the first scan holds one component: kept whole as well
};
// A JPEG of a few hundred bytes whose frame declares `side` x `side` (4:2:0): a small picture written so,
// its frame's size then changed. Decoded, libjpeg reads the scans it has and fills in the rest.
QByteArray declaringJpeg(int side, JpegKind kind);

// A progressive JPEG whose frame declares `side` x `side`, written in `scans` scans: a small picture
// written progressive, its frame's size changed, and scans without data (ten bytes each) added before its
// end. libjpeg walks every block of the frame in each of them.
QByteArray scanHeavyJpeg(int side, int scans);

// A lossless WebP of a few hundred bytes declaring `side` x `side`: a small picture of many colours written
// so, its size changed. libwebp holds the whole picture in 32 bits before it decodes a pixel.
QByteArray declaringWebp(int side);

// A GIF whose logical screen is `side` x `side` and whose one frame is a pixel at (left, top).
QByteArray screenGif(int side, int left = 0, int top = 0);

// An uncompressed grey TIFF declaring `size`, its one strip (or, given a `tile` size, its one tile) a few
// bytes long.
QByteArray declaringTiff(const QSize& size, const QSize& tile = QSize());

// An icon file of one entry holding `png`.
QByteArray iconOf(const QByteArray& png);

// The CRC-32 that PNG chunks and gzip members end with.
quint32 crc32(const QByteArray& data);

// `image` written as a file of `format` (a JPEG's quality, a PNG's compression: -1, the writer's own).
QByteArray encoded(const QImage& image, const char* format, int quality = -1);

// `bytes` as an inline picture (data:<type>;base64,...).
QString dataUrl(const QByteArray& bytes, const QString& type = QStringLiteral("image/png"));

} // namespace HostilePictures
