#pragma once

#include "pictureStore.h"

#include <QObject>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;
class PictureTurns;

// Every picture from outside the program that the window shows goes through here: a picture of a shown
// document (an announcement, a ticket's conversation, the checkout's icons) is named
// "image://picture/<document>/<source>", with an inline picture (data:image/...;base64), a picture held as
// bytes (pictureStore.h) or a web address the window may load (fetched through the window's network gate, one
// manager per thread) as its source. It is decoded by the checked decoder on the engine's picture thread, and
// the document's pictures together stay within their budget. A document's pictures are fetched and read a
// few at a time, the others waiting with nothing fetched, and what is held of one (its bytes, its reply) goes
// as it is answered; a fetch that stalls gives its turn to one that waits (once), and is fetched again later.
// A picture the engine no longer wants (its item let it go) is cancelled, and one still waiting never starts. One asked for at no size (rich text asks so for its pictures) is read within the room a
// notice gives a picture (markupBound.h), whatever its own size. A picture that does not fit waits a few
// seconds for others to go, its turn and its bytes given back meanwhile: the engine frees the pictures of the
// rows a list let go (a conversation scrolled past) only when it collects its garbage, so it is asked to. One
// that still does not fit fails as a missing picture does.
class PictureProvider : public QQuickAsyncImageProvider {
public:
    explicit PictureProvider(QQmlEngine* engine);

    static constexpr const char* kName = "picture";

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    // Puts a provider on `engine` unless it has one.
    static void installOn(QQmlEngine* engine);
    // The address of `source` as a picture of `document`; empty for a source that is no inline picture,
    // held picture or web address, or without a document. The document's name keeps letters, digits, '-'
    // and '_'.
    static QUrl address(const QString& source, const QString& document);
    // The inverse of address(): false for anything else.
    static bool parse(const QUrl& address, QString* document, QString* source);
    // Requests answered so far in this process, loaded or failed (tests wait on it).
    static int answered();
    // Fetches given up as stalled so far in this process, each asked for once more later (tests count them).
    static int stalled();

    // Has the engine collect its garbage on its own thread, at most once a second. Safe from any thread.
    void collectGarbage();

private:
    QPointer<QQmlEngine> m_engine;
    std::atomic<qint64> m_lastCollection{0};
    // Shared with the requests under way, which may outlive the provider.
    std::shared_ptr<PictureTurns> m_turns;
};

// `Pictures.address(source, document)` in QML: PictureProvider::address. The first use in an engine
// installs the provider there.
class Pictures : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static Pictures* create(QQmlEngine* engine, QJSEngine*);

    Q_INVOKABLE QUrl address(const QString& source, const QString& document) const;

private:
    // Not default-constructible from outside, or the engine would make it without `create`.
    Pictures() = default;
};

// `PictureHold { source: ... }` in QML: a hold of its own on a picture held as bytes (pictureStore.h), for
// as long as the item that shows the picture lives. The engine asks for a picture when its picture thread
// gets to it, and by then the record the item was made from may have let the picture go (a conversation
// reloaded, or left for another).
class PictureHold : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)

public:
    using QObject::QObject;

    QString source() const { return m_source; }
    void setSource(const QString& source);

signals:
    void sourceChanged();

private:
    QString m_source;
    std::shared_ptr<const PictureStore::Held> m_held;
};
