/*
 * Drives a WatchDog through setInterval, start, update and stop, and watches its expired signal
 * with a QSignalSpy, where each call to update stands for one tick. The rows pin how an interval
 * in milliseconds becomes a tick limit, that expiry fires once and leaves the dog inactive, that
 * an inactive dog never fires, and that start and setInterval act on a count already running.
 */
#include "link/WatchDog.h"

#include <QSignalSpy>
#include <QtTest>

class TestLinkWatchDog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void intervalToTicks_data();
    void intervalToTicks();
    void inactiveNeverExpires();
    void startRestartsTheCount();
    void newLimitAppliesToTheRunningCount();
};

void TestLinkWatchDog::intervalToTicks_data()
{
    QTest::addColumn<unsigned int>("ms");
    QTest::addColumn<uint32_t>("limit");
    QTest::addColumn<int>("expiresOnTick");

    // A limit of 0 still needs one update to expire, so 0 to 49 ms all fire on the first tick.
    QTest::newRow("0 ms: first tick") << 0u << 0u << 1;
    QTest::newRow("40 ms: first tick") << 40u << 0u << 1;
    QTest::newRow("49 ms: first tick") << 49u << 0u << 1;
    // 50 ms expects a limit of 2 rather than 50 / 50 = 1; from 100 ms on the limit is ms / 50,
    // e.g. 150 gives 3 and 10000 gives 200.
    QTest::newRow("50 ms: two ticks, not one") << 50u << 2u << 2;
    QTest::newRow("99 ms: two ticks") << 99u << 2u << 2;
    QTest::newRow("100 ms: two ticks") << 100u << 2u << 2;
    QTest::newRow("150 ms") << 150u << 3u << 3;
    QTest::newRow("10000 ms") << 10000u << 200u << 200;
}

void TestLinkWatchDog::intervalToTicks()
{
    QFETCH(unsigned int, ms);
    QFETCH(uint32_t, limit);
    QFETCH(int, expiresOnTick);

    WatchDog dog;
    dog.setInterval(ms);
    QCOMPARE(dog.limit(), limit);

    QSignalSpy expired(&dog, &WatchDog::expired);
    dog.start();
    for (int tick = 1; tick < expiresOnTick; ++tick) {
        dog.update();
        QVERIFY2(expired.isEmpty(), qPrintable(QStringLiteral("expired on tick %1").arg(tick)));
        QVERIFY(dog.isActive());
    }
    dog.update();
    QCOMPARE(expired.count(), 1);
    QVERIFY(!dog.isActive());

    // Expiry stops it: no second report.
    dog.update();
    dog.update();
    QCOMPARE(expired.count(), 1);
}

void TestLinkWatchDog::inactiveNeverExpires()
{
    WatchDog dog; // limit all ones, inactive
    QSignalSpy expired(&dog, &WatchDog::expired);
    dog.setInterval(0);
    for (int i = 0; i < 5; ++i)
        dog.update();
    QCOMPARE(expired.count(), 0);

    dog.start();
    dog.stop(7);
    QVERIFY(!dog.isActive());
    QCOMPARE(dog.lastStopReason(), uint8_t(7));
    dog.update();
    QCOMPARE(expired.count(), 0);
}

void TestLinkWatchDog::startRestartsTheCount()
{
    WatchDog dog;
    dog.setInterval(100);
    QSignalSpy expired(&dog, &WatchDog::expired);
    dog.start();
    dog.update();
    dog.start(); // a new message: a fresh limit
    dog.update();
    QCOMPARE(expired.count(), 0);
    dog.update();
    QCOMPARE(expired.count(), 1);
}

void TestLinkWatchDog::newLimitAppliesToTheRunningCount()
{
    WatchDog dog;
    dog.setInterval(10000);
    QSignalSpy expired(&dog, &WatchDog::expired);
    dog.start();
    dog.update();
    dog.update();
    QCOMPARE(expired.count(), 0);
    // The count already stood at 2 under the old limit of 200; the new limit of 2 is met, so the
    // very next update fires.
    dog.setInterval(100); // 2 ticks, already reached
    dog.update();
    QCOMPARE(expired.count(), 1);
}

QTEST_GUILESS_MAIN(TestLinkWatchDog)
#include "tst_link_watchdog.moc"
