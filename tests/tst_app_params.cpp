/*
 * Drives the real coordinator against the virtual controller on the ESC settings page and checks
 * settings writes, an address change and the service reads. It checks them both by what the
 * workers signal and by what the controller model ends up holding. ExchangeRig wraps an
 * AppFixture, keeps references to its workers and attaches signal spies to them. start() connects
 * and waits until the device and its settings are read, and tick() advances one coordinator tick,
 * after which settle() waits for the serial bytes to finish. Each test builds its own rig, so no
 * state carries from one test to the next.
 */
#include "AppFixture.h"
#include "TestSupport.h"
#include "VirtualControllerPty.h"
#include "app/AppBase.h"
#include "device/Device.h"
#include "device/MetaTypes.h"
#include "device/PingHelper.h"
#include "link/ComHelper.h"
#include "params/ParamsHelper.h"

#include <QtTest>

namespace {

// The real coordinator against the virtual controller, with the ESC settings
// page open, and spies on what its workers say. Time moves only by tick().
struct ExchangeRig
{
    // Declared first because members initialise in declaration order: the fixture must exist
    // before the references bound to its workers and before the spies that watch those workers.
    AppFixture fixture;
    ComHelper &com{fixture.com()};
    PingHelper &ping{fixture.ping()};
    ParamsHelper &params{fixture.params()};
    Device &device{fixture.device()};
    VirtualControllerPty &sim{fixture.controller()};

    // Held by reference because the spy belongs to the fixture, so its count covers every answer
    // since the fixture was built.
    QSignalSpy &answers{fixture.answers()};
    // Watchdog overflows are counted next to the answers, because settle() treats a timeout as the
    // end of a request just as an answer is.
    QSignalSpy overflows{&com, &ComHelper::watchDogOverflowObj};
    // The three request spies together count every request handed to the link, and settle()
    // compares their sum with what came back.
    QSignalSpy pingRequests{&ping, &PingHelper::com_sendAdbMessageObj};
    QSignalSpy paramsRequests{&params, &ParamsHelper::com_sendAdbMessageObj};
    QSignalSpy deviceRequests{&device, &Device::sendAdbMessageObj};
    // A device_deleteDevice from the ping worker means the controller was given up as lost; the
    // tests expect none.
    QSignalSpy lost{&ping, &PingHelper::device_deleteDevice};
    QSignalSpy marks{&params, &ParamsHelper::updateCheckBox};
    QSignalSpy pwmStored{&params, &ParamsHelper::device_setPwmInParams};
    QSignalSpy motionStored{&params, &ParamsHelper::device_setMotionParams};
    QSignalSpy pwmShown{&device, &Device::ui_fillPwmInParams};
    QSignalSpy motionShown{&device, &Device::ui_fillMotionParams};
    QSignalSpy errorsRead{&params, &ParamsHelper::fillErrors};
    QSignalSpy dataRead{&params, &ParamsHelper::fillData};
    QSignalSpy resistancesRead{&params, &ParamsHelper::fillResistances};
    QSignalSpy texts{&params, &ParamsHelper::sendTextForMsgBox};

    // Returns false at the first step that fails so that the caller's QVERIFY stops early: no
    // link, the page not switched, or the reads not done within tickUntil's default 80 ticks.
    bool start()
    {
        if (!fixture.connectController())
            return false;
        fixture.app().changeProcess(1); // the ESC settings page is shown
        if (fixture.app().process() != AppBase::PROC_ESC_SETTINGS)
            return false;
        // Found, and its settings read.
        return tickUntil([this] {
            return device.state() == DEVICE_CONNECTED && device.pendingItems() == 0 &&
                   params.state() == ParamsHelper::SET_IDLE;
        });
    }

    // Includes requests still waiting in the link's queue; settle() subtracts those, since they
    // have not been written yet.
    int requestsIssued() const
    {
        return pingRequests.count() + paramsRequests.count() + deviceRequests.count();
    }

    // Lets the bytes flow until every request written has its answer or timeout.
    bool settle()
    {
        // The explicit processEvents lets signals from the link land before each check. Example: 5
        // requests issued, 1 still queued, 3 answered and 1 overflowed gives 3 + 1 == 5 - 1, so
        // the wait ends. A wait longer than 10 s makes tick() fail.
        return QTest::qWaitFor(
            [this] {
                QCoreApplication::processEvents();
                return answers.count() + overflows.count() ==
                       requestsIssued() - com.queuedMessages();
            },
            10000);
    }

    // One coordinator tick on the ESC settings page.
    bool tick() { return fixture.tick() && settle(); }

    // Hands tick() to the shared helper as the step, so the predicate is only checked once the
    // line has gone quiet.
    template <typename Pred> bool tickUntil(Pred pred, int maxTicks = 80)
    {
        return TestSupport::tickUntil(
            pred, [this] { return tick(); }, maxTicks);
    }

    int statusAnswers() const
    {
        int n = 0;
        // The bool comparison adds one for each answer whose message, recorded as the spy's second
        // argument, carries MSG_STATUS.
        for (const QList<QVariant> &a : answers)
            n += qvariant_cast<ADB_Protocol::ADB_MSG>(a.at(1)).msgId == ADB_Protocol::MSG_STATUS;
        return n;
    }

    QList<uint8_t> paramsIds() const
    {
        QList<uint8_t> ids;
        // The first argument of each request from the settings worker is its message id, collected
        // in the order the requests were sent.
        for (const QList<QVariant> &r : paramsRequests)
            ids << r.at(0).value<uint8_t>();
        return ids;
    }
};

// Check-box states for the two settings words, pwm input first and motion second, built as plain
// ints so the list compares with what the updateCheckBox spy records.
QList<QVariant> markPair(Qt::CheckState pwmIn, Qt::CheckState motion)
{
    return {int(pwmIn), int(motion)};
}

} // namespace

class TestAppParams : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Registers the project's metatypes so the spies can record, and qvariant_cast can read back,
    // the record types their signals carry.
    void initTestCase() { registerZrkMetaTypes(); }
    void deadZoneWrite_data();
    void deadZoneWrite();
    void addressChangeKeepsTheLink();
    void serviceReads();
};

void TestAppParams::deadZoneWrite_data()
{
    QTest::addColumn<int>("deadZone");
    QTest::addColumn<bool>("accepted");
    // At 12 % the controller accepts and stores the value; at 25 % it refuses and keeps its old
    // value.
    QTest::newRow("12 % stored") << 12 << true;
    QTest::newRow("25 % refused") << 25 << false;
}

void TestAppParams::deadZoneWrite()
{
    QFETCH(int, deadZone);
    QFETCH(bool, accepted);

    ExchangeRig rig;
    QVERIFY(rig.start());
    // Taken before the write so the refused row can show that neither the controller nor the
    // device model moved.
    const uint8_t before = uint8_t(rig.device.pwmInParams().deadZone);
    // Cleared so that the wait at the end sees only the page fill from the read issued there.
    rig.pwmShown.clear();

    // Only the fourth argument, the dead zone under test, varies between rows; the rest are fixed.
    rig.params.setPwmInParams(1000, 1500, 2000, uint16_t(deadZone), false, true, true, true, 10000,
                              1.0);
    QVERIFY(rig.tickUntil([&] { return !rig.params.isRunning(); }));
    // The write, then at most a read-back: the controller's 'G' comes once it has
    // stored the record in its own real time, which stepped ticks may outrun; the
    // exchange then confirms the word by reading it back.
    const QList<uint8_t> ids = rig.paramsIds();
    QVERIFY(!ids.isEmpty());
    QCOMPARE(ids.first(), uint8_t(0x47));
    QVERIFY(ids.size() <= 2);
    if (ids.size() == 2)
        QCOMPARE(ids.last(), uint8_t(0x46));
    QCOMPARE(rig.lost.count(), 0);

    uint8_t atPeer = 0;
    rig.sim.withModel([&](VirtualController &m) { atPeer = uint8_t(m.pwmInParams().deadZone); });
    if (!accepted) {
        // Only refused rows expect the message box. The checks after it prove nothing was stored:
        // no store signal, no mark, and the model unchanged.
        rig.fixture.expectMessageBox(QStringLiteral("The device refused the settings"));
        QCOMPARE(atPeer, before);
        QCOMPARE(rig.pwmStored.count(), 0);
        QCOMPARE(rig.marks.count(), 0);
        QCOMPARE(uint8_t(rig.device.pwmInParams().deadZone), before);
        return;
    }

    // The 'G' of a later status poll checks the mark and hands the word on.
    QCOMPARE(atPeer, uint8_t(deadZone));
    QCOMPARE(rig.pwmStored.count(), 1);
    // After a pwm-input write, only the pwm-input mark is fully checked; the motion mark stays
    // partly checked.
    QCOMPARE(rig.marks.last(), markPair(Qt::Checked, Qt::PartiallyChecked));
    // QTRY_COMPARE keeps spinning the event loop until the word has reached the device model,
    // which may come after the store signal.
    QTRY_COMPARE(int(rig.device.pwmInParams().deadZone), deadZone);

    // Read back from the controller, the page is filled with the new value.
    rig.device.getDeviceData(Device::DATA_PWM_IN);
    QVERIFY(rig.tickUntil([&] { return rig.pwmShown.count() > 0; }));
    QCOMPARE(int(rig.pwmShown.last().at(0).value<SET_PWM_IN_PARAMS>().deadZone), deadZone);
}

void TestAppParams::addressChangeKeepsTheLink()
{
    ExchangeRig rig;
    QVERIFY(rig.start());
    // The controller starts at address 1, and the motion write below moves it to 3.
    QCOMPARE(rig.device.deviceAddress(), uint8_t(1));

    rig.params.setMotionParams(4, 2, true, false, 3, false, 1000, 0.5f, 0.06f);
    QVERIFY(rig.tickUntil([&] { return rig.motionStored.count() > 0; }));
    // The stored confirmation comes in a poll sent to the new address.
    QVERIFY(rig.tickUntil([&] { return rig.device.deviceAddress() == 3; }));
    // The link's address must follow the device's; otherwise later polls would still go to address
    // 1.
    QCOMPARE(rig.com.adbAddress(), uint8_t(3));
    QCOMPARE(rig.marks.last(), markPair(Qt::PartiallyChecked, Qt::Checked));

    SET_MOTION_PARAMS atPeer{};
    rig.sim.withModel([&](VirtualController &m) { atPeer = m.motionParams(); });
    QCOMPARE(int(atPeer.deviceAddress), 3);
    QCOMPARE(int(atPeer.acceleration), 30);
    QCOMPARE(int(atPeer.brakeIntense), 90);
    QCOMPARE(int(atPeer.timeToLeave), 20);
    QCOMPARE(int(atPeer.Kp), 512);

    // Status polls at the new address are answered.
    const int polls = rig.statusAnswers();
    for (int i = 0; i < 12; ++i)
        QVERIFY(rig.tick());
    // Twelve ticks must bring exactly three more status answers, with no lost device and no
    // timeout, so polling at the new address goes on as before.
    QCOMPARE(rig.statusAnswers(), polls + 3);
    QCOMPARE(rig.lost.count(), 0);
    QCOMPARE(rig.overflows.count(), 0);
}

void TestAppParams::serviceReads()
{
    ExchangeRig rig;
    QVERIFY(rig.start());

    // All three reads are queued at once, and the wait demands exactly one result of each kind.
    rig.params.readResistance();
    rig.params.readDataLog();
    rig.params.readErrorLog();
    QVERIFY(rig.tickUntil([&] {
        return rig.resistancesRead.count() == 1 && rig.dataRead.count() == 1 &&
               rig.errorsRead.count() == 1;
    }));
    const auto r = rig.resistancesRead.at(0).at(0).value<RESISTANCE>();
    // The global resistance must fall between 0.01 and 1; each phase only has to be positive.
    QVERIFY(r.global > 0.01f && r.global < 1.0f);
    QVERIFY(r.phaseA > 0.0f && r.phaseB > 0.0f && r.phaseC > 0.0f);
    const auto d = rig.dataRead.at(0).at(0).value<RUN_DATA>();
    QCOMPARE(int(d.reserved), 0);

    rig.fixture.expectMessageBox(QStringLiteral("Error log was cleared"));
    rig.params.clearErrorLog();
    // Clearing is followed by a fresh error-log read, so errorsRead reaches 2, and that second
    // record must show zero errors and warnings.
    QVERIFY(rig.tickUntil([&] { return rig.errorsRead.count() == 2; }));
    // Exactly one text goes to the message box over the whole exchange: the cleared notice.
    QCOMPARE(rig.texts.count(), 1);
    QCOMPARE(rig.texts.at(0).at(0).toString(), QStringLiteral("Error log was cleared"));
    const auto log = rig.errorsRead.at(1).at(0).value<ERROR_WARN_LOG>();
    QCOMPARE(log.allErrors, 0u);
    QCOMPARE(log.allWarnings, 0u);
    QCOMPARE(rig.overflows.count(), 0);
}

QTEST_GUILESS_MAIN(TestAppParams)
#include "tst_app_params.moc"
