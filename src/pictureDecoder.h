#pragma once

#include <QImage>
#include <QImageReader>
#include <QSize>
#include <QString>

#include <memory>

class QIODevice;

// Pictures from outside the program (what the panel sends, a file the user picks) are decoded here and
// nowhere else. Before any decoder runs, the picture's format, the size its decoder makes and what the
// decoder would hold to decode it at the size asked for are judged from the header: a format whose working
// memory the header cannot bound is not decoded at all, a JPEG that libjpeg keeps whole while decoding
// (progressive, or a first scan without every component) is counted at its full size and one of more
// scans than encoders write is refused (libjpeg walks every one), a GIF is counted at its logical screen,
// a picture decoded whole before it is scaled (a PNG but one of 8-bit colour, not interlaced) is counted
// with what Qt's scaling converts it to, and a lossless WebP with what libwebp holds of it in 32 bits.
// A decode that runs past its time is given up.
class PictureDecoder {
public:
    struct Limits {
        qint64 pixels;       // declared width x height
        qint64 bytes;        // what decoding may hold at once, the decoded picture included
        qint64 cpuMs;        // the decode's own time on its thread; 0: not bounded
        bool tiffAndIcons;   // TIFF and icon files are decoded too
    };
    // A picture the panel sends: an icon, or a picture of an announcement or a ticket. The window engine's
    // own limit for the pictures it reads itself is set from it (QmlNetworkGate). The largest picture it
    // may send (8192 x 8192, read at an icon's size) decodes in well under a second, so a picture still
    // decoding after three is given up rather than holding the thread that decodes the window's pictures.
    static constexpr Limits kPanel{qint64(8192) * 8192, qint64(64) << 20, 3000, false};
    // A picture the user picks to send, in any format the ticket page's chooser offers: a file under its
    // cap holds up to about 256 megapixels of photograph (a quarter byte per pixel at a low JPEG quality),
    // read at a size that fits the screen. Qt's own allocation check, set once the window's engine is up,
    // still refuses any single picture buffer above its limit.
    static constexpr Limits kChosenFile{qint64(256) * 1000 * 1000, qint64(1024) << 20, 0, true};

    // Reads from `device`, which must allow seeking (a file or a buffer), at its current position.
    PictureDecoder(QIODevice* device, const Limits& limits);
    ~PictureDecoder();

    // Format, declared size and the rest of the reader's options (a scaled size, the recorded orientation)
    // are set and read here, before read().
    QImageReader& reader() { return m_reader; }
    // The size the picture declares; invalid when its format is not one decoded here or the header does
    // not tell.
    QSize declaredSize();

    // What decoding at the reader's scaled size (whole when none is set) would hold at most; -1 when the
    // picture is not decoded here at all.
    qint64 workingBytes();

    // The picture, or a null image (and `error()` says why) when its declared size, its working memory or
    // its scans pass the limits, or its decode runs past its time, or, given a `document`, when it does not
    // fit that document's picture budget. A picture of a document takes its share of the budget until the
    // last copy of it is gone; it comes premultiplied (or opaque RGB32), the formats the scene graph keeps
    // as they are.
    QImage read(const QString& document = QString());
    QString error() const { return m_error; }
    // The last read() found the document's budget too short: it may fit once other pictures are gone.
    bool overBudget() const { return m_overBudget; }

private:
    struct Header;
    class TimedDevice;

    // What the decoder decodes the picture to at its full size.
    QImage::Format decodedFormat(const QByteArray& format);
    // A JPEG through libjpeg itself: Qt's reader, its reads failing, has libjpeg write out every row left
    // (grey), which for a photograph costs a third of its whole decode; here the decode ends at once.
    QImage readJpeg(QImageIOHandler::Transformations turn);

    std::unique_ptr<TimedDevice> m_device; // what the reader reads through; outlives it
    QImageReader m_reader;
    Limits m_limits;
    std::unique_ptr<Header> m_header;
    QString m_error;
    bool m_overBudget = false;
};

// The decoded bytes of the pictures of one shown document (an announcement, a ticket's conversation, a
// page's icons) stay under kBytes together: a picture that would go past it is not decoded, and shows as a
// missing picture does. Safe from any thread.
namespace PictureBudget {
inline constexpr qint64 kBytes = qint64(128) << 20;
// What the pictures of `document` hold now (including decodes under way).
qint64 used(const QString& document);
} // namespace PictureBudget
