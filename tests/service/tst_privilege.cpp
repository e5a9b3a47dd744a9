// The system's elevation on this machine: what is missing is found before anything is started, all of it
// at once, with the command that adds it.
#include "privilege.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// Runs a real elevation request with PATH narrowed to a temporary folder, with or without a stub
// pkexec, and compares the failure and remedy that Privilege then reports with the row's values.
class TestPrivilege : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void missingPiecesAreNamedTogether_data() {
        QTest::addColumn<bool>("pkexecOnPath");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("remedy");
        const QString install =
            QStringLiteral("sudo cmake --install ") + qEnvironmentVariable("TERVO_BUILD_DIR");
        QTest::newRow("helper only") << true << int(ElevationFailure::HelperMissing) << install;
        // The && makes the second install run only once the first has succeeded.
        QTest::newRow("helper and pkexec") << false << int(ElevationFailure::HelperAndPkexecMissing)
                                           << QStringLiteral("sudo apt-get install pkexec && ") + install;
    }
    void missingPiecesAreNamedTogether() {
        QFETCH(bool, pkexecOnPath);
        // This path is fixed at compile time, so the test cannot point it elsewhere; an installed
        // helper would rule out both expected failures.
        if (QFileInfo(QStringLiteral(TERVO_TUN_HELPER_PATH)).exists())
            QSKIP("the helper is installed on this machine");
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        if (pkexecOnPath) {
            // Never run: the missing helper is found first.
            QFile pkexec(bin.filePath(QStringLiteral("pkexec")));
            QVERIFY(pkexec.open(QIODevice::WriteOnly));
            pkexec.write("#!/bin/sh\nexit 99\n");
            pkexec.close();
            QVERIFY(pkexec.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const QByteArray path = qgetenv("PATH");
        // Replaced, not extended, so that a pkexec installed on the machine stays out of reach.
        qputenv("PATH", bin.path().toLocal8Bit());
        const bool granted = Privilege::requestElevation(QStringLiteral("test"));
        // Put back before the first check: a failing QVERIFY returns at once and would leave PATH
        // naming a deleted folder.
        qputenv("PATH", path);
        QVERIFY(!granted);
        QTEST(int(Privilege::lastElevationFailure()), "failure");
        QTEST(Privilege::elevationRemedy(), "remedy");
        QVERIFY(!Privilege::hasElevatedPrivileges());
    }
};

QTEST_GUILESS_MAIN(TestPrivilege)
#include "tst_privilege.moc"
