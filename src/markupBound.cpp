#include "markupBound.h"

#include <QList>
#include <QStringView>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

namespace MarkupBound {
namespace {

bool isSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

bool isNameChar(QChar c) {
    return isLetter(c) || isDigit(c) || c == u'-' || c == u'_' || c == u':' || c == u'.';
}

bool isAttributeName(QStringView name) {
    if (name.isEmpty() || !(isLetter(name.front()) || name.front() == u'_' || name.front() == u':'))
        return false;
    for (const QChar c : name) {
        if (!isNameChar(c))
            return false;
    }
    return true;
}

bool oneOf(QStringView name, std::initializer_list<QStringView> names) {
    for (const QStringView candidate : names) {
        if (name == candidate)
            return true;
    }
    return false;
}

// Elements that hold nothing: Qt's reader closes them itself.
bool isEmptyElement(QStringView name) {
    return oneOf(name, {u"br", u"img", u"hr"});
}

bool breaksLine(QStringView name) {
    return oneOf(name, {u"br",     u"hr",      u"p",       u"div",    u"li",         u"tr",  u"table", u"ul",
                        u"ol",     u"dl",      u"dt",      u"dd",     u"blockquote", u"pre", u"h1",    u"h2",
                        u"h3",     u"h4",      u"h5",      u"h6",     u"caption",    u"center", u"address",
                        u"section", u"article", u"header", u"footer", u"nav",        u"aside", u"body"});
}

// Style sheets, scripts and the title: not shown, and dropped with their content.
bool holdsNoText(QStringView name) {
    return oneOf(name, {u"style", u"script", u"title"});
}

// Elements that hold text only within others (cells, items).
bool holdsNoTextOfItsOwn(QStringView name) {
    return oneOf(name, {u"table", u"thead", u"tbody", u"tfoot", u"tr", u"ul", u"ol", u"dl"});
}

// Entity names are short: the ';' that ends one is looked for this far at most, so each '&' costs the
// same however long the text after it. Qt's reader takes no longer name (eight characters) either.
constexpr qsizetype MaxEntityLength = 9;

// The character of the entity at `at` (its '&'), for the entities a notice uses; its length goes to
// `length`. Anything else stays as it is written. What Qt's reader does not take for an entity (white
// space in the name, a longer name) is not one here either, so the text counted is the text shown.
QString entityAt(QStringView in, qsizetype at, qsizetype& length) {
    const qsizetype end = in.sliced(at + 1, std::min(MaxEntityLength, in.size() - at - 1)).indexOf(u';');
    if (end < 0)
        return {};
    const QStringView name = in.sliced(at + 1, end);
    if (std::any_of(name.begin(), name.end(), [](QChar c) { return c.isSpace(); }))
        return {};
    length = end + 2;
    static const struct {
        QStringView name;
        char16_t character;
    } named[] = {{u"amp", u'&'},   {u"lt", u'<'},    {u"gt", u'>'},
                 {u"quot", u'"'},  {u"apos", u'\''}, {u"nbsp", u'\u00a0'}};
    for (const auto& entity : named) {
        if (name == entity.name)
            return QString(QChar(entity.character));
    }
    if (name.size() > 1 && name.front() == u'#') {
        bool ok = false;
        const uint code = name.at(1) == u'x' || name.at(1) == u'X' ? name.sliced(2).toUInt(&ok, 16)
                                                                   : name.sliced(1).toUInt(&ok, 10);
        if (ok && code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
            const char32_t character = code;
            return QString::fromUcs4(&character, 1);
        }
    }
    return {};
}

// Attribute values come out in double quotes, holding no character that could end them or start a
// tag. A value in single quotes is read by Qt without its entities, and stays so.
QString quotedValue(QStringView raw, bool entities) {
    QString value;
    value.reserve(raw.size() + 2);
    value += u'"';
    for (const QChar c : raw) {
        if (c == u'<')
            value += QLatin1String("&lt;");
        else if (c == u'>')
            value += QLatin1String("&gt;");
        else if (c == u'"')
            value += QLatin1String("&quot;");
        else if (c == u'&' && !entities)
            value += QLatin1String("&amp;");
        else
            value += c;
    }
    value += u'"';
    return value;
}

// Values that set a size or a colour are kept only in the plain forms below, as the scanner writes them
// again: Qt reads other spellings its own way (entities, signs, exponents, spaces, units it ignores).

// A decimal number ("12", "12.5").
std::optional<double> plainNumber(QStringView value) {
    if (value.isEmpty() || value.size() > 12 || value.front() == u'.' || value.back() == u'.')
        return {};
    int dots = 0;
    for (const QChar c : value) {
        if (c == u'.' ? ++dots > 1 : !isDigit(c))
            return {};
    }
    return value.toDouble();
}

QString wholeNumber(double value) {
    return QString::number(qRound(value));
}

// Pixels up to `max`, or (where `percent`) a share of the width.
QString boundedLength(QStringView value, int max, bool percent) {
    if (percent && value.endsWith(u'%')) {
        const std::optional<double> share = plainNumber(value.chopped(1));
        return share ? wholeNumber(std::min(*share, 100.0)) + u'%' : QString();
    }
    const std::optional<double> pixels = plainNumber(value);
    return pixels ? wholeNumber(std::min(*pixels, double(max))) : QString();
}

// A colour that shows: "#rgb", "#rrggbb", "rgb(r, g, b)" or a name; never one with an alpha part.
QString opaqueColour(QStringView value) {
    QString colour = value.toString().toLower();
    colour.remove(u' ');
    if (colour.startsWith(u'#')) {
        if (colour.size() != 4 && colour.size() != 7)
            return {};
        for (const QChar c : QStringView(colour).sliced(1)) {
            if (!isDigit(c) && !(c >= u'a' && c <= u'f'))
                return {};
        }
        return colour;
    }
    if (colour.startsWith(QLatin1String("rgb(")) && colour.endsWith(u')')) {
        const QList<QStringView> parts = QStringView(colour).sliced(4).chopped(1).split(u',');
        if (parts.size() != 3)
            return {};
        for (const QStringView part : parts) {
            const QStringView digits = part.endsWith(u'%') ? part.chopped(1) : part;
            if (digits.isEmpty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), isDigit))
                return {};
        }
        return colour;
    }
    if (colour.isEmpty() || colour.size() > 30 || colour == QLatin1String("transparent") ||
        !std::all_of(colour.cbegin(), colour.cend(), isLetter))
        return {};
    return colour;
}

QString fontSize(QStringView value) {
    if (oneOf(value, {u"xx-small", u"x-small", u"small", u"medium", u"large", u"x-large", u"xx-large"}))
        return value.toString();
    const bool points = value.endsWith(QLatin1String("pt"));
    if (!points && !value.endsWith(QLatin1String("px")))
        return {};
    const std::optional<double> size = plainNumber(value.chopped(2));
    if (!size)
        return {};
    const double scale = points ? 0.75 : 1.0;
    return wholeNumber(std::clamp(*size, MinFontPixels * scale, MaxFontPixels * scale)) + value.right(2).toString();
}

bool wordsOf(QStringView value, std::initializer_list<QStringView> words) {
    const QList<QStringView> parts = value.split(u' ', Qt::SkipEmptyParts);
    return !parts.isEmpty() && parts.size() <= 4 &&
           std::all_of(parts.begin(), parts.end(), [&](QStringView part) { return oneOf(part, words); });
}

// The declarations of a style attribute that set nothing a notice could be hidden or made costly by
// (font sizes held within reach), written again; margins, indents, spacing, line heights, sizes, white
// space and Qt's own properties go.
QString boundedStyle(QStringView style) {
    QString kept;
    for (const QStringView declaration : style.split(u';')) {
        const qsizetype colon = declaration.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = declaration.first(colon).trimmed().toString().toLower();
        const QString value = declaration.sliced(colon + 1).toString().simplified().toLower();
        QString written;
        if (name == QLatin1String("color") || name == QLatin1String("background-color"))
            written = opaqueColour(value);
        else if (name == QLatin1String("font-size"))
            written = fontSize(value);
        else if ((name == QLatin1String("font-weight") &&
                  (wordsOf(value, {u"normal", u"bold", u"bolder", u"lighter"}) ||
                   (value.size() == 3 && value.at(0) >= u'1' && value.at(0) <= u'9' && value.endsWith(QLatin1String("00"))))) ||
                 (name == QLatin1String("font-style") && wordsOf(value, {u"normal", u"italic", u"oblique"})) ||
                 (name == QLatin1String("text-decoration") &&
                  wordsOf(value, {u"none", u"underline", u"overline", u"line-through"})) ||
                 (name == QLatin1String("text-align") && wordsOf(value, {u"left", u"right", u"center", u"justify"})) ||
                 (name == QLatin1String("vertical-align") &&
                  wordsOf(value, {u"baseline", u"sub", u"super", u"middle", u"top", u"bottom"})))
            written = value;
        if (written.isEmpty())
            continue;
        if (!kept.isEmpty())
            kept += u';';
        kept += name + u':' + written;
    }
    return kept;
}

// A table's frame and the room around its cells, in pixels, and the columns or rows a cell spans.
constexpr int MaxTableBorder = 8;
constexpr int MaxCellSpacing = 16;
constexpr int MaxCellSpan = 64;

struct Attribute {
    QString key;
    QStringView raw;   // the value as written, without its quotes
    bool hasValue = false;
    bool entities = true; // false for a value in single quotes, which Qt reads as it stands
};

// The attribute as the scanner writes it again, or nothing where the value would set more than a
// notice allows.
QString written(QStringView element, const Attribute& attribute) {
    const QString& key = attribute.key;
    QString value;
    if (key == QLatin1String("style")) {
        value = boundedStyle(attribute.raw);
    } else if (element == u"table" && oneOf(key, {u"width", u"height", u"border", u"cellpadding", u"cellspacing"})) {
        value = key == QLatin1String("width")    ? boundedLength(attribute.raw, ShownWidth, true)
                : key == QLatin1String("height") ? boundedLength(attribute.raw, ShownHeight, false)
                : key == QLatin1String("border") ? boundedLength(attribute.raw, MaxTableBorder, false)
                                                 : boundedLength(attribute.raw, MaxCellSpacing, false);
    } else if ((element == u"td" || element == u"th") && oneOf(key, {u"width", u"height", u"colspan", u"rowspan"})) {
        value = key == QLatin1String("width")    ? boundedLength(attribute.raw, ShownWidth, true)
                : key == QLatin1String("height") ? boundedLength(attribute.raw, ShownHeight, false)
                                                 : boundedLength(attribute.raw, MaxCellSpan, false);
    } else if (element == u"font" && key == QLatin1String("color")) {
        value = opaqueColour(attribute.raw);
    } else {
        return u' ' + key + (attribute.hasValue ? u'=' + quotedValue(attribute.raw, attribute.entities) : QString());
    }
    return value.isEmpty() ? QString() : u' ' + key + u'=' + u'"' + value + u'"';
}

// A picture's size, held within the notice's width and a height of its own, its proportions kept.
QString pictureSize(std::optional<double> width, std::optional<double> height) {
    if (width && *width > ShownWidth) {
        if (height)
            *height = std::max(1.0, *height * ShownWidth / *width);
        width = ShownWidth;
    }
    if (height && *height > ShownHeight) {
        if (width)
            *width = std::max(1.0, *width * ShownHeight / *height);
        height = ShownHeight;
    }
    QString size;
    if (width)
        size += QLatin1String(" width=\"") + wholeNumber(*width) + u'"';
    if (height)
        size += QLatin1String(" height=\"") + wholeNumber(*height) + u'"';
    return size;
}

class Scanner {
public:
    Scanner(const QString& html, int textLimit) : in(html), limit(std::max(textLimit, 2)) {}

    Reading run() {
        // Past the cut the markup is still read for its bounds: a notice nested or sized beyond them shows
        // only its (cut) text, wherever the cut falls.
        while (pos < in.size()) {
            if (in.at(pos) != u'<') {
                qsizetype end = in.indexOf(u'<', pos);
                if (end < 0)
                    end = in.size();
                textRun(QStringView(in).sliced(pos, end - pos));
                pos = end;
                continue;
            }
            const QChar next = pos + 1 < in.size() ? in.at(pos + 1) : QChar();
            if (QStringView(in).sliced(pos).startsWith(u"<!--")) {
                const qsizetype end = in.indexOf(QLatin1String("-->"), pos + 4);
                pos = end < 0 ? in.size() : end + 3;
            } else if (next == u'/' && pos + 2 < in.size() && isLetter(in.at(pos + 2))) {
                endTag();
            } else if (isLetter(next)) {
                startTag();
            } else if (next == u'!' || next == u'?' || next == u'/') {
                const qsizetype end = in.indexOf(u'>', pos);
                pos = end < 0 ? in.size() : end + 1;
            } else {
                // A '<' that starts no tag is text.
                if (textHidden == 0 && !full && (!wordBreakDue(u"<") || showWordBreak()) &&
                    show(u"<", false, markup.size()) && bounded)
                    markup += QLatin1String("&lt;");
                ++pos;
            }
        }
        Reading reading;
        if (full) {
            cut();
            reading.cut = true;
            reading.text = text.first(snapshot.textSize).trimmed() + PanelLimit::CutMark;
        } else {
            if (bounded)
                closeFrom(0);
            reading.text = text.trimmed();
        }
        reading.bounded = bounded;
        reading.markup = markup;
        return reading;
    }

private:
    QString word(qsizetype& at) const {
        const qsizetype start = at;
        while (at < in.size() && isNameChar(in.at(at)))
            ++at;
        return in.sliced(start, at - start).toLower();
    }

    // A run of text between tags: its characters go to the text and, while bounded, the run to the
    // markup as it is written.
    void textRun(QStringView run) {
        if (textHidden > 0 || full)
            return;
        qsizetype written = 0; // of the run, to the markup
        qsizetype i = 0;
        while (i < run.size()) {
            qsizetype length = 1;
            QString entity = run.at(i) == u'&' ? entityAt(run, i, length) : QString();
            const bool collapsible = entity.isEmpty() && preformatted == 0 && isSpace(run.at(i));
            if (entity.isEmpty())
                length = run.at(i).isHighSurrogate() && i + 1 < run.size() && run.at(i + 1).isLowSurrogate() ? 2 : 1;
            const QStringView character = entity.isEmpty() ? run.sliced(i, length) : QStringView(entity);
            if (!collapsible && wordBreakDue(character)) {
                if (bounded)
                    markup += run.sliced(written, i - written);
                written = i;
                if (!showWordBreak())
                    break;
            }
            if (!show(character, collapsible, markup.size() + i - written))
                break;
            // A '&' that starts no entity is written as one: what follows it in the markup written (a
            // less-than sign written as "&lt;", text beyond a dropped tag) could end an entity it starts.
            if (entity.isEmpty() && run.at(i) == u'&') {
                if (bounded) {
                    markup += run.sliced(written, i - written);
                    markup += QLatin1String("&amp;");
                }
                written = i + 1;
            }
            i += length;
        }
        if (bounded)
            markup += run.sliced(written, i - written);
    }

    // Qt lays out a word longer than its line at a cost that grows with the square of its length, so a
    // long word takes a break opportunity (a zero-width space) every MaxWordLength characters.
    static constexpr int MaxWordLength = 32;
    static constexpr QChar WordBreak = QChar(0x200B);

    // Not before a break opportunity, nor before the cut mark (so the cut markup reads back the same).
    bool wordBreakDue(QStringView character) const {
        return wordLength >= MaxWordLength && character != QStringView(&WordBreak, 1) &&
               character != QStringView(&PanelLimit::CutMark, 1);
    }

    // False once the text is full.
    bool showWordBreak() {
        if (!show(QStringView(&WordBreak, 1), false, markup.size()))
            return false;
        if (bounded)
            markup += WordBreak;
        return true;
    }

    // One character of the shown text (`at`: where the markup stands before it), white space made one
    // where it is `collapsible`; false once the text is full. The text is cut at the last place before
    // that where the cut still leaves room for the mark.
    bool show(QStringView character, bool collapsible, qsizetype at) {
        if (collapsible) {
            pendingSpace = true;
            return true;
        }
        // Qt keeps a space that ends a block.
        QString separator;
        if (!text.isEmpty() && !text.endsWith(u'\n')) {
            if (pendingBreak)
                separator = spaceBeforeBreak ? QStringLiteral(" \n") : QStringLiteral("\n");
            else if (pendingSpace)
                separator = QStringLiteral(" ");
        }
        // A cut here leaves the text, at most a space and a line (the mark may have to follow a table),
        // and the mark; it is kept from a little before the limit on.
        if (text.size() + 3 <= limit && text.size() + 3 >= limit - 8) {
            snapshot.markupSize = at;
            snapshot.textSize = text.size();
            if (bounded)
                snapshot.stack = stack;
        }
        if (text.size() + separator.size() + character.size() > limit) {
            full = true;
            return false;
        }
        text += separator;
        text += character;
        if (character == QStringView(&WordBreak, 1) || isSpace(character.front()))
            wordLength = 0;
        else
            wordLength = separator.isEmpty() ? wordLength + 1 : 1;
        pendingSpace = pendingBreak = spaceBeforeBreak = false;
        return true;
    }

    void lineBreak() {
        spaceBeforeBreak |= pendingSpace && !pendingBreak;
        pendingBreak = true;
    }

    void cut() {
        if (!bounded)
            return;
        markup.truncate(snapshot.markupSize);
        stack = std::move(snapshot.stack);
        // Text has no place directly in a table or list: the mark follows it.
        size_t outside = stack.size();
        while (outside > 0 && holdsNoTextOfItsOwn(stack[outside - 1]))
            --outside;
        closeFrom(outside);
        markup += PanelLimit::CutMark;
        closeFrom(0);
    }

    void startTag() {
        qsizetype at = pos + 1;
        const QString name = word(at);
        std::vector<Attribute> attributes;
        bool ended = false;
        bool selfClosed = false;
        while (at < in.size() && !ended) {
            const QChar c = in.at(at);
            if (isSpace(c)) {
                ++at;
            } else if (c == u'>') {
                ++at;
                ended = true;
            } else if (c == u'/') {
                ++at;
                if (at < in.size() && in.at(at) == u'>') {
                    ++at;
                    ended = selfClosed = true;
                }
            } else {
                const qsizetype keyStart = at++;
                while (at < in.size() && !isSpace(in.at(at)) && in.at(at) != u'/' && in.at(at) != u'>' &&
                       in.at(at) != u'=')
                    ++at;
                Attribute attribute;
                if (attributes.size() < size_t(MaxAttributes))
                    attribute.key = in.sliced(keyStart, at - keyStart).toLower();
                qsizetype equals = at;
                while (equals < in.size() && isSpace(in.at(equals)))
                    ++equals;
                if (equals < in.size() && in.at(equals) == u'=') {
                    at = equals + 1;
                    while (at < in.size() && isSpace(in.at(at)))
                        ++at;
                    if (!attributeValue(at, attribute))
                        break;
                }
                if (isAttributeName(attribute.key))
                    attributes.push_back(std::move(attribute));
            }
        }
        pos = ended ? at : in.size();
        // A tag the markup breaks off is dropped.
        if (ended)
            open(name, attributes, selfClosed);
    }

    // The value at `at`, without its quotes; false when the markup ends inside it.
    bool attributeValue(qsizetype& at, Attribute& attribute) const {
        if (at >= in.size())
            return false;
        const QChar quote = in.at(at);
        qsizetype start = at;
        qsizetype end = at;
        if (quote == u'"') {
            start = at + 1;
            end = in.indexOf(u'"', start);
            if (end < 0)
                return false;
            at = end + 1;
        } else if (quote == u'\'') {
            // As Qt reads it: a quote after a backslash does not end the value.
            start = at + 1;
            end = start;
            while (end < in.size() && !(in.at(end) == u'\'' && in.at(end - 1) != u'\\'))
                ++end;
            if (end >= in.size())
                return false;
            at = end + 1;
            attribute.entities = false;
        } else {
            while (end < in.size() && !isSpace(in.at(end)) && in.at(end) != u'>')
                ++end;
            at = end;
        }
        attribute.raw = QStringView(in).sliced(start, end - start);
        attribute.hasValue = true;
        return true;
    }

    void endTag() {
        qsizetype at = pos + 2;
        const QString name = word(at);
        const qsizetype end = in.indexOf(u'>', at);
        pos = end < 0 ? in.size() : end + 1;
        if (end < 0)
            return;
        if (textHidden > 0) {
            if (holdsNoText(name))
                --textHidden;
            return;
        }
        // Within the bounds an end tag that closes nothing is dropped, and one that does counts as it
        // closes (closeFrom).
        if (!bounded) {
            if (breaksLine(name))
                lineBreak();
            if (name == u"pre" && preformatted > 0)
                --preformatted;
            return;
        }
        for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i) {
            if (stack[i] == name) {
                closeFrom(i);
                break;
            }
        }
    }

    void open(const QString& name, const std::vector<Attribute>& attributes, bool selfClosed) {
        if (holdsNoText(name)) {
            if (!selfClosed)
                ++textHidden;
            return;
        }
        if (textHidden > 0)
            return;
        const bool empty = isEmptyElement(name);
        if (breaksLine(name))
            lineBreak();
        else if (name == u"td" || name == u"th")
            pendingSpace = true;
        // Within the bounds the element is closed where the stack closes it, self-closed or not.
        if (name == u"pre" && (bounded || !selfClosed))
            ++preformatted;
        if (++elements > MaxElements)
            exceed();
        if (!bounded)
            return;
        // Where markup leaves them open, Qt's reader closes a paragraph or item before the next one, and
        // cells and rows before the next in their table: counted as Qt reads them, ordinary markup stays
        // shallow.
        if (!empty) {
            if ((name == u"p" || name == u"li") && !stack.empty() && stack.back() == name)
                closeFrom(stack.size() - 1);
            else if (name == u"td" || name == u"th")
                closeAbove({u"tr"});
            else if (name == u"tr")
                closeAbove({u"table", u"thead", u"tbody", u"tfoot"});
            else if (name == u"thead" || name == u"tbody" || name == u"tfoot" || name == u"caption")
                closeAbove({u"table"});
        }
        markup += u'<' + name;
        std::optional<double> width;
        std::optional<double> height;
        for (const Attribute& attribute : attributes) {
            if (name == u"img" && (attribute.key == QLatin1String("width") || attribute.key == QLatin1String("height")))
                (attribute.key == QLatin1String("width") ? width : height) = plainNumber(attribute.raw);
            else
                markup += written(name, attribute);
        }
        if (name == u"img")
            markup += pictureSize(width, height);
        markup += u'>';
        if (empty)
            return;
        stack.push_back(name);
        if (stack.size() > size_t(MaxDepth))
            exceed();
        else if (selfClosed)
            closeFrom(stack.size() - 1);
    }

    // Closes the elements above the nearest open one named in `names`, if there is one.
    void closeAbove(std::initializer_list<QStringView> names) {
        for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i) {
            if (oneOf(stack[i], names)) {
                closeFrom(i + 1);
                return;
            }
        }
    }

    // Each end tag written counts as the markup read again will count it.
    void closeFrom(size_t index) {
        while (stack.size() > index) {
            if (breaksLine(stack.back()))
                lineBreak();
            if (stack.back() == u"pre" && preformatted > 0)
                --preformatted;
            markup += QLatin1String("</") + stack.back() + u'>';
            stack.pop_back();
        }
    }

    // Past the bounds only the text is kept.
    void exceed() {
        bounded = false;
        markup = QString();
        stack = {};
    }

    const QString& in;
    const int limit;
    qsizetype pos = 0;
    bool bounded = true;
    int elements = 0;
    std::vector<QString> stack; // the open elements, outermost first
    QString markup;
    // The text as shown: runs of white space made one, a line for each block, at most `limit` long.
    QString text;
    bool pendingSpace = false;
    bool pendingBreak = false;
    bool spaceBeforeBreak = false;
    int wordLength = 0; // characters since the last white space or break opportunity
    bool full = false;
    struct {
        qsizetype markupSize = 0;
        qsizetype textSize = 0;
        std::vector<QString> stack;
    } snapshot; // where the text is cut, once full
    int textHidden = 0;   // style sheets and scripts open
    int preformatted = 0; // white space kept as it is
};

} // namespace

Reading read(const QString& html, int textLimit) {
    return Scanner(html, textLimit).run();
}

QString plainMarkup(const QString& text) {
    return text.toHtmlEscaped().replace(u'\n', QLatin1String("<br>"));
}

QString shown(const QString& html, int textLimit) {
    const Reading reading = read(html, textLimit);
    return reading.bounded ? reading.markup : plainMarkup(reading.text);
}

} // namespace MarkupBound
