// The checked decoder: which pictures it decodes under a panel picture's and a chosen file's limits,
// judged from the header alone (a JPEG that libjpeg keeps whole counted at its full size, its scans
// counted, a GIF at its logical screen), a decode given up once past its time, and the budget of a shown
// document, which its pictures take until their last copy is gone.
#include "hostilepictures.h"
#include "peakmemory.h"
#include "pictureDecoder.h"
#include "threadcpu.h"

#include <QBuffer>
#include <QTest>

#include <malloc.h>

#include <cstdio>
#include <optional>

#include <jpeglib.h>

namespace {

using HostilePictures::JpegKind;
using HostilePictures::PngKind;

// The kinds of PNG that Qt decodes whole before scaling, each at a side whose decode to an icon costs past
// the panel's 64 MB (`past`) and at one within it (`within`): what Qt's scaling converts a whole picture
// to comes on top of it (a 16-bit grey one: 2 + 2 + 8 bytes a pixel).
struct WholePng {
    const char* name;
    PngKind kind;
    quint32 past;
    quint32 within;
};
const WholePng kWholePngs[] = {
    {"8-bit grey", {8, 0, false}, 3500, 3000},
    {"16-bit grey", {16, 0, false}, 2500, 2000},
    {"1-bit grey", {1, 0, false}, 4200, 3500},
    {"8-bit palette", {8, 3, false}, 3500, 3000},
    {"16-bit grey and alpha", {16, 4, false}, 2100, 1800},
    {"16-bit RGBA", {16, 6, false}, 2100, 1800},
    {"interlaced 8-bit RGBA", {8, 6, true}, 3000, 2500},
};

enum class Limit { Panel, ChosenFile };

QByteArray written(const char* format, const QSize& size = QSize(48, 32)) {
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    return HostilePictures::encoded(picture, format);
}

// A photograph's worth of detail, which its decoder spends its time on.
QByteArray noiseJpeg(int side) {
    QImage picture(side, side, QImage::Format_RGB32);
    quint32 seed = 7;
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < side; ++x) {
            seed = seed * 1664525u + 1013904223u;
            line[x] = 0xFF000000u | (seed >> 8);
        }
    }
    return HostilePictures::encoded(picture, "jpeg", 90);
}

// A picture with detail in both directions and every channel.
QImage pattern(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(x * 255 / width, y * 255 / height, (x * y) & 0xFF);
    }
    return picture;
}

// A CMYK JPEG, which Qt does not write, through libjpeg: inverted, as Adobe's programs write it.
QByteArray cmykJpeg(int width, int height) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(size_t(width) * 4);
    while (info.next_scanline < info.image_height) {
        for (int x = 0; x < width; ++x) {
            row[size_t(x) * 4] = static_cast<unsigned char>(x * 255 / width);
            row[size_t(x) * 4 + 1] = static_cast<unsigned char>(info.next_scanline * 255 / info.image_height);
            row[size_t(x) * 4 + 2] = 0x80;
            row[size_t(x) * 4 + 3] = 0xE0;
        }
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// `jpeg` with an Exif block recording `orientation` (1 to 8) right after its start marker.
QByteArray orientedJpeg(const QByteArray& jpeg, quint16 orientation) {
    QByteArray exif("\xFF\xE1", 2);
    QByteArray body("Exif\0\0", 6);
    body += QByteArray("II*\0\x08\0\0\0", 8);                          // little-endian, first directory at 8
    body += QByteArray("\x01\0", 2);                                    // one entry
    body += QByteArray("\x12\x01\x03\0\x01\0\0\0", 8);                  // orientation, a short, one of it
    body += char(orientation & 0xFF);
    body += QByteArray("\0\0\0", 3);
    body += QByteArray("\0\0\0\0", 4);                                 // no next directory
    const int length = int(body.size()) + 2;
    exif += char(length >> 8);
    exif += char(length & 0xFF);
    return jpeg.left(2) + exif + body + jpeg.mid(2);
}

// A lossless WebP of as many colours as libwebp keeps them all in 32 bits.
QByteArray gradientWebp(int side) {
    QImage picture(side, side, QImage::Format_RGB32);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = qRgb(x & 0xFF, y & 0xFF, ((x >> 8) + (y >> 8) * 16) & 0xFF);
    }
    return HostilePictures::encoded(picture, "webp", 100);
}

const QString kTooLarge = QStringLiteral("Picture too large to decode");
const QString kNotReadHere = QStringLiteral("Not a picture format read here");

const PictureDecoder::Limits& limitsOf(Limit limit) {
    return limit == Limit::Panel ? PictureDecoder::kPanel : PictureDecoder::kChosenFile;
}

// What `use` makes of a decoder of `bytes`, its reader asked for `scaled` where that is valid.
template <typename Use>
auto withDecoder(const QByteArray& bytes, const PictureDecoder::Limits& limits, const QSize& scaled,
                 Use use) {
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    PictureDecoder picture(&buffer, limits);
    if (scaled.isValid())
        picture.reader().setScaledSize(scaled);
    return use(picture);
}

QImage decode(const QByteArray& bytes, const PictureDecoder::Limits& limits, const QSize& scaled,
              const QString& document = QString(), QString* error = nullptr) {
    return withDecoder(bytes, limits, scaled, [&](PictureDecoder& picture) {
        const QImage image = picture.read(document);
        if (error)
            *error = image.isNull() ? picture.error() : QString();
        return image;
    });
}

QImage decode(const QByteArray& bytes, Limit limit, const QSize& scaled, const QString& document = QString(),
              QString* error = nullptr) {
    return decode(bytes, limitsOf(limit), scaled, document, error);
}

} // namespace

class PictureDecoderTest : public QObject {
    Q_OBJECT

private slots:
    void limits_data() {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QSize>("scaled"); // invalid: whole
        QTest::addColumn<QString>("refusal"); // empty: decoded
        const int panel = int(Limit::Panel);
        const int chosen = int(Limit::ChosenFile);
        const QSize icon(64, 64);
        const QString decoded;
        QTest::newRow("PNG 4000 x 4000, whole: 64 MB") << HostilePictures::zeroPng(4000) << panel << QSize() << decoded;
        QTest::newRow("PNG 4100 x 4100, whole") << HostilePictures::zeroPng(4100) << panel << QSize() << kTooLarge;
        QTest::newRow("PNG 4100 x 4100, as an icon") << HostilePictures::zeroPng(4100) << panel << icon << decoded;
        QTest::newRow("PNG declaring 60000 x 60000, as an icon")
            << HostilePictures::zeroPng(60000) << panel << icon << kTooLarge;
        for (const WholePng& png : kWholePngs) {
            QTest::addRow("PNG of %s %u x %u, as an icon", png.name, png.past, png.past)
                << HostilePictures::zeroPng(png.past, 0, png.kind) << panel << icon << kTooLarge;
            QTest::addRow("PNG of %s %u x %u, as an icon", png.name, png.within, png.within)
                << HostilePictures::zeroPng(png.within, 0, png.kind) << panel << icon << decoded;
        }
        // Read row by row into the icon: as cheap as RGBA.
        QTest::newRow("PNG of 8-bit grey and alpha 4100 x 4100, as an icon")
            << HostilePictures::zeroPng(4100, 0, {8, 4, false}) << panel << icon << decoded;
        QTest::newRow("PNG of 8-bit grey 48 x 32, whole")
            << HostilePictures::zeroPng(48, 0, {8, 0, false}) << panel << QSize() << decoded;
        QTest::newRow("baseline JPEG 6000 x 6000, as an icon")
            << HostilePictures::declaringJpeg(6000, JpegKind::Baseline) << panel << icon << decoded;
        QTest::newRow("progressive JPEG 6000 x 6000, as an icon")
            << HostilePictures::declaringJpeg(6000, JpegKind::Progressive) << panel << icon << kTooLarge;
        QTest::newRow("JPEG 6000 x 6000 in separate scans, as an icon")
            << HostilePictures::declaringJpeg(6000, JpegKind::SeparateScans) << panel << icon << kTooLarge;
        QTest::newRow("JPEG 3000 x 3000 in separate scans, as an icon")
            << HostilePictures::declaringJpeg(3000, JpegKind::SeparateScans) << panel << icon << decoded;
        QTest::newRow("progressive JPEG 3000 x 3000, as an icon")
            << HostilePictures::declaringJpeg(3000, JpegKind::Progressive) << panel << icon << decoded;
        QTest::newRow("progressive JPEG declaring 30000 x 30000, as an icon")
            << HostilePictures::declaringJpeg(30000, JpegKind::Progressive) << panel << icon << kTooLarge;
        QTest::newRow("progressive JPEG declaring 30000 x 30000, chosen")
            << HostilePictures::declaringJpeg(30000, JpegKind::Progressive) << chosen << QSize(2160, 2160)
            << kTooLarge;
        QTest::newRow("progressive JPEG 6000 x 6000, chosen")
            << HostilePictures::declaringJpeg(6000, JpegKind::Progressive) << chosen << QSize(2160, 2160) << decoded;
        // libjpeg walks every block of the frame once a scan, data or none.
        const QString tooManyScans = QStringLiteral("Picture of too many scans");
        QTest::newRow("progressive JPEG of 100 scans, as an icon")
            << HostilePictures::scanHeavyJpeg(256, 100) << panel << icon << decoded;
        QTest::newRow("progressive JPEG of 101 scans, as an icon")
            << HostilePictures::scanHeavyJpeg(256, 101) << panel << icon << tooManyScans;
        QTest::newRow("progressive JPEG of 100 000 scans, chosen")
            << HostilePictures::scanHeavyJpeg(256, 100000) << chosen << QSize() << tooManyScans;
        QTest::newRow("GIF, as an icon") << HostilePictures::screenGif(1) << panel << icon << decoded;
        // Qt's reader reports the frame and decodes onto the screen: 64 MB, and as much again for the frame.
        QTest::newRow("GIF of a 4000 x 4000 screen holding one pixel, whole")
            << HostilePictures::screenGif(4000) << panel << QSize() << kTooLarge;
        QTest::newRow("WebP, as an icon") << written("webp") << panel << icon << decoded;
        // libwebp's own 32 bits a pixel, beside the picture it writes out.
        QTest::newRow("lossless WebP 1000 x 1000, as an icon")
            << gradientWebp(1000) << panel << icon << decoded;
        QTest::newRow("lossless WebP declaring 3000 x 3000, as an icon")
            << HostilePictures::declaringWebp(3000) << panel << icon << kTooLarge;
        QTest::newRow("BMP, as an icon") << written("bmp") << panel << icon << decoded;
        QTest::newRow("SVG, as an icon") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>")
                                         << panel << icon << kNotReadHere;
        // The user's own TIFF and icon files are read, at the sizes their headers give; the panel's are not.
        QTest::newRow("TIFF, chosen") << written("tiff") << chosen << QSize() << decoded;
        QTest::newRow("icon file, chosen") << written("ico") << chosen << QSize() << decoded;
        QTest::newRow("TIFF, as an icon") << written("tiff") << panel << icon << kNotReadHere;
        QTest::newRow("icon file, as an icon") << written("ico") << panel << icon << kNotReadHere;
        QTest::newRow("TIFF declaring 20000 x 20000, chosen")
            << HostilePictures::declaringTiff(QSize(20000, 20000)) << chosen << QSize(2160, 2160) << kTooLarge;
        QTest::newRow("TIFF of 64 x 64 in one tile of 40000 x 40000, chosen")
            << HostilePictures::declaringTiff(QSize(64, 64), QSize(40000, 40000)) << chosen << QSize() << kTooLarge;
        QTest::newRow("icon file of a PNG declaring 20000 x 20000, chosen")
            << HostilePictures::iconOf(HostilePictures::zeroPng(20000)) << chosen << QSize(2160, 2160) << kTooLarge;
    }

    void limits() {
        QFETCH(QByteArray, picture);
        QFETCH(int, limit);
        QFETCH(QSize, scaled);
        QFETCH(QString, refusal);
        QVERIFY(!picture.isEmpty());
        QString error;
        const QImage image = decode(picture, Limit(limit), scaled, QString(), &error);
        QCOMPARE(error, refusal);
        QCOMPARE(image.isNull(), !refusal.isEmpty());
    }

    // What decoding a picture within the limits holds at its peak stays within what was counted for it,
    // where Qt decodes it whole and converts it to scale it: the process's own beside the decode (the
    // sampling thread, Qt's scaling threads, the decoders' state) allowed for.
    void decodeStaysWithinItsCount_data() {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QSize>("scaled");
        const int panel = int(Limit::Panel);
        const int chosen = int(Limit::ChosenFile);
        const QSize icon(64, 64);
        for (const WholePng& png : kWholePngs) {
            QTest::addRow("PNG of %s %u x %u, as an icon", png.name, png.within, png.within)
                << HostilePictures::zeroPng(png.within, 0, png.kind) << panel << icon;
        }
        QImage palette(3000, 3000, QImage::Format_Indexed8);
        palette.setColorTable({qRgb(0, 128, 128), qRgb(255, 255, 255)});
        palette.fill(0);
        QTest::newRow("BMP of a palette 3000 x 3000, as an icon")
            << HostilePictures::encoded(palette, "bmp") << panel << icon;
        QImage grey16(2000, 2000, QImage::Format_Grayscale16);
        grey16.fill(Qt::darkGray);
        QTest::newRow("TIFF of 16-bit grey 2000 x 2000, chosen, as an icon")
            << HostilePictures::encoded(grey16, "tiff") << chosen << icon;
        QTest::newRow("lossless WebP 1200 x 1200, as an icon") << gradientWebp(1200) << panel << icon;
        QImage translucent(2000, 2000, QImage::Format_ARGB32);
        translucent.fill(qRgba(0, 128, 128, 128));
        QTest::newRow("lossy WebP with alpha 2000 x 2000, whole")
            << HostilePictures::encoded(translucent, "webp", 50) << panel << QSize();
        // Qt's icon reader hands out what the PNG decodes to, not 32-bit.
        QTest::newRow("icon file of a 16-bit grey PNG 2000 x 2000, chosen, as an icon")
            << HostilePictures::iconOf(HostilePictures::zeroPng(2000, 0, {16, 0, false})) << chosen << icon;
    }

    void decodeStaysWithinItsCount() {
        QFETCH(QByteArray, picture);
        QFETCH(int, limit);
        QFETCH(QSize, scaled);
        const PictureDecoder::Limits& limits = limitsOf(Limit(limit));
        // Counted on a decoder of its own: an icon file's reader forgets its format once asked for more.
        const qint64 counted = withDecoder(picture, limits, scaled,
                                           [](PictureDecoder& decoder) { return decoder.workingBytes(); });
        QVERIFY(counted > 0);
        // What earlier rows freed goes back to the system first, so that a decode reusing it counts.
        malloc_trim(0);
        PeakMemory memory;
        QVERIFY2(memory.before > 0, "no /proc/self/status");
        QString error;
        const QImage image = decode(picture, limits, scaled, QString(), &error);
        const qint64 peak = memory.stop() - memory.before;
        QVERIFY2(!image.isNull(), qPrintable(error));
        qInfo("%lld KB counted, %lld KB at the peak", counted >> 10, peak >> 10);
        // Not under AddressSanitizer, whose shadow memory and red zones count as resident.
#if !defined(__SANITIZE_ADDRESS__)
        const qint64 besideTheDecode = qint64(2) << 20;
        QVERIFY2(peak <= counted + besideTheDecode,
                 qPrintable(QStringLiteral("%1 KB at the peak, %2 KB counted")
                                .arg(peak >> 10)
                                .arg(counted >> 10)));
#endif
    }

    // The size counted for a picture whose decoder makes another than Qt's reader reports (a GIF's screen
    // with a smaller frame, an icon file's PNG larger than its entry says) or none (TIFF), is the size it
    // makes.
    void countedSizeIsTheSizeMade_data() {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<QSize>("size");
        QTest::newRow("GIF of a 4000 x 4000 screen holding one pixel")
            << HostilePictures::screenGif(4000) << QSize(4000, 4000);
        QTest::newRow("GIF of no screen size, its pixel at (2, 3)")
            << HostilePictures::screenGif(0, 2, 3) << QSize(3, 4);
        QTest::newRow("TIFF") << written("tiff") << QSize(48, 32);
        QTest::newRow("icon file") << written("ico") << QSize(48, 32);
        QTest::newRow("icon file of a PNG of 300 x 200") << HostilePictures::iconOf(written("png", QSize(300, 200)))
                                                        << QSize(300, 200);
    }

    void countedSizeIsTheSizeMade() {
        QFETCH(QByteArray, picture);
        QFETCH(QSize, size);
        QBuffer buffer(&picture);
        buffer.open(QIODevice::ReadOnly);
        PictureDecoder decoder(&buffer, PictureDecoder::kChosenFile);
        QCOMPARE(decoder.declaredSize(), size);
        QCOMPARE(decoder.read().size(), size);
    }

    // A JPEG comes out as Qt's own reader makes it: its colour kinds, scaled towards an icon, turned by
    // its recorded orientation where the reader is asked to, and a file cut short as far as it goes.
    void jpegAsQtReadsIt_data() {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<QSize>("scaled"); // invalid: whole
        QTest::addColumn<bool>("turn");
        const QByteArray colour = HostilePictures::encoded(pattern(300, 200), "jpeg", 90);
        QImage grey = pattern(120, 80).convertToFormat(QImage::Format_Grayscale8);
        QTest::newRow("colour") << colour << QSize() << false;
        QTest::newRow("colour, as an icon") << colour << QSize(48, 32) << false;
        QTest::newRow("colour, to a size libjpeg's eighths do not make") << colour << QSize(170, 90) << false;
        QTest::newRow("grey") << HostilePictures::encoded(grey, "jpeg", 90) << QSize() << false;
        QTest::newRow("CMYK") << cmykJpeg(64, 48) << QSize() << false;
        QTest::newRow("cut short") << colour.left(colour.size() / 2) << QSize() << false;
        for (quint16 orientation = 2; orientation <= 8; ++orientation)
            QTest::addRow("recorded orientation %u, turned", orientation)
                << orientedJpeg(colour, orientation) << QSize() << true;
        QTest::newRow("recorded orientation 6, left as stored")
            << orientedJpeg(colour, 6) << QSize() << false;
    }

    void jpegAsQtReadsIt() {
        QFETCH(QByteArray, picture);
        QFETCH(QSize, scaled);
        QFETCH(bool, turn);
        QBuffer qtBuffer(&picture);
        qtBuffer.open(QIODevice::ReadOnly);
        QImageReader qtReader(&qtBuffer, "jpeg");
        qtReader.setAutoTransform(turn);
        if (scaled.isValid())
            qtReader.setScaledSize(scaled);
        const QImage expected = qtReader.read();
        QVERIFY2(!expected.isNull(), qPrintable(qtReader.errorString()));

        const auto read = [&](PictureDecoder& decoder) {
            decoder.reader().setAutoTransform(turn);
            return decoder.read();
        };
        const QImage image = withDecoder(picture, PictureDecoder::kChosenFile, scaled, read);
        QCOMPARE(image.format(), expected.format());
        QCOMPARE(image.size(), expected.size());
        QCOMPARE(image, expected);
    }

    // A decode that runs past its time is given up, and leaves the thread soon after: a PNG at its next
    // rows, whose reads fail from then on; a JPEG at once, where libjpeg fed failing reads would still
    // write out every row left. `share`: the most of a whole decode's time a given-up one may take (the
    // header, read before the decode, left out of both).
    void decodePastItsTimeIsGivenUp_data() {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<int>("share"); // a whole decode's time over this
        QTest::newRow("PNG 4000 x 4000") << HostilePictures::zeroPng(4000) << 2;
        QTest::newRow("baseline JPEG 3000 x 3000") << noiseJpeg(3000) << 5;
    }

    void decodePastItsTimeIsGivenUp() {
        QFETCH(QByteArray, picture);
        QFETCH(int, share);
        const auto timedRead = [&](const PictureDecoder::Limits& limits, QString* error) {
            return withDecoder(picture, limits, QSize(), [&](PictureDecoder& decoder) {
                const qint64 start = threadCpuMs();
                const bool decoded = !decoder.read().isNull();
                *error = decoder.error();
                return std::pair(decoded, threadCpuMs() - start);
            });
        };
        QString error;
        const auto [decoded, whole] = timedRead(PictureDecoder::kPanel, &error);
        QVERIFY2(decoded, qPrintable(error));

        PictureDecoder::Limits shortTime = PictureDecoder::kPanel;
        shortTime.cpuMs = 1;
        const auto [givenUpDecoded, spent] = timedRead(shortTime, &error);
        qInfo("%lld ms of CPU given up against %lld ms for the whole decode", spent, whole);
        QVERIFY(!givenUpDecoded);
        QCOMPARE(error, QStringLiteral("Picture took too long to decode"));
        QVERIFY2(spent * share < whole, qPrintable(QStringLiteral("%1 ms of %2").arg(spent).arg(whole)));
    }

    // A document's pictures take its budget while any copy of them lives: two pictures of 64 MB fill it,
    // a third waits until one is gone, and another document has a budget of its own.
    void budgetFollowsLivePictures() {
        const QString document = QStringLiteral("announcement-7");
        const QByteArray picture = HostilePictures::zeroPng(4000);
        const qint64 share = qint64(4000) * 4000 * 4;
        std::optional<QImage> first = decode(picture, Limit::Panel, QSize(), document);
        const QImage second = decode(picture, Limit::Panel, QSize(), document);
        QVERIFY(!first->isNull() && !second.isNull());
        QCOMPARE(PictureBudget::used(document), 2 * share);
        QVERIFY(decode(picture, Limit::Panel, QSize(), document).isNull());
        QVERIFY(!decode(picture, Limit::Panel, QSize(), QStringLiteral("ticket-7")).isNull());
        QCOMPARE(PictureBudget::used(QStringLiteral("ticket-7")), 0);

        QImage copy = *first;
        first.reset();
        QCOMPARE(PictureBudget::used(document), 2 * share);
        QVERIFY(decode(picture, Limit::Panel, QSize(), document).isNull());
        copy = QImage();
        QCOMPARE(PictureBudget::used(document), share);
        const QImage third = decode(picture, Limit::Panel, QSize(), document);
        QVERIFY(!third.isNull());
        QCOMPARE(third.format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(PictureBudget::used(document), 2 * share);
    }
};

QTEST_GUILESS_MAIN(PictureDecoderTest)
#include "tst_picturedecoder.moc"
