// The summary's figures of a long run: exact to the microsecond against the
// whole run kept and sorted, and held in memory that does not grow with the
// run's length.
#include "adapter/Spread.h"

#include <QtTest>

#include <algorithm>
#include <random>
#include <vector>

class TestSpread : public QObject
{
    Q_OBJECT

private slots:
    void figuresAsTheSortedRun_data();
    void figuresAsTheSortedRun();
    void memoryDoesNotGrowWithTheRun();
};

void TestSpread::figuresAsTheSortedRun_data()
{
    QTest::addColumn<QList<double>>("times");
    QTest::newRow("one") << QList<double>{25.2};
    QTest::newRow("odd count") << QList<double>{30.0, 25.1, 26.7};
    QTest::newRow("even count: the upper middle") << QList<double>{4.0, 1.0, 3.0, 2.0};
    QTest::newRow("repeated values") << QList<double>{25.001, 25.001, 25.001, 40.0, 0.5};
    QTest::newRow("below a microsecond apart, rounded alike") << QList<double>{1.0000001, 1.0000002, 0.9999999};
}

void TestSpread::figuresAsTheSortedRun()
{
    QFETCH(QList<double>, times);
    Quarvzt::Spread s;
    for (double t : times)
        s.add(t);
    std::vector<double> sorted(times.cbegin(), times.cend());
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(s.count(), qint64(sorted.size()));
    QCOMPARE(s.min(), std::round(sorted.front() * 1000) / 1000);
    QCOMPARE(s.max(), std::round(sorted.back() * 1000) / 1000);
    QCOMPARE(s.median(), std::round(sorted[sorted.size() / 2] * 1000) / 1000);
}

void TestSpread::memoryDoesNotGrowWithTheRun()
{
    // A day of Auto Repeat at 25 ms, its periods within a millisecond.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(25.0, 26.0);
    Quarvzt::Spread s;
    std::vector<double> all;
    for (int i = 0; i < 3'456'000; ++i) {
        const double t = std::round(jitter(random) * 1000) / 1000;
        s.add(t);
        all.push_back(t);
    }
    QVERIFY2(s.distinct() <= 1001, qPrintable(QString::number(s.distinct())));
    std::nth_element(all.begin(), all.begin() + qsizetype(all.size() / 2), all.end());
    QCOMPARE(s.median(), all[all.size() / 2]);
}

QTEST_GUILESS_MAIN(TestSpread)
#include "tst_spread.moc"
