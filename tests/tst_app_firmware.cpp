// Firmware updates end to end: the real coordinator against the virtual
// controller over a pseudo-terminal. Ticks are stepped; between ticks the test waits only for
// the serial I/O a tick started.

#include "AppFixture.h"
#include "TestSupport.h"
#include "VirtualControllerPty.h"
#include "app/AppBase.h"
#include "device/Device.h"
#include "device/MetaTypes.h"
#include "device/PingHelper.h"
#include "firmware/FirmwareImageBuilder.h"
#include "firmware/UpdateFwHelper.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace {

// The box text of a finished update; flashes, bootloaderRefusingThePoll and the retries compare
// boxes against it exactly.
const char SUCCESS[] = "Firmware update successful";

// Answers at once and a short restart: the pty front end would otherwise
// hold each delayed answer until its next idle wake-up.
VirtualControllerConfig quickConfig()
{
    // Every test starts from this config and then changes only the fields its case is about.
    VirtualControllerConfig cfg;
    cfg.answerDelayUs = 0;
    // A short reset delay keeps the restarts an update goes through from stretching each test.
    cfg.resetDelayUs = 1000;
    return cfg;
}
// Every failed update opens its box with this text followed by a code, such as "8" in failures for
// an image built for another identity.
const char UPDATE_ERROR[] = "An update problem has occurred. Error 0x";

// The box of a failed update with this error code, whatever follows on its next lines.
QRegularExpression updateError(const QString &code)
{
    // Anchored at the start, with prefix and code escaped as literal text, then a line break or
    // the end: code "1" matches "...Error 0x1" alone or followed by a newline and more text, but
    // not "...Error 0x10".
    return QRegularExpression(QStringLiteral("^") +
                              QRegularExpression::escape(UPDATE_ERROR + code) +
                              QStringLiteral("(\n|$)"));
}

// The real coordinator around one virtual controller, with the firmware page
// shown, and spies on the updater and the poll loop.
class FirmwareRig
{
public:
    // Only the state log is wired here; the spies below connect as the members are initialised.
    explicit FirmwareRig(const VirtualControllerConfig &cfg) : fixture(cfg)
    {
        // Records every connection state the model reports, in order; the device is the
        // connection's context, so it ends with the device. lastState and findController read this
        // history.
        QObject::connect(&device, &Device::deviceConnectionStateChanged, &device,
                         [this](Device_State_e s) { deviceStates << s; });
    }

    // Must stay the first member: members are initialised in declaration order, and every
    // reference and spy below reads a part of the fixture.
    AppFixture fixture;
    VirtualControllerPty &sim{fixture.controller()};
    ComHelper &com{fixture.com()};
    Device &device{fixture.device()};
    PingHelper &ping{fixture.ping()};
    UpdateFwHelper &fw{fixture.firmware()};
    // Each spy keeps one argument list per emission; status rows carry the status text at index 0
    // and the button flag at index 3, message boxes the text at 0 and the box flag at 1.
    QSignalSpy status{&fw, &UpdateFwHelper::on_updateFwState};
    QSignalSpy progress{&fw, &UpdateFwHelper::updateProgressBar};
    QSignalSpy msgBox{&fw, &UpdateFwHelper::sendTextForMsgBox};
    // stepUntil adds these two counts to tell whether a tick put something on the line.
    QSignalSpy pingSends{&ping, &PingHelper::com_sendAdbMessageObj};
    QSignalSpy fwSends{&fw, &UpdateFwHelper::sendMessageToComPort};
    QList<Device_State_e> deviceStates;

    // False if the port does not connect within 40 ticks, a port check outlasts 10 s, or the page
    // does not switch.
    bool start()
    {
        if (!fixture.startController())
            return false;
        com.startPortSelection();
        // A tick advances port selection; while a port is being checked the test waits for that
        // check to end, so the next tick cannot overtake it.
        for (int i = 0; i < 40 && com.state() != ComHelper::COM_CONNECTED; ++i) {
            fixture.app().handleTimeout();
            if (com.state() == ComHelper::COM_CHECK_READY &&
                !QTest::qWaitFor([this] { return com.state() != ComHelper::COM_CHECK_READY; },
                                 10000))
                return false;
        }
        if (com.state() != ComHelper::COM_CONNECTED)
            return false;
        fixture.app().changeProcess(4); // the firmware page is shown
        return fixture.app().process() == AppBase::PROC_FIRMWARE;
    }

    // One step of the coordinator; tests call it instead of letting time pass.
    void tick() { fixture.app().handleTimeout(); }

    // Steps ticks until pred holds. Before each tick the link must have
    // settled (an awaited answer arrived or timed out on its own ticks, never
    // on ticks stepped faster than the line); after a tick that sent
    // something, the answer it may bring is waited for, bounded.
    bool stepUntil(const std::function<bool()> &pred, int maxTicks)
    {
        // True while the message in flight expects an answer and its watchdog still runs.
        const auto awaiting = [this] {
            return com.watchDog().isActive() && com.inFlightMessage().waitForAnswer;
        };
        for (int i = 0; i < maxTicks; ++i) {
            (void)QTest::qWaitFor([&] { return pred() || !awaiting(); }, 5000);
            if (pred())
                return true;
            // Sends before the tick, so a changed sum means this tick wrote to the port.
            const int sent = pingSends.count() + fwSends.count();
            tick();
            // Only 100 ms then, enough for a prompt answer; a quiet tick just gets its queued
            // events delivered.
            if (pingSends.count() + fwSends.count() != sent)
                (void)QTest::qWaitFor(pred, 100);
            else
                QCoreApplication::processEvents();
        }
        // After maxTicks the outcome is whatever pred says now, so an answer to the last tick
        // still counts.
        return pred();
    }

    // Steps up to 40 ticks until the newest entry of the state log is DEVICE_CONNECTED; an earlier
    // connected entry does not count.
    bool findController()
    {
        // The workers hear of it later than the model itself.
        return stepUntil([this] { return lastState() == DEVICE_CONNECTED; }, 40);
    }

    Device_State_e lastState() const
    {
        // An empty log reads as DEVICE_NONE.
        return deviceStates.isEmpty() ? DEVICE_NONE : deviceStates.last();
    }

    // Message boxes only; the info line carries notes such as a skipped verify.
    QStringList messages() const
    {
        QStringList texts;
        for (const auto &args : msgBox) {
            // Argument 1 is the box flag, argument 0 the text; the order of showing is kept.
            if (args.at(1).toBool())
                texts << args.at(0).toString();
        }
        return texts;
    }

    // Runs read on the virtual controller through withModel; value is captured by reference and
    // returned once withModel comes back, so T needs a default value.
    template <typename T> T model(const std::function<T(VirtualController &)> &read)
    {
        T value{};
        sim.withModel([&](VirtualController &m) { value = read(m); });
        return value;
    }
};

} // namespace

// Each test builds its own FirmwareRig from a config for its case, so no controller or link
// outlives one test; only the image folder and file counter persist.
class TestAppFirmware : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void flashes_data();
    void flashes();
    void failures_data();
    void failures();
    void runningControllerRefused();
    void silentBootloader();
    void failedCheckRestartsOldFirmware_data();
    void failedCheckRestartsOldFirmware();
    void bootloaderRefusingThePoll();
    void verifies_data();
    void verifies();
    void updateAfterFramesSentToBootloader();

private:
    // Runs one update from the start to its report; false when it never ends.
    bool runUpdate(FirmwareRig &rig, const QString &path);
    QString writeImage(const QByteArray &image);
    // One folder for every image of the run, removed with the test object.
    QTemporaryDir m_dir;
    // Numbers the image files so each write gets a fresh name.
    int m_files = 0;
};

void TestAppFirmware::initTestCase()
{
    // Registered before any rig exists: QSignalSpy can only record arguments whose types the
    // meta-type system knows.
    registerZrkMetaTypes();
    PortLister::registerMetaTypes();
    QVERIFY(m_dir.isValid());
}

QString TestAppFirmware::writeImage(const QByteArray &image)
{
    // The counter is raised first, so names run fw1.bin, fw2.bin, and no test overwrites an image
    // another has written.
    const QString path = m_dir.filePath(QStringLiteral("fw%1.bin").arg(++m_files));
    QFile file(path);
    // A failed open or a short write gives an empty path.
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
        return QString();
    return path;
}

// Bootloader version, AES, whether the bootloader knows the serial-number command, starting in the
// bootloader, the page refused once (-1 for none), payload size, line pacing and read-back.
void TestAppFirmware::flashes_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("aes");
    QTest::addColumn<bool>("snCommand");
    QTest::addColumn<bool>("poweredOn");
    QTest::addColumn<int>("nackPage");
    QTest::addColumn<int>("size"); // of the payload
    QTest::addColumn<bool>("paced");
    QTest::addColumn<bool>("verify");

    // 8192 bytes are 32 pages of 256, the size the page count in flashes divides by.
    QTest::newRow("0x90 plain") << 0x90 << false << true << false << -1 << 8192 << false << true;
    QTest::newRow("0x91 without AES")
        << 0x91 << false << true << false << -1 << 8192 << false << true;
    QTest::newRow("0x91 AES") << 0x91 << true << true << false << -1 << 8192 << false << true;
    QTest::newRow("0x91 without GET DEVICE SN")
        << 0x91 << false << false << false << -1 << 8192 << false << true;
    QTest::newRow("powered on") << 0x90 << false << true << true << -1 << 8192 << false << true;
    QTest::newRow("page NACK once") << 0x91 << false << true << false << 5 << 8192 << false << true;
    // 49152 bytes are 192 pages, inside the 64 KB of flash flashes configures.
    QTest::newRow("whole application space")
        << 0x90 << false << true << false << -1 << 49152 << false << true;
    // At the line rate, as a real adapter carries it: echo and answers arrive byte by byte.
    QTest::newRow("paced, verify") << 0x90 << false << true << false << -1 << 8192 << true << true;
    QTest::newRow("paced, no verify")
        << 0x90 << false << true << false << -1 << 8192 << true << false;
    QTest::newRow("paced, powered on, verify")
        << 0x90 << false << true << true << -1 << 8192 << true << true;
    QTest::newRow("paced, powered on, no verify")
        << 0x90 << false << true << true << -1 << 8192 << true << false;
}

void TestAppFirmware::flashes()
{
    QFETCH(int, version);
    QFETCH(bool, aes);
    QFETCH(bool, snCommand);
    QFETCH(bool, poweredOn);
    QFETCH(int, nackPage);
    QFETCH(int, size);
    QFETCH(bool, paced);
    QFETCH(bool, verify);

    // The image is built from the controller's own identity bytes fead3 and fead4; failures shows
    // that another fead4 is refused.
    VirtualControllerConfig cfg = quickConfig();
    cfg.bootloaderVersion = uint8_t(version);
    cfg.aes = aes;
    cfg.snCommand = snCommand;
    cfg.startInBootloader = poweredOn;
    cfg.nackPage = nackPage;
    cfg.flashKB = 64;
    const QByteArray image = aes ? FirmwareImageBuilder::aes(cfg.fead3, cfg.fead4, size, 5)
                                 : FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, size, 5);
    const QString path = writeImage(image);

    FirmwareRig rig(cfg);
    rig.fixture.expectMessageBox(QString::fromLatin1(SUCCESS));
    QVERIFY(rig.start());
    // Pacing starts only after connecting, so only the update itself runs at the line rate.
    rig.sim.setPacing(paced);
    rig.fw.setVerifyAfterWriting(verify);
    // A controller powered on in its bootloader is never found by the frame poll, so the model
    // stays at DEVICE_NONE.
    if (poweredOn) {
        QCOMPARE(rig.device.state(), DEVICE_NONE);
    } else {
        QVERIFY(rig.findController());
    }

    rig.fw.updateFwStart(path);
    // From running firmware, updateFwStart sets FW_RESETTING before it returns; a powered-on
    // bootloader skips the reset and starts in FW_WAIT_BOOT_UNKNOWN.
    if (!poweredOn) {
        QCOMPARE(rig.fw.state(), uint32_t(UpdateFwHelper::FW_RESETTING));
        QTRY_COMPARE(rig.fw.state(), uint32_t(UpdateFwHelper::FW_WAIT_BOOT_KNOWN));
    } else {
        QCOMPARE(rig.fw.state(), uint32_t(UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN));
    }
    QTRY_COMPARE(rig.device.state(), DEVICE_BOOT_RUN);
    // Relies on the state enumeration placing FW_GET and every later stage above the waits, so any
    // stage from GET on ends the stepping.
    QVERIFY(rig.stepUntil([&] { return rig.fw.state() >= UpdateFwHelper::FW_GET; }, 40));

    // Writing needs no tick: every ACK sends the next block.
    QTRY_COMPARE_WITH_TIMEOUT(rig.messages().size(), 1, 60000);
    QCOMPARE(rig.messages(), QStringList{QString::fromLatin1(SUCCESS)});
    QCOMPARE(rig.status.last().at(0).toString(), QStringLiteral("Updating finish"));
    QCOMPARE(rig.progress.last().at(0).toInt(), 100);
    // A reset from running firmware passes through DEVICE_BOOT_CONNECTED; a controller powered on
    // in its bootloader need not.
    QVERIFY(rig.deviceStates.contains(DEVICE_BOOT_CONNECTED) || poweredOn);

    // The key the virtual bootloader holds, used to decrypt the image the same way the bootloader
    // did.
    const QByteArray key =
        rig.model<QByteArray>([](VirtualController &m) { return m.bootloader().key(); });
    // The AES bootloader stores what its chain from the IV makes of the pages.
    const QByteArray payload =
        aes ? VirtualBootloader::decrypt(image.mid(256), image.mid(8, 16), key) : image;
    // Only the payload's length of flash is compared; the rest of the 64 KB is not checked.
    const QByteArray flash =
        rig.model<QByteArray>([&](VirtualController &m) { return m.flash().left(payload.size()); });
    QCOMPARE(flash, payload);
    if (aes)
        QCOMPARE(rig.model<QByteArray>([](VirtualController &m) { return m.bootloader().iv(); }),
                 image.mid(8, 16));
    const int pages =
        rig.model<int>([](VirtualController &m) { return m.bootloader().pagesWritten(); });
    // Each refused page repeats the pages before it, as the failures row notes: nackPage 5 on 32
    // pages expects 37 writes, and -1 adds none.
    QCOMPARE(pages, payload.size() / 256 + (nackPage >= 0 ? nackPage : 0));
    // Read-back happens only for plain images with verify on; otherwise the result is
    // VERIFY_SKIPPED.
    QCOMPARE(int(rig.fw.verifyResult()),
             int(aes || !verify ? UpdateFwHelper::VERIFY_SKIPPED : UpdateFwHelper::VERIFY_PASSED));

    // Back on frames: the poll loop finds the new firmware.
    QTRY_COMPARE(rig.lastState(), DEVICE_NONE);
    QVERIFY(rig.model<bool>([](VirtualController &m) { return !m.inBootloader(); }));
    QVERIFY(rig.findController());
    // Finding the controller again adds no second box.
    QCOMPARE(rig.messages().size(), 1);
}

void TestAppFirmware::failures_data()
{
    // The refused page, whether the image names another identity, the expected error code, and the
    // pages the bootloader counts as written.
    QTest::addColumn<int>("nackPage");
    QTest::addColumn<bool>("otherIdentity");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("pagesWritten");
    QTest::newRow("page NACK twice") << 3 << false << "1" << 6; // pages 0-2, twice
    // The identity mismatch is caught before writing, so no page counts.
    QTest::newRow("image for another controller") << -1 << true << "8" << 0;
}

void TestAppFirmware::failures()
{
    QFETCH(int, nackPage);
    QFETCH(bool, otherIdentity);
    QFETCH(QString, code);
    QFETCH(int, pagesWritten);

    VirtualControllerConfig cfg = quickConfig();
    cfg.bootloaderVersion = 0x90;
    cfg.nackPage = nackPage;
    // Every attempt at that page is refused, so retrying cannot help and the update fails.
    cfg.nackPageAlways = true;
    const QByteArray image =
        FirmwareImageBuilder::plain(cfg.fead3, uint8_t(cfg.fead4 + (otherIdentity ? 1 : 0)), 8192);

    FirmwareRig rig(cfg);
    rig.fixture.expectMessageBox(updateError(code));
    QVERIFY(rig.start());
    QVERIFY(rig.findController());
    rig.fw.updateFwStart(writeImage(image));
    QTRY_COMPARE(rig.fw.state(), uint32_t(UpdateFwHelper::FW_WAIT_BOOT_KNOWN));
    QVERIFY(rig.stepUntil([&] { return rig.fw.state() >= UpdateFwHelper::FW_GET; }, 40));
    QTRY_COMPARE_WITH_TIMEOUT(rig.fw.state(), uint32_t(UpdateFwHelper::FW_ERROR), 30000);
    // The error state comes first; its box follows only on the next tick.
    QCOMPARE(rig.msgBox.count(), 0); // reported on the next tick
    rig.tick();
    // With pages written the box is out after that single tick; with none written it waits for the
    // old firmware.
    if (pagesWritten == 0) {
        // Nothing written: reported once the old firmware has answered again.
        QCOMPARE(rig.status.last().at(0).toString(),
                 QStringLiteral("Starting the old firmware again"));
        QVERIFY(rig.stepUntil([&] { return !rig.messages().isEmpty(); }, 100));
        QCOMPARE(rig.lastState(), DEVICE_CONNECTED);
    }
    QCOMPARE(rig.messages().size(), 1);
    // Only the first line is compared; anything after it is the box's explanation.
    QCOMPARE(rig.messages().first().section(QLatin1Char('\n'), 0, 0), UPDATE_ERROR + code);
    QCOMPARE(rig.status.last().at(0).toString(), QStringLiteral("Update error"));
    QCOMPARE(rig.model<int>([](VirtualController &m) { return m.bootloader().pagesWritten(); }),
             pagesWritten);
    // After a partial write the device ends in DEVICE_NONE rather than reconnecting.
    if (pagesWritten > 0)
        QTRY_COMPARE(rig.device.state(), DEVICE_NONE);
}

void TestAppFirmware::runningControllerRefused()
{
    FirmwareRig rig(quickConfig());
    QVERIFY(rig.start());
    QVERIFY(rig.findController());
    // Starts the controller's run, so the update below meets a running device.
    rig.ping.runDevice();
    QVERIFY(rig.stepUntil([&] { return rig.lastState() == DEVICE_RUNNING; }, 20));

    const QString refused = QStringLiteral(
        "The device is running. Press \"Stop running\" on the control page, or unplug the "
        "controller, then update the firmware.");
    rig.fixture.expectMessageBox(refused);
    // The refusal comes inside updateFwStart: the box is already recorded when it returns, with no
    // tick in between.
    rig.fw.updateFwStart(writeImage(FirmwareImageBuilder::plain(1, 2, 4096)));
    QCOMPARE(rig.messages(), QStringList{refused});
    QCOMPARE(rig.fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    QVERIFY(!rig.fw.updateFwRunning());
    // Not one byte of the update was sent.
    QCOMPARE(rig.fwSends.count(), 0);
    // Four more ticks show nothing follows: no reset, and the run goes on.
    rig.stepUntil([] { return false; }, 4);
    QVERIFY(rig.model<bool>([](VirtualController &m) { return !m.inBootloader(); }));
    QCOMPARE(rig.device.state(), DEVICE_RUNNING);
}

void TestAppFirmware::silentBootloader()
{
    VirtualControllerConfig cfg = quickConfig();
    // The controller enters its bootloader but never answers a poll.
    cfg.silentBootloader = true;
    FirmwareRig rig(cfg);
    rig.fixture.expectMessageBox(QStringLiteral("Device was not connected"));
    QVERIFY(rig.start());
    QVERIFY(rig.findController());
    rig.fw.updateFwStart(writeImage(FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, 4096)));
    QTRY_COMPARE(rig.fw.state(), uint32_t(UpdateFwHelper::FW_WAIT_BOOT_KNOWN));
    QTRY_COMPARE(rig.device.state(), DEVICE_BOOT_RUN);

    // BOOT_WAIT_TICKS - 1 ticks; the wait is not over after them, as the next checks show.
    for (int tick = 1; tick < UpdateFwHelper::BOOT_WAIT_TICKS; ++tick) {
        rig.tick();
        // Ticks no faster than the line: a poll's echo is back before the next poll.
        QVERIFY(QTest::qWaitFor([&] { return rig.com.pendingEcho() == 0; }, 5000));
    }
    QCOMPARE(rig.fw.state(), uint32_t(UpdateFwHelper::FW_WAIT_BOOT_KNOWN));
    // The updater's sends during the wait are held to a fixed count, so the loop bound above and
    // this number change together.
    QCOMPARE(rig.fwSends.count(), 199);
    QCOMPARE(rig.msgBox.count(), 0);
    // The last tick of the wait gives up: box, status and idle state all come with it.
    rig.tick();
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Device was not connected")});
    QCOMPARE(rig.status.last().at(0).toString(), QStringLiteral("Device was not connected"));
    QCOMPARE(rig.fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    // The model drops the device as well.
    QTRY_COMPARE(rig.device.state(), DEVICE_NONE);
}

bool TestAppFirmware::runUpdate(FirmwareRig &rig, const QString &path)
{
    // Boxes shown before this update are ignored.
    const int before = rig.msgBox.count();
    rig.fw.updateFwStart(path);
    // Boxes only: verify notes go to the info line.
    const auto reported = [&] {
        for (int i = before; i < rig.msgBox.count(); ++i) {
            if (rig.msgBox.at(i).at(1).toBool())
                return true;
        }
        return false;
    };
    // 600 ticks bound the whole update, its waits included.
    return rig.stepUntil(reported, 600);
}

void TestAppFirmware::failedCheckRestartsOldFirmware_data()
{
    // Whether the old application answers after the failed identity check.
    QTest::addColumn<bool>("applicationStarts");
    QTest::newRow("old firmware answers") << true;
    QTest::newRow("no application starts") << false;
}

void TestAppFirmware::failedCheckRestartsOldFirmware()
{
    QFETCH(bool, applicationStarts);
    VirtualControllerConfig cfg = quickConfig();
    cfg.bootloaderVersion = 0x90;
    cfg.applicationStarts = applicationStarts;
    FirmwareRig rig(cfg);
    // Both boxes this test will show are announced up front.
    rig.fixture.expectMessageBox(updateError(QStringLiteral("8")));
    rig.fixture.expectMessageBox(QString::fromLatin1(SUCCESS));
    QVERIFY(rig.start());
    QVERIFY(rig.findController());
    // fead4 + 1 makes the identity check fail before any page is written.
    const QByteArray other = FirmwareImageBuilder::plain(cfg.fead3, uint8_t(cfg.fead4 + 1), 8192);
    rig.fw.updateFwStart(writeImage(other));
    // restartPending is reached once the check has failed and the old firmware is being started;
    // by then the update no longer counts as running.
    QVERIFY(rig.stepUntil([&] { return rig.fw.restartPending(); }, 100));
    QVERIFY(!rig.fw.updateFwRunning());
    if (applicationStarts) {
        // Found again without unplugging; only then is it said.
        QVERIFY(rig.stepUntil([&] { return !rig.messages().isEmpty(); }, 100));
        QCOMPARE(
            rig.messages(),
            QStringList{UPDATE_ERROR + QStringLiteral("8\nNothing was written: the firmware "
                                                      "on the controller was started again.")});
        QVERIFY(rig.fw.restartedAfterError());
        QCOMPARE(rig.lastState(), DEVICE_CONNECTED);
        QVERIFY(rig.model<bool>([](VirtualController &m) { return !m.inBootloader(); }));
    } else {
        // The poll loop searches in vain for the whole wait; the link settles between ticks.
        for (int tick = 0; tick <= UpdateFwHelper::BOOT_WAIT_TICKS && rig.messages().isEmpty();
             ++tick) {
            rig.tick();
            // Each tick's poll must echo back before the next, as on a real line.
            QVERIFY(QTest::qWaitFor([&] { return rig.com.pendingEcho() == 0; }, 5000));
            QCoreApplication::processEvents();
        }
        QCOMPARE(rig.messages(),
                 QStringList{UPDATE_ERROR +
                             QStringLiteral("8\nNothing was written, but the controller did not "
                                            "answer with its firmware. Please switch it off and on "
                                            "again; if it still does not answer, repeat the "
                                            "update.")});
        // No restart succeeded, so the flag stays false and the controller remains in its
        // bootloader.
        QVERIFY(!rig.fw.restartedAfterError());
        QCOMPARE(rig.device.state(), DEVICE_NONE);
        QVERIFY(rig.model<bool>([](VirtualController &m) { return m.inBootloader(); }));
    }
    QCOMPARE(rig.status.last().at(3).toBool(), true); // the button is back
    // Repeated with the right image: it goes in at once.
    const QByteArray image = FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, 8192, 2);
    QVERIFY(runUpdate(rig, writeImage(image)));
    // Whichever way the first try ended, the second goes in without unplugging.
    QCOMPARE(rig.messages().last(), QString::fromLatin1(SUCCESS));
    QCOMPARE(rig.model<QByteArray>([&](VirtualController &m) { return m.flash().left(8192); }),
             image);
}

void TestAppFirmware::bootloaderRefusingThePoll()
{
    VirtualControllerConfig cfg = quickConfig();
    // The bootloader refuses the poll with a NACK; the update must still reach it and write.
    cfg.nackPoll = true;
    FirmwareRig rig(cfg);
    rig.fixture.expectMessageBox(QString::fromLatin1(SUCCESS));
    QVERIFY(rig.start());
    QVERIFY(rig.findController());
    const QByteArray image = FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, 8192, 7);
    QVERIFY(runUpdate(rig, writeImage(image)));
    QCOMPARE(rig.messages(), QStringList{QString::fromLatin1(SUCCESS)});
    QCOMPARE(rig.model<QByteArray>([&](VirtualController &m) { return m.flash().left(8192); }),
             image);
}

void TestAppFirmware::verifies_data()
{
    // Image kind, the page the flash corrupts (-1 for none), whether the bootloader refuses
    // read-back, and the expected verify result.
    QTest::addColumn<bool>("aes");
    QTest::addColumn<int>("corruptPage");
    QTest::addColumn<bool>("nackRead");
    QTest::addColumn<int>("result");
    QTest::newRow("reads back equal") << false << -1 << false << int(UpdateFwHelper::VERIFY_PASSED);
    QTest::newRow("corrupted page") << false << 9 << false << int(UpdateFwHelper::VERIFY_FAILED);
    // A refused read-back skips the verify rather than failing the update.
    QTest::newRow("read protected") << false << -1 << true << int(UpdateFwHelper::VERIFY_SKIPPED);
    QTest::newRow("AES image") << true << -1 << false << int(UpdateFwHelper::VERIFY_SKIPPED);
}

void TestAppFirmware::verifies()
{
    QFETCH(bool, aes);
    QFETCH(int, corruptPage);
    QFETCH(bool, nackRead);
    QFETCH(int, result);

    VirtualControllerConfig cfg = quickConfig();
    cfg.aes = aes;
    cfg.corruptPage = corruptPage;
    cfg.nackRead = nackRead;
    const QByteArray image = aes ? FirmwareImageBuilder::aes(cfg.fead3, cfg.fead4, 8192, 4)
                                 : FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, 8192, 4);
    const QString path = writeImage(image);
    FirmwareRig rig(cfg);
    // A failed read-back is reported, and the next try succeeds.
    rig.fixture.expectMessageBox(QString::fromLatin1(SUCCESS));
    if (result == UpdateFwHelper::VERIFY_FAILED)
        rig.fixture.expectMessageBox(updateError(QStringLiteral("200")));
    QVERIFY(rig.start());
    QVERIFY(rig.findController());
    QVERIFY(runUpdate(rig, path));
    QCOMPARE(int(rig.fw.verifyResult()), result);
    QVERIFY(!rig.fw.updateFwRunning());

    // Passed or skipped both end in success: the controller leaves its bootloader and is found
    // again.
    if (result != UpdateFwHelper::VERIFY_FAILED) {
        QCOMPARE(rig.messages().last(), QString::fromLatin1(SUCCESS));
        QVERIFY(rig.stepUntil([&] { return rig.lastState() == DEVICE_NONE; }, 20));
        QVERIFY(rig.findController());
        return;
    }
    // Caught, not reported as success; no GO, so the controller stays in its bootloader.
    QVERIFY(rig.messages().last().startsWith(UPDATE_ERROR + QStringLiteral("200\n")));
    QVERIFY(!rig.messages().contains(QString::fromLatin1(SUCCESS)));
    QCOMPARE(rig.status.last().at(3).toBool(), true); // the button is back
    QVERIFY(rig.model<bool>([](VirtualController &m) { return m.inBootloader(); }));
    QVERIFY(!rig.fw.restartedAfterError());

    // The poll loop searches in frames meanwhile; the next try still succeeds.
    const int searchesBefore = rig.pingSends.count();
    // Three more pings show the loop keeps searching in frames while the device stays unconnected.
    QVERIFY(rig.stepUntil([&] { return rig.pingSends.count() >= searchesBefore + 3; }, 40));
    QCOMPARE(rig.device.state(), DEVICE_NONE);
    // The same file again; this time its read-back must pass.
    QVERIFY(runUpdate(rig, path));
    QCOMPARE(rig.messages().last(), QString::fromLatin1(SUCCESS));
    QCOMPARE(int(rig.fw.verifyResult()), int(UpdateFwHelper::VERIFY_PASSED));
    QCOMPARE(rig.model<QByteArray>([&](VirtualController &m) { return m.flash().left(8192); }),
             image);
}

void TestAppFirmware::updateAfterFramesSentToBootloader()
{
    VirtualControllerConfig cfg = quickConfig();
    // The controller begins in its bootloader, so the first ticks send frames to it.
    cfg.startInBootloader = true;
    FirmwareRig rig(cfg);
    rig.fixture.expectMessageBox(QString::fromLatin1(SUCCESS));
    QVERIFY(rig.start());
    // Six ticks of frame polls, none of them answered, as the next check shows.
    rig.stepUntil([] { return false; }, 6);
    QCOMPARE(rig.device.state(), DEVICE_NONE);
    // One stray byte when the frames left the pairs in step: the bootloader
    // now waits for a complement that will never come as one.
    if (!rig.model<bool>([](VirtualController &m) { return m.bootloader().midCommand(); }))
        rig.com.sendMessage(QByteArray(1, '\0'), false, false);
    // Either way the bootloader is now mid-command before the update starts.
    QTRY_VERIFY(rig.model<bool>([](VirtualController &m) { return m.bootloader().midCommand(); }));

    const QByteArray image = FirmwareImageBuilder::plain(cfg.fead3, cfg.fead4, 8192, 6);
    // The update must bring the bootloader back in step and write the whole image.
    QVERIFY(runUpdate(rig, writeImage(image)));
    QCOMPARE(rig.messages().last(), QString::fromLatin1(SUCCESS));
    QCOMPARE(rig.model<QByteArray>([&](VirtualController &m) { return m.flash().left(8192); }),
             image);
}

QTEST_GUILESS_MAIN(TestAppFirmware)
#include "tst_app_firmware.moc"
