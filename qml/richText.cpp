#include "richText.h"

#include <QGuiApplication>
#include <QPalette>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// Reads markup without loading anything: linked style sheets and pictures come back empty.
class InertDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int, const QUrl&) override { return {}; }
};

bool isInlinePicture(const QString& name) {
    static const QRegularExpression inlinePicture(QStringLiteral("^data:image/[a-z0-9.+-]+;base64,[a-z0-9+/=\\s]*$"),
                                                  QRegularExpression::CaseInsensitiveOption);
    return inlinePicture.match(name).hasMatch();
}

template <typename Format>
bool dropBackground(Format& format) {
    if (!format.hasProperty(QTextFormat::BackgroundImageUrl))
        return false;
    format.clearProperty(QTextFormat::BackgroundImageUrl);
    return true;
}

void cleanFrame(QTextFrame* frame) {
    QTextFrameFormat format = frame->frameFormat();
    if (dropBackground(format))
        frame->setFrameFormat(format);
    if (auto* table = qobject_cast<QTextTable*>(frame)) {
        for (int row = 0; row < table->rows(); ++row) {
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(row, column);
                if (cell.row() != row || cell.column() != column)
                    continue; // covered by a spanning cell
                QTextCharFormat cellFormat = cell.format();
                if (dropBackground(cellFormat))
                    cell.setFormat(cellFormat);
            }
        }
    }
    for (QTextFrame* child : frame->childFrames())
        cleanFrame(child);
}

} // namespace

QString RichText::withoutRemoteResources(const QString& html) {
    InertDocument document;
    document.setHtml(html);

    // Pictures that are not inline data go with their placeholder character; the others keep their
    // place. Removed from the end so the positions found stay right.
    std::vector<std::pair<int, int>> pictures;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat blockFormat = block.blockFormat();
        if (dropBackground(blockFormat))
            cursor.setBlockFormat(blockFormat);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() && !isInlinePicture(format.toImageFormat().name()))
                pictures.emplace_back(fragment.position(), fragment.length());
            QTextCharFormat cleaned = format;
            bool changed = dropBackground(cleaned);
            // The reader paints links in the palette's link colour; left out, the item's own link style
            // applies as it did to the markup itself.
            if (format.isAnchor() && format.foreground().color() == QGuiApplication::palette().color(QPalette::Link)) {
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
    std::sort(pictures.begin(), pictures.end());
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) {
        QTextCursor cursor(&document);
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cleanFrame(document.rootFrame());

    // A fragment carries no default font of this document, so the text keeps the font of the item
    // that shows it.
    return QTextDocumentFragment(&document).toHtml();
}
