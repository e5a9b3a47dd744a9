// The scanner that bounds an announcement's markup, as a pure function of the panel's string: its time on
// hostile input, where it cuts the text, and what the markup it writes can still set once Qt reads it.
#include "markupBound.h"
#include "panelLimits.h"
#include "sanitizer.h"
#include "threadcpu.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextOption>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The notice's text as Qt shows it, read from the rewritten markup.
QString shownText(const QString& markup) {
    QTextDocument document;
    document.setHtml(markup);
    // Less the empty blocks Qt puts around a table.
    return document.toPlainText().trimmed();
}

} // namespace

class MarkupBoundTest : public QObject {
    Q_OBJECT

private slots:
    void linearOnHostileInput_data() {
        QTest::addColumn<QString>("html");
        const qsizetype size = 2 * 1024 * 1024;
        const auto filled = [size](const QString& unit) { return unit.repeated(size / unit.size()); };
        QTest::newRow("ampersands") << filled(QStringLiteral("&"));
        QTest::newRow("ampersands, a semicolon at the end") << filled(QStringLiteral("&")) + u';';
        QTest::newRow("numeric entity starts") << filled(QStringLiteral("&#"));
        QTest::newRow("hexadecimal entity starts") << filled(QStringLiteral("&#x"));
        QTest::newRow("ampersands before long names") << filled(QStringLiteral("&") + QString(60, u'a'));
        QTest::newRow("ampersands in a style sheet") << u"<style>"_s + filled(QStringLiteral("&")) + u"</style>x"_s;
        QTest::newRow("ampersands past the element bound")
            << QStringLiteral("<b></b>").repeated(3000) + filled(QStringLiteral("&"));
        QTest::newRow("comment starts") << filled(QStringLiteral("<!--"));
        QTest::newRow("end tag starts") << filled(QStringLiteral("</a"));
        QTest::newRow("less-than signs") << filled(QStringLiteral("<"));
        QTest::newRow("elements") << filled(QStringLiteral("<b>x</b>"));
        QTest::newRow("attributes") << u"<p"_s + filled(QStringLiteral(" a='&'")) + u'>';
        QTest::newRow("words") << filled(QStringLiteral("word "));
    }

    // Each input of 2 MB is read in well under a second of the thread's CPU time (a few tens of
    // milliseconds here); a scanner that looks ahead to the end of the input from each position takes
    // minutes. CPU time, not the clock: what else a loaded machine runs meanwhile does not count.
    void linearOnHostileInput() {
        QFETCH(QString, html);
        const qint64 start = threadCpuMs();
        const MarkupBound::Reading reading = MarkupBound::read(html);
        const qint64 elapsed = threadCpuMs() - start;
        qInfo("%s: %lld ms", QTest::currentDataTag(), elapsed);
        if (!kSanitized)
            QVERIFY2(elapsed < 1000, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
        QVERIFY(reading.text.size() <= PanelLimit::NoticeText);
    }

    void cutsTheText_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("cut");
        const int limit = PanelLimit::NoticeText;
        const QString words = QStringLiteral("The service pauses on Sunday night for maintenance. ");
        QTest::newRow("long text") << words.repeated(2 * limit / words.size()) << true;
        QTest::newRow("one long word") << QString(3 * limit, u'x') << true;
        QTest::newRow("paragraphs") << (u"<p>"_s + words.repeated(60) + u"</p>"_s).repeated(1999) << true;
        QTest::newRow("inside open inline elements")
            << u"<p><b><i><a href=\"https://example.com/\">"_s + words.repeated(2 * limit / words.size()) << true;
        QTest::newRow("in a table cell")
            << u"<table><tr><td>a</td><td>"_s + words.repeated(2 * limit / words.size()) << true;
        QTest::newRow("in list items") << u"<ul>"_s + (u"<li>"_s + words.repeated(10)).repeated(1000) << true;
        QTest::newRow("between table rows")
            << u"<table>"_s + (u"<tr><td>"_s + words.repeated(10) + u"</td></tr>"_s).repeated(1000) + u"</table>"_s
            << true;
        QTest::newRow("preformatted white space") << u"<pre>"_s + QString(3 * limit, u' ') + u"x</pre>"_s << true;
        QTest::newRow("preformatted lines") << u"<pre>"_s + QStringLiteral("a\n").repeated(limit) + u"</pre>"_s << true;
        QTest::newRow("no-break spaces") << QStringLiteral("&nbsp;").repeated(2 * limit) << true;
        QTest::newRow("entities") << QStringLiteral("&lt;&#x41;&amp;").repeated(limit) << true;
        QTest::newRow("characters outside the basic plane")
            << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(limit) << true;
        QTest::newRow("plain text past the element bound")
            << (u"<b>"_s + words.repeated(3) + u"</b>"_s).repeated(3000) << true;
        const QString exactly = QStringLiteral("xxxxxxxxx ").repeated(limit / 10).chopped(1) + u'x';
        QTest::newRow("exactly at the limit") << exactly << false;
        QTest::newRow("white space runs") << (u"a"_s + QString(50, u' ')).repeated(limit / 2) << false;
        QTest::newRow("style sheets hold no text")
            << exactly.chopped(1) + u"<style>"_s + QString(3 * limit, u'p') + u"</style>"_s << false;
    }

    // The notice shows at most the limit's characters, ending in the cut mark when cut; the markup stays
    // whole (everything it opens, it closes) and reads back as itself.
    void cutsTheText() {
        QFETCH(QString, html);
        QFETCH(bool, cut);
        const MarkupBound::Reading reading = MarkupBound::read(html);
        const QString shown = reading.bounded ? shownText(reading.markup) : reading.text;
        QVERIFY2(shown.size() <= PanelLimit::NoticeText, qPrintable(QString::number(shown.size())));
        QCOMPARE(shown.endsWith(PanelLimit::CutMark), cut);
        QVERIFY2(reading.text.size() <= PanelLimit::NoticeText, qPrintable(QString::number(reading.text.size())));
        QCOMPARE(reading.text.endsWith(PanelLimit::CutMark), cut);
        if (reading.bounded) {
            const MarkupBound::Reading again = MarkupBound::read(reading.markup);
            QVERIFY(again.bounded);
            QCOMPARE(again.markup, reading.markup);
        }
    }

    void readsBackAsShown_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("ordinary entities")
            << u"Fish &amp; chips &lt;3 &#x41;&#66; & more"_s << u"Fish & chips <3 AB & more"_s;
        // A '&' whose entity the first reading did not see end, ended by what is written after it.
        QTest::newRow("reference before a stray less-than") << u"x&#3\u0000< y"_s << u"x&#3\u0000< y"_s;
        QTest::newRow("reference before a dropped comment") << u"x&#60<!-- -->; y"_s << u"x&#60; y"_s;
        QTest::newRow("name before a dropped end tag") << u"x&amp</b>; y"_s << u"x&amp; y"_s;
        // What Qt's reader takes for no entity.
        QTest::newRow("white space in a reference") << u"a &# 60; b &#60\t; c"_s << u"a &# 60; b &#60 ; c"_s;
        QTest::newRow("reference longer than Qt reads") << u"a &#00000060; b"_s << u"a &#00000060; b"_s;
        // A long word of both, found by the fuzzer: the second reading broke it where the first did not.
        QTest::newRow("long word across a reference")
            << QString::fromUtf8(QByteArray::fromBase64("bD4AdDsmIzMNADz///////9wPmVuZAD/HwAAAAAAPmVuAD5uAD4="))
            << QString();
    }

    // The text the scanner counts is the text Qt shows from the markup it writes, and that markup reads back
    // as itself: written next to each other, pieces the scanner read apart cannot make an entity.
    void readsBackAsShown() {
        QFETCH(QString, html);
        QFETCH(QString, text);
        const MarkupBound::Reading reading = MarkupBound::read(html);
        QVERIFY(reading.bounded);
        if (!text.isNull()) {
            QCOMPARE(reading.text, text);
            QCOMPARE(shownText(reading.markup), text);
        }
        const MarkupBound::Reading again = MarkupBound::read(reading.markup);
        QCOMPARE(again.text, reading.text);
        QCOMPARE(again.markup, reading.markup);
    }

    void longWordsBreak_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("unchanged");
        QTest::newRow("letters") << QString(5000, u'x') << false;
        QTest::newRow("entities") << QStringLiteral("&amp;").repeated(5000) << false;
        QTest::newRow("less-than signs") << QString(5000, u'<') << false;
        QTest::newRow("across inline elements") << (u"<b>"_s + QString(20, u'x') + u"</b>"_s).repeated(200) << false;
        QTest::newRow("ordinary words")
            << u"<p>The service pauses <b>on Sunday</b> night, see https://example.com/status.</p>"_s << true;
    }

    // Qt lays out a word longer than its line at a cost that grows with the square of its length (seconds
    // for a notice of one word): the rewritten markup holds no word that long, and breaks at the notice's
    // width even where only word boundaries may break a line. Ordinary words stay as they are.
    void longWordsBreak() {
        QFETCH(QString, html);
        QFETCH(bool, unchanged);
        const MarkupBound::Reading reading = MarkupBound::read(html);
        QCOMPARE(reading.markup == html, unchanged);
        QTextDocument document;
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        document.setDefaultTextOption(option);
        document.setHtml(reading.markup);
        document.setTextWidth(MarkupBound::ShownWidth);
        QVERIFY2(document.size().width() <= MarkupBound::ShownWidth + 20,
                 qPrintable(QString::number(document.size().width())));
    }

    void markupCannotBlankTheNotice_data() {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("kept"); // in the rewritten markup, when ordinary markup keeps its look
        const QString picture = QStringLiteral("<img src=\"data:image/png;base64,AAAA\" ");
        QTest::newRow("picture 30000 square") << picture + u"width=30000 height=30000><p>needle</p>"_s << QString();
        QTest::newRow("picture 30000 wide") << picture + u"width=\"30000\"><p>needle</p>"_s << QString();
        QTest::newRow("picture 30000 high") << picture + u"width=10 height=30000><p>needle</p>"_s << QString();
        QTest::newRow("picture size in entities") << picture + u"width=3&#48;000 height=3&#48;000>needle"_s << QString();
        QTest::newRow("picture size with a sign") << picture + u"width=\"+30000\" height=\" 3e4\">needle"_s << QString();
        QTest::newRow("style element") << u"<style>p { font-size: 30000px }</style><p>needle</p>"_s << QString();
        QTest::newRow("style element never closed") << u"<p>needle</p><style>p { font-size: 30000px }"_s << QString();
        QTest::newRow("font size in pixels") << u"<p style=\"font-size:30000px\">needle</p>"_s << QString();
        QTest::newRow("font size in points") << u"<span style=\"font-size: 3000pt\">needle</span>"_s << QString();
        QTest::newRow("font size spelt otherwise")
            << u"<div style=\"FONT-SIZE:+30000PX\"><p style=\"font-size:3&#48;000px\">needle</p></div>"_s << QString();
        QTest::newRow("font size repeated") << u"<p style=\"font-size:20px;font-size:30000px\">needle</p>"_s << QString();
        QTest::newRow("font shorthand") << u"<p style=\"font:30000px serif\">needle</p>"_s << QString();
        QTest::newRow("tiny font") << u"<p style=\"font-size:0.1pt\">needle</p>"_s << QString();
        QTest::newRow("font size on the body") << u"<body style=\"font-size:30000px\">needle</body>"_s << QString();
        QTest::newRow("margins") << u"<p style=\"margin-left:30000px;margin-top:30000px\">needle</p>"_s << QString();
        QTest::newRow("negative margin") << u"<p style=\"margin-left:-30000px\">needle</p>"_s << QString();
        QTest::newRow("indents") << u"<p style=\"text-indent:30000px;-qt-block-indent:3000\">needle</p>"_s << QString();
        QTest::newRow("line height") << u"<p style=\"line-height:30000px\">a<br>needle</p>"_s << QString();
        QTest::newRow("letter spacing") << u"<p style=\"letter-spacing:3000px\">needle</p>"_s << QString();
        QTest::newRow("empty paragraph type") << u"<p style=\"-qt-paragraph-type:empty\">needle</p>"_s << QString();
        QTest::newRow("transparent colours")
            << u"<font color=transparent>needle</font><p style=\"color:rgba(0,0,0,0)\">needle</p>"_s
               u"<p style=\"color:#00ffffff\">needle</p>"_s
            << QString();
        QTest::newRow("table spacing")
            << u"<table border=30000 cellpadding=30000 cellspacing=30000><tr><td>needle</td></tr></table>"_s << QString();
        QTest::newRow("table sizes")
            << u"<table width=30000 height=30000><tr><td width=30000 height=30000>needle</td></tr></table>"_s
            << QString();
        QTest::newRow("cell padding") << u"<table><tr><td style=\"padding:30000px\">needle</td></tr></table>"_s << QString();
        QTest::newRow("wide column span")
            << u"<table><tr><td colspan=1000000>a</td></tr><tr><td>needle</td></tr></table>"_s << QString();
        // Ordinary markup keeps its look.
        QTest::newRow("ordinary style")
            << u"<p style=\"color: #c00000; font-weight: bold; font-size: 20px; text-align: center\">needle</p>"_s
            << QStringLiteral("style=\"color:#c00000;font-weight:bold;font-size:20px;text-align:center\"");
        QTest::newRow("ordinary picture") << picture + u"width=\"24\" height=\"24\">needle"_s
                                          << QStringLiteral("width=\"24\" height=\"24\"");
        QTest::newRow("ordinary table")
            << u"<table width=\"100%\" border=\"1\" cellpadding=\"4\"><tr><td colspan=\"2\">needle</td></tr></table>"_s
            << QStringLiteral("<table width=\"100%\" border=\"1\" cellpadding=\"4\"><tr><td colspan=\"2\">");
    }

    // Whatever the markup asks for, read by Qt at the notice's width the text stays within that width, near
    // the top, in a size that can be read and a colour that shows.
    void markupCannotBlankTheNotice() {
        QFETCH(QString, html);
        QFETCH(QString, kept);
        const MarkupBound::Reading reading = MarkupBound::read(html);
        QVERIFY(reading.bounded);
        if (!kept.isEmpty())
            QVERIFY2(reading.markup.contains(kept), qPrintable(reading.markup));
        QTextDocument document;
        document.setHtml(reading.markup);
        document.setTextWidth(MarkupBound::ShownWidth);
        const QSizeF size = document.size();
        QVERIFY2(size.width() <= MarkupBound::ShownWidth + 20 && size.height() < 1500,
                 qPrintable(QStringLiteral("%1 x %2: %3").arg(size.width()).arg(size.height()).arg(reading.markup)));
        int needles = 0;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (!fragment.text().contains(QLatin1String("needle")))
                    continue;
                ++needles;
                const QRectF place = document.documentLayout()->blockBoundingRect(block);
                QVERIFY2(place.left() >= 0 && place.top() < 1000, qPrintable(reading.markup));
                const QFont font = fragment.charFormat().font();
                const qreal pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 4 / 3;
                QVERIFY2(pixels >= 8 && pixels <= 40, qPrintable(QString::number(pixels) + u' ' + reading.markup));
                const QBrush foreground = fragment.charFormat().foreground();
                QVERIFY2(foreground.style() == Qt::NoBrush || foreground.color().alpha() == 255,
                         qPrintable(reading.markup));
            }
        }
        QVERIFY2(needles > 0, qPrintable(reading.markup));
    }
};

QTEST_MAIN(MarkupBoundTest)
#include "tst_markupbound.moc"
