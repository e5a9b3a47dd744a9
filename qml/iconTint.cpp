#include "iconTint.h"

#include <QImageReader>
#include <QQmlEngine>

namespace {

// The id is "<aarrggbb>/<path in the resources>".
constexpr int kColourDigits = 8;

} // namespace

TintedIconProvider::TintedIconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QSize TintedIconProvider::fittedSize(const QSize& natural, const QSize& bounds) {
    if (natural.isEmpty())
        return natural;
    const bool width = bounds.width() > 0;
    const bool height = bounds.height() > 0;
    if (width && height)
        return natural.scaled(bounds, Qt::KeepAspectRatio);
    if (width)
        return QSize(bounds.width(), qMax(1, qRound(qreal(natural.height()) * bounds.width() / natural.width())));
    if (height)
        return QSize(qMax(1, qRound(qreal(natural.width()) * bounds.height() / natural.height())), bounds.height());
    return natural;
}

void TintedIconProvider::tint(QImage& image, const QColor& tint) {
    const float tintAlpha = float(tint.alphaF());
    const float tr = float(tint.redF()), tg = float(tint.greenF()), tb = float(tint.blueF());
    for (int y = 0; y < image.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0)
                continue;
            // Premultiplied in and out: the drawing's own colour, mixed toward the tint by the tint's alpha.
            const float coverage = alpha / 255.0f;
            const auto channel = [&](int premultiplied, float tinted) {
                const float own = premultiplied / 255.0f / coverage;
                return qBound(0, qRound((own + (tinted - own) * tintAlpha) * coverage * 255.0f), alpha);
            };
            line[x] = qRgba(channel(qRed(pixel), tr), channel(qGreen(pixel), tg), channel(qBlue(pixel), tb), alpha);
        }
    }
}

QImage TintedIconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const QColor colour(QLatin1Char('#') + id.left(kColourDigits));
    const QString path = QLatin1Char(':') + id.mid(kColourDigits);
    if (!colour.isValid() || !path.startsWith(QLatin1String(":/")))
        return {};
    QImageReader reader(path);
    const QSize natural = reader.size();
    if (natural.isValid())
        reader.setScaledSize(fittedSize(natural, requestedSize));
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    tint(image, colour);
    if (size)
        *size = image.size();
    return image;
}

IconTint* IconTint::create(QQmlEngine* engine, QJSEngine*) {
    if (!engine->imageProvider(QLatin1String(TintedIconProvider::kName)))
        engine->addImageProvider(QLatin1String(TintedIconProvider::kName), new TintedIconProvider);
    return new IconTint;
}

QUrl IconTint::url(const QUrl& source, const QColor& tint) const {
    if (source.isEmpty() || !tint.isValid())
        return {};
    if (source.scheme() != QLatin1String("qrc")) {
        qWarning("Icon %s: only drawings in the resources can be tinted", qPrintable(source.toString()));
        return {};
    }
    QString path = source.path();
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    return QUrl(QStringLiteral("image://%1/%2%3")
                    .arg(QLatin1String(TintedIconProvider::kName),
                         tint.name(QColor::HexArgb).mid(1), path));
}
