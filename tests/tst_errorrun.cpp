#include "platform/ErrorRun.h"

#include <QtTest>

using Burst = QPair<int, qint64>; // how many errors, at which millisecond
using Bursts = QList<Burst>;

class TestErrorRun : public QObject
{
    Q_OBJECT

private slots:
    void endsOnlyInARapidRun_data();
    void endsOnlyInARapidRun();
};

// Each row: errors as (how many, at which millisecond), and whether the last
// one ends the run (the device is then taken for gone).
void TestErrorRun::endsOnlyInARapidRun_data()
{
    QTest::addColumn<Bursts>("errors");
    QTest::addColumn<bool>("gone");
    QTest::newRow("49 at once: still there") << Bursts{{49, 0}} << false;
    QTest::newRow("50 at once: gone") << Bursts{{50, 0}} << true;
    QTest::newRow("50 within the second: gone") << Bursts{{25, 0}, {25, 999}} << true;
    QTest::newRow("50 over more than a second: still there") << Bursts{{25, 0}, {25, 1001}} << false;
    QTest::newRow("a new run after a quiet second") << Bursts{{49, 0}, {49, 1500}} << false;
    QTest::newRow("the new run can end too") << Bursts{{49, 0}, {50, 1500}} << true;
}

void TestErrorRun::endsOnlyInARapidRun()
{
    QFETCH(Bursts, errors);
    QFETCH(bool, gone);
    ErrorRun run;
    bool ended = false;
    int total = 0;
    for (const auto &[count, atMs] : errors) {
        for (int i = 0; i < count; ++i) {
            QVERIFY2(!ended, qPrintable(QStringLiteral("the run ended early, at error %1").arg(total)));
            ended = run.count(atMs);
            ++total;
        }
    }
    QCOMPARE(ended, gone);
}

QTEST_GUILESS_MAIN(TestErrorRun)
#include "tst_errorrun.moc"
