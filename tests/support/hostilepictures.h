#pragma once

#include <QByteArray>
#include <QString>

// Small files declaring large pictures, as a hostile panel (or a file the user was sent) would make them.
namespace HostilePictures {

// A PNG of `side` x `side` transparent black pixels: a small file, as zeros compress well. Each `variant`
// has bytes of its own (a text chunk), the same picture. Past 8000 pixels a side only its header is of
// any use.
QByteArray zeroPng(quint32 side, int variant = 0);

enum class JpegKind {
    Baseline,      // one scan with every component: decoded row by row
    Progressive,   // libjpeg keeps every coefficient of the picture while decoding
    SeparateScans, // sequential, but the first scan holds one component: kept whole as well
};
// A JPEG of a few hundred bytes whose frame declares `side` x `side` (4:2:0): a small picture written so,
// its frame's size then changed. Decoded, libjpeg reads the scans it has and fills in the rest.
QByteArray declaringJpeg(int side, JpegKind kind);

// The CRC-32 that PNG chunks and gzip members end with.
quint32 crc32(const QByteArray& data);

// `bytes` as an inline picture (data:<type>;base64,...).
QString dataUrl(const QByteArray& bytes, const QString& type = QStringLiteral("image/png"));

} // namespace HostilePictures
