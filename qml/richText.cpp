#include "richText.h"

#include "inlinePicture.h"
#include "markupBound.h"
#include "pictures.h"

#include <QDebug>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {

// Reads markup without loading anything: linked style sheets and pictures come back empty. It notes
// what the markup asked for, which the check of the cleaned text uses.
class InertDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

    QList<QUrl> requested;

protected:
    QVariant loadResource(int, const QUrl& name) override {
        requested.append(name);
        return {};
    }
};

// An inline picture as the cleaner writes it: a picture of a document, decoded by the checked provider.
bool isKeptPicture(const QString& name) {
    QString document;
    QString source;
    return PictureProvider::parse(QUrl(name), &document, &source) && InlinePicture::matches(source);
}

template <typename Format>
bool dropBackground(Format& format) {
    if (!format.hasProperty(QTextFormat::BackgroundImageUrl))
        return false;
    format.clearProperty(QTextFormat::BackgroundImageUrl);
    return true;
}

// Free text that Qt's HTML writer puts into a style attribute can end its quotes there (a family name
// holding both kinds of quote) and become style when the text is read again. Family names go, and list
// number texts stay only when they hold nothing a style could read as syntax.
bool dropStyleText(QTextCharFormat& format) {
    bool changed = false;
    for (const int property : {int(QTextFormat::FontFamilies), int(QTextFormat::FontFamily), int(QTextFormat::FontStyleName)}) {
        if (format.hasProperty(property)) {
            format.clearProperty(property);
            changed = true;
        }
    }
    return changed;
}

bool isPlainListText(const QString& text) {
    static const QRegularExpression syntax(QStringLiteral("[\\\\'\"`;:(){}<>&/*@]"));
    return !syntax.match(text).hasMatch();
}

void cleanList(QTextList* list) {
    QTextListFormat format = list->format();
    bool changed = false;
    for (const int property : {int(QTextFormat::ListNumberPrefix), int(QTextFormat::ListNumberSuffix)}) {
        if (format.hasProperty(property) && !isPlainListText(format.stringProperty(property))) {
            format.clearProperty(property);
            changed = true;
        }
    }
    if (changed)
        list->setFormat(format);
}

template <typename Format>
bool hasBackground(const Format& format) {
    return format.hasProperty(QTextFormat::BackgroundImageUrl);
}

// Calls `onFrame` for `root` and every frame within it, and `onCell` for each table cell (once per
// spanning cell). A list of frames to visit, not recursion: how deep frames nest is the markup's choice.
void visitFrames(QTextFrame* root, const std::function<void(QTextFrame*)>& onFrame,
                 const std::function<void(QTextTableCell&)>& onCell) {
    std::vector<QTextFrame*> pending{root};
    while (!pending.empty()) {
        QTextFrame* frame = pending.back();
        pending.pop_back();
        onFrame(frame);
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            for (int row = 0; row < table->rows(); ++row) {
                for (int column = 0; column < table->columns(); ++column) {
                    QTextTableCell cell = table->cellAt(row, column);
                    if (cell.row() == row && cell.column() == column)
                        onCell(cell);
                }
            }
        }
        const QList<QTextFrame*> children = frame->childFrames();
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

// How deep frames (tables) nest within `root`. Qt's reader makes tables of its own for cells and rows
// out of place, so this is counted on what it read.
int frameNesting(QTextFrame* root) {
    int deepest = 0;
    std::vector<std::pair<QTextFrame*, int>> pending{{root, 0}};
    while (!pending.empty()) {
        const auto [frame, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        for (QTextFrame* child : frame->childFrames())
            pending.emplace_back(child, depth + 1);
    }
    return deepest;
}

// Whether `document`, read from the cleaner's own output, would still load anything when shown.
bool loadsSomething(InertDocument& document, const QString& html) {
    for (const QUrl& url : document.requested) {
        if (!isKeptPicture(url.toString()))
            return true;
    }
    bool background = false;
    visitFrames(
        document.rootFrame(), [&](QTextFrame* frame) { background |= hasBackground(frame->frameFormat()); },
        [&](QTextTableCell& cell) { background |= hasBackground(cell.format()); });
    if (background)
        return true;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (hasBackground(block.blockFormat()) || hasBackground(block.charFormat()))
            return true;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (hasBackground(format) || (format.isImageFormat() && !isKeptPicture(format.toImageFormat().name())))
                return true;
        }
    }
    // And in the tags themselves: no style, nor anything a broken-off style could leave, names an
    // address, however it is spelt (CSS escapes included).
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    for (auto match = tag.globalMatch(html); match.hasNext();) {
        const QString text = match.next().captured();
        if (text.contains(QLatin1String("url("), Qt::CaseInsensitive) || text.contains(u'\\'))
            return true;
    }
    return false;
}

void cleanFrames(QTextFrame* root) {
    visitFrames(
        root,
        [](QTextFrame* frame) {
            QTextFrameFormat format = frame->frameFormat();
            if (dropBackground(format))
                frame->setFrameFormat(format);
        },
        [](QTextTableCell& cell) {
            QTextCharFormat format = cell.format();
            if (dropBackground(format))
                cell.setFormat(format);
        });
}

} // namespace

RichText* RichText::create(QQmlEngine* engine, QJSEngine*) {
    PictureProvider::installOn(engine);
    return new RichText;
}

QString RichText::withoutRemoteResources(const QString& html, const QColor& linkColor, const QString& pictures) {
    const MarkupBound::Reading reading = MarkupBound::read(html);
    if (!reading.bounded) {
        qWarning().noquote() << "[RichText] Markup nests too deep or holds too many elements; shown as plain text";
        return MarkupBound::plainMarkup(reading.text);
    }
    InertDocument document;
    document.setHtml(reading.markup);
    // Qt writes and lays out nested tables recursively, at a cost that doubles with each level.
    if (frameNesting(document.rootFrame()) > MarkupBound::MaxTables) {
        qWarning().noquote() << "[RichText] Tables nest too deep; shown as plain text";
        return MarkupBound::plainMarkup(reading.text);
    }

    // Pictures that are not inline data go with their placeholder character, and so do all without a
    // document to show them in; the others keep their place, loaded through the checked provider.
    // Removed from the end so the positions found stay right.
    std::vector<std::pair<int, int>> dropped;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat blockFormat = block.blockFormat();
        if (dropBackground(blockFormat))
            cursor.setBlockFormat(blockFormat);
        QTextCharFormat blockCharFormat = block.charFormat();
        if (dropBackground(blockCharFormat) | dropStyleText(blockCharFormat))
            cursor.setBlockCharFormat(blockCharFormat);
        if (QTextList* list = block.textList())
            cleanList(list);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            QTextCharFormat cleaned = format;
            bool changed = dropBackground(cleaned) | dropStyleText(cleaned);
            if (format.isImageFormat()) {
                const QString name = format.toImageFormat().name();
                const QUrl shown = InlinePicture::matches(name) ? PictureProvider::address(name, pictures) : QUrl();
                if (shown.isEmpty()) {
                    dropped.emplace_back(fragment.position(), fragment.length());
                } else {
                    cleaned.setProperty(QTextFormat::ImageName, shown.toString(QUrl::FullyEncoded));
                    changed = true;
                }
            }
            // The reader paints links in the palette's link colour (the markup set none of its own): they
            // take the caller's. A style sheet of the caller's own would not reach a whole document.
            if (format.isAnchor() && format.foreground().color() == QGuiApplication::palette().color(QPalette::Link)) {
                if (linkColor.isValid())
                    cleaned.setForeground(linkColor);
                else
                    cleaned.clearForeground();
                changed = true;
            }
            if (changed) {
                QTextCursor span(&document);
                span.setPosition(fragment.position());
                span.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
                span.setCharFormat(cleaned);
            }
        }
    }
    std::sort(dropped.begin(), dropped.end());
    for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cleanFrames(document.rootFrame());

    // A fragment carries no default font of this document, so the text keeps the font of the item
    // that shows it.
    const QString cleaned = QTextDocumentFragment(&document).toHtml();

    // The writer is not trusted to keep what it was given: its output is read again as the window
    // will read it, and if anything there would load, only the text is shown.
    InertDocument reread;
    reread.setHtml(cleaned);
    if (loadsSomething(reread, cleaned)) {
        qWarning().noquote() << "[RichText] Markup still refers to a resource after cleaning; shown as plain text";
        return MarkupBound::plainMarkup(document.toPlainText());
    }
    return cleaned;
}
