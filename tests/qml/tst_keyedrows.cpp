/*
 * Checks that KeyedRows turns a new array into row operations matched by a key field. Short specs
 * such as "12 11:x b" become row maps in rowsOf, go in through setRows and are read back through
 * EntryRole as the same kind of text, so states compare as plain strings. Persistent indexes and
 * signal spies set up between two setRows calls then show which rows survived and which signals
 * fired.
 */
#include "keyedRows.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTest>

namespace {

// "12 11 b" -> rows with id 12 and 11, then one without an id (named b); "12:x" gives row 12 the subject x.
QVariantList rowsOf(const QString& spec)
{
    QVariantList rows;
    for (const QString& word : spec.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = word.split(u':');
        QVariantMap row{{QStringLiteral("subject"), parts.value(1, QStringLiteral("s"))}};
        // The first character decides, so a word needs at least one before its colon. The id is
        // stored as an int.
        if (parts.first().at(0).isDigit())
            row.insert(QStringLiteral("id"), parts.first().toInt());
        else
            row.insert(QStringLiteral("name"), parts.first());
        rows.append(row);
    }
    return rows;
}

QString labelOf(const QVariant& row)
{
    const QVariantMap map = row.toMap();
    const QString key = map.contains(QStringLiteral("id")) ? map.value(QStringLiteral("id")).toString()
                                                           : map.value(QStringLiteral("name")).toString();
    const QString subject = map.value(QStringLiteral("subject")).toString();
    // Leaves out the default subject that rowsOf fills in, so "12" comes back as "12" and "12:x"
    // as "12:x".
    return subject == u"s" ? key : key + u':' + subject;
}

QString shown(const KeyedRows& model)
{
    QStringList labels;
    for (int i = 0; i < model.rowCount(); ++i)
        labels.append(labelOf(model.index(i).data(KeyedRows::EntryRole)));
    return labels.join(u' ');
}

} // namespace

// Qt Test runs followsTheArray once for each row of its _data function, with a new model each
// time.
class KeyedRowsTest : public QObject {
    Q_OBJECT

private slots:
    // Each change is made of row operations (never a reset); every row that stays keeps its index
    // object, so a view keeps its delegate and the focus on it.
    void followsTheArray_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("kept"); // rows whose index objects must survive, by label before

        QTest::newRow("filled") << "" << "12 11 10" << QStringList{};
        QTest::newRow("same rows") << "12 11 10" << "12 11 10" << QStringList{"12", "11", "10"};
        QTest::newRow("new row in front") << "12 11 10" << "13 12 11 10" << QStringList{"12", "11", "10"};
        QTest::newRow("filter switched") << "12 11 10" << "9" << QStringList{};
        QTest::newRow("one row gone") << "12 11 10" << "12 10" << QStringList{"12", "10"};
        QTest::newRow("reordered") << "12 11 10" << "10 12 11" << QStringList{"12", "11", "10"};
        QTest::newRow("reversed") << "1 2 3 4" << "4 3 2 1" << QStringList{"1", "2", "3", "4"};
        QTest::newRow("content changed") << "12 11" << "12:new 11" << QStringList{"12", "11"};
        // Everything at once: 4 and 2 go, 6 and 7 come, 3 moves ahead of 5, and 5 gets a new
        // subject. The kept labels stand in the order of the old array, hence 5, 3, 1.
        QTest::newRow("mixed") << "5 4 3 2 1" << "6 3 5:x 1 7" << QStringList{"5", "3", "1"};
        QTest::newRow("emptied") << "12 11" << "" << QStringList{};
        QTest::newRow("without keys, by position") << "a b c" << "a b" << QStringList{"a", "b"};
        // Both old rows with key 1 must survive, each matched once; the third 1 is a new row.
        QTest::newRow("repeated keys") << "1 1 2" << "2 1 1 1" << QStringList{"1", "1", "2"};
    }

    void followsTheArray()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QStringList, kept);

        KeyedRows model;
        model.setKeyField(QStringLiteral("id"));
        // Attached before the first fill, so that the model's signals are checked for consistency
        // then too.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRows(rowsOf(before));
        QCOMPARE(shown(model), before);

        // Persistent indexes follow their rows through moves and turn invalid when a row is
        // removed; plain ones would not be updated.
        QList<QPersistentModelIndex> indexes;
        QStringList labels;
        for (int i = 0; i < model.rowCount(); ++i) {
            indexes.append(model.index(i));
            labels.append(labelOf(model.index(i).data(KeyedRows::EntryRole)));
        }
        // The spies start after the first fill, so they count the second setRows alone.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &KeyedRows::rowsChanged);

        model.setRows(rowsOf(after));

        QCOMPARE(shown(model), after);
        QCOMPARE(model.rows(), rowsOf(after));
        QCOMPARE(resets.count(), 0);
        // One signal per call, even in the "same rows" case.
        QCOMPARE(changed.count(), 1);
        QStringList survived;
        for (int i = 0; i < indexes.size(); ++i) {
            if (!indexes.at(i).isValid())
                continue;
            survived.append(labels.at(i));
            // A surviving row holds the same key it held before.
            QCOMPARE(labelOf(indexes.at(i).data(KeyedRows::EntryRole)).section(u':', 0, 0),
                     labels.at(i).section(u':', 0, 0));
        }
        QCOMPARE(survived, kept);
    }

    // An unchanged array touches no row: delegates are not rebuilt on every refresh.
    void unchangedArrayTouchesNothing()
    {
        KeyedRows model;
        model.setKeyField(QStringLiteral("id"));
        model.setRows(rowsOf("12 11 10"));
        QSignalSpy data(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        // The list is built anew, so the model has to find it equal by content.
        model.setRows(rowsOf("12 11 10"));
        QCOMPARE(data.count() + inserted.count() + removed.count() + moved.count(), 0);
    }
};

QTEST_GUILESS_MAIN(KeyedRowsTest)
#include "tst_keyedrows.moc"
