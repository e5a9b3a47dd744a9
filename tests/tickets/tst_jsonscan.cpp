// The one-pass JSON reader of large replies: it takes for a document what QJsonDocument takes, and reads
// the texts it keeps as QJsonDocument does, only as far as their cut.
#include "jsonScan.h"
#include "panelLimits.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// The one element of `array`, a document that must outlive it.
JsonScan::Span onlyElement(const QByteArray& array) {
    // Stays a default span when the text is no document or the array is empty.
    JsonScan::Span found;
    // The visitor returns false to stop after the first element.
    JsonScan::elements(JsonScan::document(array).value_or(JsonScan::Span{}), [&](JsonScan::Span value) {
        found = value;
        return false;
    });
    return found;
}

} // namespace

// The document and text tests take their expected results from QJsonDocument while they run, so
// they follow the Qt in use. The tests for cuts and visits spell theirs out, since Qt has no
// counterpart to compare with.
class JsonScanTest : public QObject {
    Q_OBJECT

private slots:
    void documentsAsQtReadsThem_data() {
        QTest::addColumn<QByteArray>("text");
        // The rows carry no verdict of their own, so the grouping is only for the reader. The
        // literal split before "b" keeps the hex escape from taking the letter in as another
        // digit.
        const QList<QByteArray> texts{
            "{}", " [ ] \n", "\xef\xbb\xbf{\"a\":[1,{\"b\":null}]}", "{\"a\":1,\"a\":true}", "[-0,1.5e3,1E+5,1.,.5,-.5]",
            "[\"\\x\"]", "[\"a\x01" "b\"]", "[\"\xc3\xa9\"]", "[\"\\ud83d\"]",
            // Not documents:
            "", "  ", "\"text\"", "1", "{", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{\"a\":}", "{1:2}", "[,1]", "[1 2]",
            "[1] x", "{}{}", "[01]", "[-]", "[-.]", "[.]", "[1e]", "[1e+]", "[+1]", "[tru]", "[true false]", "[nul]",
            "[\"\\u12\"]", "[\"\\u12G4\"]", "[\"unterminated]", "[\"a\\\"]", "[\"\xff\"]", "[\"\xed\xa0\x80\"]",
            "[\"\xc0\x80\"]", "{\"a\":1}}", "[[1]", "[1e999]", "[-1E400]", "[1e-999]",
            "[123456789012345678901234567890]", "[\"\xf4\x90\x80\x80\"]", "{\"\xff\":1}", "[\"\\\xc3\xa9\"]",
            "[\"\\\xa9\"]"};
        // Percent-encoding turns control bytes and broken UTF-8 into readable row names.
        for (const QByteArray& text : texts)
            QTest::newRow(text.toPercentEncoding("[]{}\",:.+- ").left(40).constData()) << text;
        // These two sit on either side of the nesting limit of Qt's parser, 1024.
        QTest::newRow("nested 1024 deep") << QByteArray(1024, '[') + QByteArray(1024, ']');
        QTest::newRow("nested 1025 deep") << QByteArray(1025, '[') + QByteArray(1025, ']');
        // A reader that recursed without a limit would run out of stack here.
        QTest::newRow("nested a million deep, unclosed") << QByteArray(1000000, '[');
    }

    void documentsAsQtReadsThem() {
        QFETCH(QByteArray, text);
        // Compares acceptance alone; fromJson() gives a null document on a parse error.
        QCOMPARE(JsonScan::document(text).has_value(), !QJsonDocument::fromJson(text).isNull());
    }

    void textsAsQtReadsThem_data() {
        QTest::addColumn<QByteArray>("string");
        QTest::newRow("plain") << QByteArray("\"plain\"");
        QTest::newRow("escapes") << QByteArray("\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\x\"");
        // The last two escapes are a surrogate pair and make one character.
        QTest::newRow("unicode escapes") << QByteArray("\"\\u00e9\\u4e2d\\ud83d\\ude00\"");
        QTest::newRow("UTF-8") << QByteArray("\"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80\"");
        QTest::newRow("a byte past ASCII escaped") << QByteArray("\"\\\xa9\"");
        QTest::newRow("empty") << QByteArray("\"\"");
    }

    void textsAsQtReadsThem() {
        QFETCH(QByteArray, string);
        // Wrapped in an array because a bare string is not taken as a document. The text needs a
        // name, as the span refers to its bytes.
        const QByteArray text = '[' + string + ']';
        const QString expected = QJsonDocument::fromJson(text).array().at(0).toString();
        const JsonScan::Span value = onlyElement(text);
        // The limit is far above the length of the rows, so nothing is cut here.
        QCOMPARE(JsonScan::text(value, 1000), expected);
        QCOMPARE(JsonScan::utf8(value), expected.toUtf8());
    }

    // Cut to the limit, the last character the cut mark, never half a character.
    void textsCut_data() {
        QTest::addColumn<QByteArray>("string");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("at the limit") << QByteArray("\"abc\"") << 3 << QStringLiteral("abc");
        QTest::newRow("past it") << QByteArray("\"abcd\"") << 3 << QStringLiteral("ab\u2026");
        QTest::newRow("two-byte characters") << QByteArray("\"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\"") << 3
                                             << QStringLiteral("\u00e9\u00e9\u2026");
        // Lengths count UTF-16 units: three pairs are 6, over the limit of 4. The mark takes one,
        // and the 3 left hold one whole pair; half of the next is dropped, so the result has 3
        // units.
        QTest::newRow("surrogate pairs") << QByteArray("\"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\"") << 4
                                         << QStringLiteral("\U0001F600\u2026");
        // Escapes count as what they decode to: four characters here, not eight.
        QTest::newRow("escapes at the cut") << QByteArray("\"\\n\\n\\n\\n\"") << 3 << QStringLiteral("\n\n\u2026");
        QTest::newRow("not a string") << QByteArray("12") << 3 << QString();
    }

    void textsCut() {
        QFETCH(QByteArray, string);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        const QByteArray text = '[' + string + ']';
        QCOMPARE(JsonScan::text(onlyElement(text), limit), expected);
    }

    // Members in order, keys decoded, until the visit stops; values as spans, scalars read as Qt reads them.
    void membersAndElements() {
        const QByteArray text = "{\"\\u0069d\" : 17 , \"list\":[1, \"two\", {\"three\":[3]}, [4]], \"late\":\"17\", \"never\":0}";
        QStringList keys;
        QList<QJsonValue> scalars;
        QByteArrayList elements;
        JsonScan::members(*JsonScan::document(text), [&](const QByteArray& key, JsonScan::Span value) {
            keys.append(QString::fromUtf8(key));
            scalars.append(JsonScan::scalar(value));
            // Called for each value, also the number and the string, which must add no elements.
            JsonScan::elements(value, [&](JsonScan::Span element) {
                elements.append(element.bytes.toByteArray());
                return true;
            });
            // Stopping at "late" comes after it was recorded, so it is in the result and "never"
            // is not.
            return key != "late";
        });
        QCOMPARE(keys, (QStringList{"id", "list", "late"}));
        // A list is no scalar and reads as Undefined; 17 and "17" keep their types.
        QCOMPARE(scalars, (QList<QJsonValue>{17, QJsonValue(QJsonValue::Undefined), QStringLiteral("17")}));
        // The visit goes one level deep: nested values come as their raw text.
        QCOMPARE(elements, (QByteArrayList{"1", "\"two\"", "{\"three\":[3]}", "[4]"}));
    }
};

QTEST_GUILESS_MAIN(JsonScanTest)
#include "tst_jsonscan.moc"
