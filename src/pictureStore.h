#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

// Pictures the panel sent inline, held once as bytes for as long as a record that shows them lives. The
// page names such a picture by a short source ("held:<key>"), and the window's picture provider reads
// the bytes from here: a picture's text never travels through records, script values and rows.
namespace PictureStore {

// One hold on a picture; the bytes go when the last hold on them does.
class Held {
public:
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    // The picture's source for PictureProvider::address.
    QString source() const { return m_source; }

private:
    friend std::shared_ptr<const Held> hold(const QByteArray& bytes);
    friend std::shared_ptr<const Held> holdAgain(QStringView source);
    explicit Held(QString source) : m_source(std::move(source)) {}

    QString m_source;
};

// Holds `bytes` under a key made from them: the same picture gets the same source, so a conversation read
// again keeps its sources, and its bytes are held once. Safe from any thread.
std::shared_ptr<const Held> hold(const QByteArray& bytes);

// Another hold on the picture of a held source; none when nothing holds it (any more).
std::shared_ptr<const Held> holdAgain(QStringView source);

// Whether `source` has the form of a held picture's source.
bool isHeldSource(QStringView source);
// The bytes of a held source; none when nothing holds them (any more).
std::optional<QByteArray> find(QStringView source);
// Pictures held now.
int count();

} // namespace PictureStore
