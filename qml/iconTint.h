#pragma once

#include <QColor>
#include <QObject>
#include <QQuickImageProvider>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// One-colour glyphs tinted when they are decoded, so a tinted icon is a plain image: it joins the texture
// atlas and draws in the same batch as its neighbours, where a per-frame shader over an offscreen copy cost
// a software renderer a flush for every icon on screen.
class TintedIconProvider : public QQuickImageProvider {
public:
    static constexpr const char* kName = "tinted";

    TintedIconProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // Every covered pixel takes `tint`; its alpha stays the coverage. A translucent tint blends with the
    // drawing's own colour rather than fading it, as the icons have always been drawn.
    static void tint(QImage& image, const QColor& tint);
    // The size an image of `natural` size is decoded at for a requested `bounds`: fitted, aspect kept.
    static QSize fittedSize(const QSize& natural, const QSize& bounds);
};

// `IconTint.url(source, tint)` names the tinted copy of a drawing in the resources; the first use in an
// engine installs the provider there, so every engine that loads this module can show icons.
class IconTint : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static IconTint* create(QQmlEngine* engine, QJSEngine*);

    // Empty for an empty source; only qrc: drawings can be tinted (anything else names nothing).
    Q_INVOKABLE QUrl url(const QUrl& source, const QColor& tint) const;

private:
    // Not default-constructible from outside, or the engine would make it without `create`.
    IconTint() = default;
};
