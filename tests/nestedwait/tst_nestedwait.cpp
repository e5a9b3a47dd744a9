#include "fakepanel.h"
#include "nestedWait.h"
#include "networkHandler.h"
#include "sanitizer.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>

// What happened, in order: changes applied ("a", "b" ...) and the points the caller passed ("returned").
class Journal {
public:
    QStringList entries;
    std::function<void()> change(const QString& name) {
        return [this, name] { entries.append(name); };
    }
    void note(const QString& what) { entries.append(what); }
};

class NestedWaitTest : public QObject {
    Q_OBJECT

    FakePanel panel;

    // One wait of the kind named, as a synchronous call runs it; `during` runs from its event loop.
    void wait(const QString& kind, const std::function<void()>& during) {
        QTimer::singleShot(0, this, during);
        if (kind == QLatin1String("request")) {
            QVERIFY(NetworkHandler::getDirectInstance()->request().url(panel.url("/slow")).get().isObject());
        } else {
            const NestedWait::Scope scope;
            QEventLoop loop;
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }

private slots:
    void initTestCase() {
        QVERIFY(panel.listen());
        panel.setReply("GET", "/slow", FakePanelReply::success().withDelay(200));
    }

    void appliedAtOnceWithoutWait() {
        Journal journal;
        QVERIFY(!NestedWait::isOpen());
        NestedWait::apply(this, journal.change("a"));
        QCOMPARE(journal.entries, QStringList{"a"});
    }

    void waits_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("request") << QStringLiteral("request");
        QTest::newRow("scope") << QStringLiteral("scope");
    }

    // Changes that arrive while the wait is open come after it has returned and its caller has unwound,
    // in the order they came, each once.
    void waits() {
        QFETCH(QString, kind);
        Journal journal;
        bool openDuring = false;
        wait(kind, [&] {
            openDuring = NestedWait::isOpen();
            NestedWait::apply(this, journal.change("a"));
            NestedWait::apply(this, journal.change("b"));
        });
        journal.note("returned");
        QVERIFY(openDuring);
        QVERIFY(!NestedWait::isOpen());
        QTRY_COMPARE_WITH_TIMEOUT(journal.entries, (QStringList{"returned", "a", "b"}), waitMs(10000));
        QCoreApplication::processEvents();
        QCOMPARE(journal.entries, (QStringList{"returned", "a", "b"}));
    }

    // A wait inside a wait: nothing until the outer one has returned. A change that comes once the waits
    // are over but before the deferred ones ran queues behind them.
    void nestedWaits() {
        Journal journal;
        wait(QStringLiteral("scope"), [&] {
            NestedWait::apply(this, journal.change("a"));
            wait(QStringLiteral("request"), [&] { NestedWait::apply(this, journal.change("b")); });
            journal.note("inner returned");
            NestedWait::apply(this, journal.change("c"));
        });
        journal.note("outer returned");
        NestedWait::apply(this, journal.change("d"));
        QCOMPARE(journal.entries, (QStringList{"inner returned", "outer returned"}));
        QTRY_COMPARE_WITH_TIMEOUT(journal.entries,
                                  (QStringList{"inner returned", "outer returned", "a", "b", "c", "d"}),
                                  waitMs(10000));
    }

    // The caller went on to another synchronous call before the deferred changes had their turn: they
    // wait for that one too.
    void secondWaitOfTheSameHandler() {
        Journal journal;
        wait(QStringLiteral("scope"), [&] { NestedWait::apply(this, journal.change("a")); });
        wait(QStringLiteral("request"), [&] { journal.note("second wait"); });
        journal.note("returned");
        QTRY_COMPARE_WITH_TIMEOUT(journal.entries, (QStringList{"second wait", "returned", "a"}),
                                  waitMs(10000));
    }

    // What a deferred change sets off belongs to it and runs with it; a change whose receiver went
    // meanwhile is dropped.
    void followersAndGoneReceivers() {
        Journal journal;
        auto* gone = new QObject;
        wait(QStringLiteral("scope"), [&] {
            NestedWait::apply(this, [&] {
                journal.note("a");
                NestedWait::apply(this, journal.change("a follows"));
            });
            NestedWait::apply(gone, journal.change("dropped"));
            NestedWait::apply(this, journal.change("b"));
        });
        delete gone;
        QTRY_COMPARE_WITH_TIMEOUT(journal.entries, (QStringList{"a", "a follows", "b"}), waitMs(10000));
        QCoreApplication::processEvents();
        QCOMPARE(journal.entries, (QStringList{"a", "a follows", "b"}));
    }
};

QTEST_MAIN(NestedWaitTest)
#include "tst_nestedwait.moc"
