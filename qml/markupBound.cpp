#include "markupBound.h"

#include <QStringView>

#include <initializer_list>
#include <vector>

namespace MarkupBound {
namespace {

bool isSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

bool isLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isNameChar(QChar c) {
    return isLetter(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_' || c == u':' || c == u'.';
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

bool holdsNoText(QStringView name) {
    return oneOf(name, {u"style", u"script", u"title"});
}

// The character of the entity at `at` (its '&'), for the entities a notice uses; its length goes to
// `length`. Anything else stays as it is written.
QString entityAt(QStringView in, qsizetype at, qsizetype& length) {
    const qsizetype end = in.indexOf(u';', at + 1);
    if (end < 0 || end - at > 10)
        return {};
    const QStringView name = in.sliced(at + 1, end - at - 1);
    length = end - at + 1;
    static const struct {
        QStringView name;
        char16_t character;
    } named[] = {{u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", u' '}};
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

// The text of the markup without its tags: runs of white space made one, a line for each block.
class PlainText {
public:
    void add(QStringView run) {
        for (qsizetype i = 0; i < run.size(); ++i) {
            qsizetype length = 0;
            const QString entity = run.at(i) == u'&' ? entityAt(run, i, length) : QString();
            if (entity.isEmpty()) {
                addCharacter(run.at(i));
            } else {
                for (const QChar c : entity)
                    addCharacter(c);
                i += length - 1;
            }
        }
    }
    void space() { pendingSpace = true; }
    void lineBreak() {
        if (!text.isEmpty() && !text.endsWith(u'\n'))
            text += u'\n';
        pendingSpace = false;
    }
    QString result() const { return text.trimmed(); }

private:
    void addCharacter(QChar c) {
        if (isSpace(c)) {
            pendingSpace = true;
            return;
        }
        if (pendingSpace && !text.isEmpty() && !text.endsWith(u'\n'))
            text += u' ';
        pendingSpace = false;
        text += c;
    }

    QString text;
    bool pendingSpace = false;
};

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

class Scanner {
public:
    explicit Scanner(const QString& html) : in(html) {}

    Reading run() {
        while (pos < in.size()) {
            if (in.at(pos) != u'<') {
                qsizetype end = in.indexOf(u'<', pos);
                if (end < 0)
                    end = in.size();
                const QStringView run = QStringView(in).sliced(pos, end - pos);
                if (bounded)
                    markup += run;
                if (textHidden == 0)
                    text.add(run);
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
                if (bounded)
                    markup += QLatin1String("&lt;");
                if (textHidden == 0)
                    text.add(u"<");
                ++pos;
            }
        }
        if (bounded)
            closeFrom(0);
        Reading reading;
        reading.bounded = bounded;
        reading.markup = markup;
        reading.text = text.result();
        return reading;
    }

private:
    QString word(qsizetype& at) const {
        const qsizetype start = at;
        while (at < in.size() && isNameChar(in.at(at)))
            ++at;
        return in.sliced(start, at - start).toLower();
    }

    void startTag() {
        qsizetype at = pos + 1;
        const QString name = word(at);
        QString attributes;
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
                const QString key = in.sliced(keyStart, at - keyStart).toLower();
                qsizetype equals = at;
                while (equals < in.size() && isSpace(in.at(equals)))
                    ++equals;
                QString value;
                if (equals < in.size() && in.at(equals) == u'=') {
                    at = equals + 1;
                    while (at < in.size() && isSpace(in.at(at)))
                        ++at;
                    if (!attributeValue(at, value))
                        break;
                }
                if (isAttributeName(key))
                    attributes += u' ' + key + (value.isEmpty() ? QString() : u'=' + value);
            }
        }
        pos = ended ? at : in.size();
        // A tag the markup breaks off is dropped.
        if (ended)
            open(name, attributes, selfClosed);
    }

    // The value at `at`, quoted; false when the markup ends inside it.
    bool attributeValue(qsizetype& at, QString& value) const {
        if (at >= in.size())
            return false;
        const QChar quote = in.at(at);
        if (quote == u'"') {
            const qsizetype end = in.indexOf(u'"', at + 1);
            if (end < 0)
                return false;
            value = quotedValue(QStringView(in).sliced(at + 1, end - at - 1), true);
            at = end + 1;
            return true;
        }
        if (quote == u'\'') {
            // As Qt reads it: a quote after a backslash does not end the value.
            qsizetype end = at + 1;
            while (end < in.size() && !(in.at(end) == u'\'' && in.at(end - 1) != u'\\'))
                ++end;
            if (end >= in.size())
                return false;
            value = quotedValue(QStringView(in).sliced(at + 1, end - at - 1), false);
            at = end + 1;
            return true;
        }
        const qsizetype start = at;
        while (at < in.size() && !isSpace(in.at(at)) && in.at(at) != u'>')
            ++at;
        value = quotedValue(QStringView(in).sliced(start, at - start), true);
        return true;
    }

    void endTag() {
        qsizetype at = pos + 2;
        const QString name = word(at);
        const qsizetype end = in.indexOf(u'>', at);
        pos = end < 0 ? in.size() : end + 1;
        if (end < 0)
            return;
        if (breaksLine(name))
            text.lineBreak();
        if (holdsNoText(name) && textHidden > 0)
            --textHidden;
        if (!bounded)
            return;
        for (qsizetype i = qsizetype(stack.size()) - 1; i >= 0; --i) {
            if (stack[i] == name) {
                closeFrom(i);
                break;
            }
        }
    }

    void open(const QString& name, const QString& attributes, bool selfClosed) {
        const bool empty = isEmptyElement(name);
        if (breaksLine(name))
            text.lineBreak();
        else if (name == u"td" || name == u"th")
            text.space();
        if (holdsNoText(name) && !selfClosed)
            ++textHidden;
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
        markup += u'<' + name + attributes + u'>';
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

    void closeFrom(size_t index) {
        while (stack.size() > index) {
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
    qsizetype pos = 0;
    bool bounded = true;
    int elements = 0;
    std::vector<QString> stack; // the open elements, outermost first
    QString markup;
    PlainText text;
    int textHidden = 0; // style sheets and scripts open
};

} // namespace

Reading read(const QString& html) {
    return Scanner(html).run();
}

} // namespace MarkupBound
