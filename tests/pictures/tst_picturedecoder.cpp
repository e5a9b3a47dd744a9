// The checked decoder: which pictures it decodes under a panel picture's and a chosen file's limits,
// judged from the header alone (a JPEG that libjpeg keeps whole counted at its full size), and the
// budget of a shown document, which its pictures take until their last copy is gone.
#include "hostilepictures.h"
#include "pictureDecoder.h"

#include <QBuffer>
#include <QTest>

#include <optional>

namespace {

using HostilePictures::JpegKind;

enum class Limit { Panel, ChosenFile };

QByteArray written(const char* format) {
    QImage picture(48, 32, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, format);
    return bytes;
}

// The smallest GIF: one pixel of two colours.
const QByteArray kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                      "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 35);

QImage decode(const QByteArray& bytes, Limit limit, const QSize& scaled, const QString& document = QString()) {
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    PictureDecoder picture(&buffer, limit == Limit::Panel ? PictureDecoder::kPanel : PictureDecoder::kChosenFile);
    if (scaled.isValid())
        picture.reader().setScaledSize(scaled);
    return picture.read(document);
}

} // namespace

class PictureDecoderTest : public QObject {
    Q_OBJECT

private slots:
    void limits_data() {
        QTest::addColumn<QByteArray>("picture");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QSize>("scaled"); // invalid: whole
        QTest::addColumn<bool>("decoded");
        const int panel = int(Limit::Panel);
        const int chosen = int(Limit::ChosenFile);
        const QSize icon(64, 64);
        QTest::newRow("PNG 4000 x 4000, whole: 64 MB") << HostilePictures::zeroPng(4000) << panel << QSize() << true;
        QTest::newRow("PNG 4100 x 4100, whole") << HostilePictures::zeroPng(4100) << panel << QSize() << false;
        QTest::newRow("PNG 4100 x 4100, as an icon") << HostilePictures::zeroPng(4100) << panel << icon << true;
        QTest::newRow("PNG declaring 60000 x 60000, as an icon")
            << HostilePictures::zeroPng(60000) << panel << icon << false;
        QTest::newRow("baseline JPEG 6000 x 6000, as an icon")
            << HostilePictures::declaringJpeg(6000, JpegKind::Baseline) << panel << icon << true;
        QTest::newRow("progressive JPEG 6000 x 6000, as an icon")
            << HostilePictures::declaringJpeg(6000, JpegKind::Progressive) << panel << icon << false;
        QTest::newRow("JPEG 6000 x 6000 in separate scans, as an icon")
            << HostilePictures::declaringJpeg(6000, JpegKind::SeparateScans) << panel << icon << false;
        QTest::newRow("JPEG 3000 x 3000 in separate scans, as an icon")
            << HostilePictures::declaringJpeg(3000, JpegKind::SeparateScans) << panel << icon << true;
        QTest::newRow("progressive JPEG 3000 x 3000, as an icon")
            << HostilePictures::declaringJpeg(3000, JpegKind::Progressive) << panel << icon << true;
        QTest::newRow("progressive JPEG declaring 30000 x 30000, as an icon")
            << HostilePictures::declaringJpeg(30000, JpegKind::Progressive) << panel << icon << false;
        QTest::newRow("progressive JPEG declaring 30000 x 30000, chosen")
            << HostilePictures::declaringJpeg(30000, JpegKind::Progressive) << chosen << QSize(2160, 2160) << false;
        QTest::newRow("progressive JPEG 6000 x 6000, chosen")
            << HostilePictures::declaringJpeg(6000, JpegKind::Progressive) << chosen << QSize(2160, 2160) << true;
        QTest::newRow("GIF, as an icon") << kGif << panel << icon << true;
        QTest::newRow("WebP, as an icon") << written("webp") << panel << icon << true;
        QTest::newRow("BMP, as an icon") << written("bmp") << panel << icon << true;
        QTest::newRow("SVG, as an icon") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'/>")
                                         << panel << icon << false;
    }

    void limits() {
        QFETCH(QByteArray, picture);
        QFETCH(int, limit);
        QFETCH(QSize, scaled);
        QFETCH(bool, decoded);
        QVERIFY(!picture.isEmpty());
        const QImage image = decode(picture, Limit(limit), scaled);
        QCOMPARE(!image.isNull(), decoded);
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
