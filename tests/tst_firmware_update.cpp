// The updater's state machine driven by direct calls: bytes fed as the
// bootloader would send them, the blocks it emits answered by the test, time
// stepped with handleTimeout(). The end-to-end runs against the virtual
// controller are in tst_firmware_pty.

#include "TestSupport.h"
#include "base/QueuedCall.h"
#include "base/ThreadStarter.h"
#include "device/MetaTypes.h"
#include "firmware/FirmwareImageBuilder.h"
#include "firmware/UpdateFwHelper.h"

#include <QMap>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using TestSupport::hex;

namespace {

// The identity and flash size that every built image and every simulated GET ID COMPLEX reply use.
// 64 KB gives the 49152-byte limit used in writesImage.
constexpr uint8_t FEAD3 = 0x3C;
constexpr uint8_t FEAD4 = 0xA7;
constexpr uint32_t FLASH_KB = 64;
// The error code follows this prefix in hex: imageCheckedBeforeReset parses it with base 16 and
// compares it with checkImageFile.
const char UPDATE_ERROR[] = "An update problem has occurred. Error 0x";

QByteArray command(uint8_t byte)
{
    // A command byte is followed by its complement: 0x31 gives 31 CE, and 0x00 gives 00 FF.
    return QByteArray(1, char(byte)) + char(~byte);
}

// A reply with data: ACK, N, N + 1 data bytes, ACK.
QByteArray reply(const QByteArray &data)
{
    // N is one less than the data size, so a one-byte reply carries N = 0 and the 22-byte GET ID
    // COMPLEX reply carries N = 21.
    return QByteArray(1, char(0x79)) + char(data.size() - 1) + data + char(0x79);
}

// 22 zero bytes with the identity in bytes 0 and 1 and the flash size little-endian in bytes 6 and
// 7, the same layout that BootloaderIdentity::parseGetIdComplex reads.
QByteArray idComplex(uint8_t fead3 = FEAD3, uint8_t fead4 = FEAD4, uint32_t flashKb = FLASH_KB)
{
    QByteArray data(22, '\0');
    data[0] = char(fead3);
    data[1] = char(fead4);
    data[6] = char(flashKb);
    data[7] = char(flashKb >> 8);
    return data;
}

QByteArray snReply(bool aes)
{
    // Thirteen bytes: three id words and the flag byte that decides whether AES is present.
    return hex("11111111 22222222 33333333") + char(aes ? 1 : 0);
}

// What a bootloader that accepts everything would have stored.
struct Written
{
    // Page bytes keyed by write address. A refused page is not stored, and a page rewritten on
    // retry replaces the earlier one.
    QMap<uint32_t, QByteArray> pages;
    QByteArray iv;
    // Counts IV blocks, so a retry that starts the decryption chain again shows up as 2.
    int ivSent = 0;
    QList<uint32_t> reads; // addresses read back
    // Counts every page block sent, refused ones included, so retries add to the total.
    int pagesSent = 0;
    int writeCommands = 0;
    // Write addresses in the order they were sent, repeats included. A retry shows up as 0
    // reappearing.
    QList<uint32_t> addresses;
};

// Watches every signal of one UpdateFwHelper and plays the bootloader side by feeding bytes. Build
// it before the first call on the helper, because the spies only record emissions made after they
// connect.
class Rig
{
public:
    explicit Rig(UpdateFwHelper *helper) : fw(helper) {}

    // Declared before the spies, so it is already set when they are initialised in declaration
    // order below.
    UpdateFwHelper *fw;
    QSignalSpy sent{fw, &UpdateFwHelper::sendMessageToComPort};
    QSignalSpy adb{fw, &UpdateFwHelper::com_sendAdbMessageObj};
    QSignalSpy status{fw, &UpdateFwHelper::on_updateFwState};
    QSignalSpy progress{fw, &UpdateFwHelper::updateProgressBar};
    QSignalSpy msgBox{fw, &UpdateFwHelper::sendTextForMsgBox};
    QSignalSpy bootProtocol{fw, &UpdateFwHelper::setBootloaderProtocol};
    QSignalSpy adbProtocol{fw, &UpdateFwHelper::setAdbProtocol};
    QSignalSpy finishPoll{fw, &UpdateFwHelper::finishPoll};
    QSignalSpy answered{fw, &UpdateFwHelper::answerCorrect};
    QSignalSpy limitSet{fw, &UpdateFwHelper::watchDogLimitSet};
    QSignalSpy limitReset{fw, &UpdateFwHelper::watchDogLimitReset};

    void feed(const QByteArray &bytes)
    {
        // One byte at a time, as the serial link delivers them. Each byte can change the helper's
        // state before the next one arrives.
        for (const char byte : bytes)
            fw->handleReceivedChar(uint8_t(byte));
    }

    QByteArray lastSent() const
    {
        // The first argument of the last sendMessageToComPort emission, or an empty array if
        // nothing has been sent yet.
        return sent.isEmpty() ? QByteArray() : sent.last().at(0).toByteArray();
    }

    QString lastStatus() const
    {
        return status.isEmpty() ? QString() : status.last().at(0).toString();
    }

    // Message boxes; infos() has the info-line texts.
    QStringList messages() const { return texts(true); }
    QStringList infos() const { return texts(false); }

    // The second argument of sendTextForMsgBox chooses between a message box (true) and the info
    // line (false).
    QStringList texts(bool boxes) const
    {
        QStringList texts;
        for (const auto &args : msgBox) {
            if (args.at(1).toBool() == boxes)
                texts << args.at(0).toString();
        }
        return texts;
    }

    // Poll ACK through the SN reply. sn empty: the SN command is refused.
    void identify(uint8_t version, const QByteArray &commands, const QByteArray &sn,
                  const QByteArray &complex = idComplex())
    {
        // The order matters: the poll's ACK, then the GET, GET ID and GET ID COMPLEX replies, then
        // the device SN reply, or 0x1F (NACK) when sn is empty. Each answer assumes the helper has
        // just sent the matching command.
        feed(hex("79"));
        feed(reply(QByteArray(1, char(version)) + commands));
        feed(reply(hex("13 04")));
        feed(reply(complex));
        feed(sn.isEmpty() ? hex("1F") : reply(sn));
    }

    // Answers each block the updater sends until it stops sending; nack(n)
    // says whether the n-th page (counted from 0 over the whole run) is refused.
    // readBack: what the bootloader returns for a page read (empty: READ refused).
    Written write(const std::function<bool(int)> &nack = {},
                  const std::function<QByteArray(uint32_t, const QByteArray &)> &readBack = {})
    {
        // Each pass reads the helper's state and last block, records what a bootloader would
        // store, then answers with ACK (0x79) or NACK (0x1F). The cases that continue or return
        // supply their own answer or none.
        Written flash;
        uint32_t address = 0;
        // The guard bounds the loop, so a helper that never reaches GO or an unknown state still
        // lets the test fail instead of hanging.
        for (int guard = 0; guard < 100000; ++guard) {
            const uint32_t state = fw->state();
            const QByteArray block = lastSent();
            bool refuse = false;
            switch (state) {
            case UpdateFwHelper::FW_IV_CMD:
                break;
            case UpdateFwHelper::FW_IV:
                flash.iv = block.left(16);
                ++flash.ivSent;
                break;
            case UpdateFwHelper::FW_READ_CMD:
                // write() probes readBack with address 0 and an empty page. An empty result means
                // READ is refused: a NACK, and no ACK after it.
                if (readBack && readBack(0, QByteArray()).isEmpty()) {
                    feed(hex("1F"));
                    continue;
                }
                break;
            case UpdateFwHelper::FW_READ_ADDRESS:
                // The address is the first four bytes of the block, big-endian. The fifth byte is
                // the checksum.
                address = uint32_t(uint8_t(block.at(0))) << 24 |
                          uint32_t(uint8_t(block.at(1))) << 16 |
                          uint32_t(uint8_t(block.at(2))) << 8 | uint8_t(block.at(3));
                flash.reads << address;
                break;
            case UpdateFwHelper::FW_READ_LENGTH: {
                // Only a 0xFF length with its complement 0x00 is answered. Any other block ends
                // the loop, so an unexpected read length shows up as a shortfall.
                if (block != hex("FF 00"))
                    return flash;
                const QByteArray stored = flash.pages.value(address);
                // An ACK followed directly by the page bytes, with no closing ACK. An address
                // never written returns an empty page unless readBack supplies bytes.
                feed(hex("79") + (readBack ? readBack(address, stored) : stored));
                continue;
            }
            case UpdateFwHelper::FW_WRITE_CMD:
                ++flash.writeCommands;
                break;
            case UpdateFwHelper::FW_ADDRESS:
                address = uint32_t(uint8_t(block.at(0))) << 24 |
                          uint32_t(uint8_t(block.at(1))) << 16 |
                          uint32_t(uint8_t(block.at(2))) << 8 | uint8_t(block.at(3));
                flash.addresses << address;
                break;
            case UpdateFwHelper::FW_PAGE:
                // n is taken before the increment, so the first page of the run is 0 and numbering
                // carries on across retries.
                refuse = nack && nack(flash.pagesSent);
                ++flash.pagesSent;
                if (!refuse)
                    flash.pages[address] = block.mid(1, 256);
                break;
            case UpdateFwHelper::FW_GO:
                // GO is acknowledged, and the run ends there.
                feed(hex("79"));
                return flash;
            default:
                return flash;
            }
            // The shared answer for every case that breaks out of the switch, and a NACK only for
            // a refused page.
            feed(refuse ? hex("1F") : hex("79"));
        }
        return flash;
    }
};

// Joins the pages in address order, which QMap keeps. Pages must start at 0 and follow each other
// without gaps. A gap returns a readable marker instead, so a comparison fails showing where the
// gap is.
QByteArray flashImage(const Written &flash)
{
    QByteArray bytes;
    for (auto it = flash.pages.cbegin(); it != flash.pages.cend(); ++it) {
        if (int(it.key()) != bytes.size())
            return QByteArray("gap at ") + QByteArray::number(it.key());
        bytes += it.value();
    }
    return bytes;
}

} // namespace

class TestFirmwareUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void startByDeviceState_data();
    void startByDeviceState();
    void resetAnswer_data();
    void resetAnswer();
    void silentBootloaderCountdown();
    void blocksAndChecksums();
    void writesImage_data();
    void writesImage();
    void aesImageSendsIvAndPayload();
    void idComplexAlwaysCollects22Bytes();
    void productIdLogged();
    void pageNack_data();
    void pageNack();
    void bootloaderWithoutDeviceSn();
    void shortDeviceSnMeansNoAes();
    void goNeedsItsAck();
    void checkFailuresReported_data();
    void checkFailuresReported();
    void imageCheckedBeforeReset_data();
    void imageCheckedBeforeReset();
    void pollRefusedSendsGet();
    void realignsCommandReading();
    void unknownVersionTakesAnyFile();
    void restartNotAnswered();
    void verifyAfterWriting_data();
    void verifyAfterWriting();
    void aesNotVerifiedAndRetriedFromIv();
    void nackInsteadOfClosingAck();
    void strayBytesIgnored();
    void watchdogAlwaysReportsError();
    void deviceLostMidUpdate();
    void startFromAnotherThread();

private:
    // Writes the image under the temporary directory and returns its path, or an empty string on
    // failure. Truncate lets a reused name such as fw.bin replace a longer earlier file
    // completely.
    QString writeImage(const QByteArray &image, const QString &name = QStringLiteral("fw.bin"));
    // Starts the update in the default device state and runs one tick. It assumes the helper then
    // waits for an unknown bootloader and sends the first poll, F0 0F.
    void startUnknown(Rig &rig, const QString &path);

    // Lives for the whole test case, so every image path stays valid until the last slot finishes.
    QTemporaryDir m_dir;
    QString m_goodPath; // any valid image, where the file does not matter
};

void TestFirmwareUpdate::initTestCase()
{
    // The spies and queued signals carry the project's types, which must be registered first.
    registerZrkMetaTypes();
    QVERIFY(m_dir.isValid());
    // A 4096-byte plain image for the test identity, used where a run needs a valid file but not a
    // particular one.
    m_goodPath = writeImage(FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096), "good.bin");
    QVERIFY(!m_goodPath.isEmpty());
}

QString TestFirmwareUpdate::writeImage(const QByteArray &image, const QString &name)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(image) != image.size())
        return QString();
    return path;
}

void TestFirmwareUpdate::startUnknown(Rig &rig, const QString &path)
{
    rig.fw->updateFwStart(path);
    // Only a helper that has not been told of a device state takes this path.
    QCOMPARE(rig.fw->state(), uint32_t(UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN));
    rig.fw->handleTimeout();
    QCOMPARE(rig.lastSent(), hex("F0 0F"));
}

void TestFirmwareUpdate::startByDeviceState_data()
{
    QTest::addColumn<int>("deviceState");
    QTest::addColumn<uint32_t>("state");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<QString>("message");
    QTest::newRow("connected: reset request")
        << int(DEVICE_CONNECTED) << uint32_t(UpdateFwHelper::FW_RESETTING) << "Resetting device"
        << QString();
    QTest::newRow("running: refused")
        << int(DEVICE_RUNNING) << uint32_t(UpdateFwHelper::FW_IDLE) << QString()
        << "The device is running. Press \"Stop running\" on the control page, or unplug the controller, then update the firmware.";
    QTest::newRow("none: powered-on wait")
        << int(DEVICE_NONE) << uint32_t(UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN)
        << "Waiting for device to connect" << QString();
    QTest::newRow("bootloader state: powered-on wait")
        << int(DEVICE_BOOT_CONNECTED) << uint32_t(UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN)
        << "Waiting for device to connect" << QString();
}

void TestFirmwareUpdate::startByDeviceState()
{
    QFETCH(int, deviceState);
    QFETCH(uint32_t, state);
    QFETCH(QString, statusText);
    QFETCH(QString, message);

    UpdateFwHelper fw;
    Rig rig(&fw);
    // The device state must reach the helper before the start, because it decides between a reset
    // request, a refusal and a plain wait.
    fw.deviceConnectionState(Device_State_e(deviceState));
    fw.updateFwStart(m_goodPath);
    QCOMPARE(fw.state(), state);
    QCOMPARE(fw.updateFwRunning(), state != UpdateFwHelper::FW_IDLE);
    QCOMPARE(rig.lastStatus(), statusText);
    if (!statusText.isEmpty()) {
        // Argument 1 of the status signal shows the progress bar, and argument 3 enables the start
        // button.
        QCOMPARE(rig.status.last().at(1).toBool(), true);  // progress shown
        QCOMPARE(rig.status.last().at(3).toBool(), false); // button disabled
    }
    QCOMPARE(rig.messages(), message.isEmpty() ? QStringList() : QStringList{message});
    // No state sends anything on the serial line at start. A running device is refused before any
    // byte goes out.
    QCOMPARE(rig.sent.count(), 0);

    if (state == UpdateFwHelper::FW_RESETTING) {
        QCOMPARE(rig.adb.count(), 1);
        // The reset request goes out as an ADB message with id 0x80 and an empty payload. Its two
        // flags are fixed as they stand.
        QCOMPARE(rig.adb.at(0).at(0).value<uint8_t>(), uint8_t(0x80));
        QCOMPARE(rig.adb.at(0).at(1).toByteArray(), QByteArray());
        QCOMPARE(rig.adb.at(0).at(2).toBool(), false);
        QCOMPARE(rig.adb.at(0).at(3).toBool(), true);
        // Argument 2 of the progress signal is the maximum, and a maximum of 0 shows a busy bar.
        QCOMPARE(rig.progress.count(), 1); // busy bar
        QCOMPARE(rig.progress.at(0).at(2).toInt(), 0);
        QCOMPARE(rig.bootProtocol.count(), 0);
    } else if (state == UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN) {
        QCOMPARE(rig.adb.count(), 0);
        QCOMPARE(rig.bootProtocol.count(), 1);
        // Waiting with no reset switches the link to the bootloader protocol with false, while an
        // accepted reset switches it with true in resetAnswer.
        QCOMPARE(rig.bootProtocol.at(0).at(0).toBool(), false);
    } else {
        QCOMPARE(rig.adb.count(), 0);
        QCOMPARE(rig.bootProtocol.count(), 0);
    }
}

void TestFirmwareUpdate::resetAnswer_data()
{
    QTest::addColumn<QString>("receiver");
    QTest::addColumn<int>("msgId");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<uint32_t>("state");
    // An answer counts only when its receiver is UpdateFwHelper or empty, its id is 0x80, and its
    // first payload byte is 0x20. 0x21 or an empty payload fails the update. Any other receiver or
    // id is ignored, so the helper keeps waiting in FW_RESETTING.
    QTest::newRow("accepted") << "UpdateFwHelper" << 0x80 << hex("20")
                              << uint32_t(UpdateFwHelper::FW_WAIT_BOOT_KNOWN);
    QTest::newRow("accepted, empty receiver")
        << QString() << 0x80 << hex("20") << uint32_t(UpdateFwHelper::FW_WAIT_BOOT_KNOWN);
    QTest::newRow("another worker's answer")
        << "PingHelper" << 0x80 << hex("20") << uint32_t(UpdateFwHelper::FW_RESETTING);
    QTest::newRow("another id") << "UpdateFwHelper" << 0x23 << hex("20")
                                << uint32_t(UpdateFwHelper::FW_RESETTING);
    QTest::newRow("refused") << "UpdateFwHelper" << 0x80 << hex("21")
                             << uint32_t(UpdateFwHelper::FW_ERROR);
    QTest::newRow("empty answer") << "UpdateFwHelper" << 0x80 << QByteArray()
                                  << uint32_t(UpdateFwHelper::FW_ERROR);
}

void TestFirmwareUpdate::resetAnswer()
{
    QFETCH(QString, receiver);
    QFETCH(int, msgId);
    QFETCH(QByteArray, payload);
    QFETCH(uint32_t, state);

    UpdateFwHelper fw;
    Rig rig(&fw);
    fw.deviceConnectionState(DEVICE_CONNECTED);
    fw.updateFwStart(m_goodPath);

    ADB_Protocol::ADB_MSG msg;
    msg.msgId = uint8_t(msgId);
    msg.length = uint32_t(payload.size());
    // The message buffer gets only as many bytes as the payload has, at most one here.
    memcpy(msg.data, payload.constData(), size_t(payload.size()));
    fw.receiveAdbMessageObj(receiver, msg);
    QCOMPARE(fw.state(), state);

    if (state == UpdateFwHelper::FW_WAIT_BOOT_KNOWN) {
        QCOMPARE(rig.answered.count(), 1);
        QCOMPARE(rig.bootProtocol.count(), 1);
        QCOMPARE(rig.bootProtocol.at(0).at(0).toBool(), true);
        QCOMPARE(rig.lastStatus(), QStringLiteral("Device auto-connection"));
        // The controller is in its bootloader now: polled every tick.
        fw.deviceConnectionState(DEVICE_BOOT_RUN);
        fw.handleTimeout();
        QCOMPARE(rig.lastSent(), hex("F0 0F"));
        // Argument 1 marks the poll type, and argument 2 says no answer is awaited: the poll
        // repeats every tick until an ACK comes.
        QCOMPARE(rig.sent.last().at(1).toBool(), true);  // poll type
        QCOMPARE(rig.sent.last().at(2).toBool(), false); // no answer awaited
        rig.feed(hex("79"));
        QCOMPARE(rig.finishPoll.count(), 1);
        // The ACK ends the polling with true and sends GET, 00 FF, straight away.
        QCOMPARE(rig.finishPoll.at(0).at(0).toBool(), true);
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET));
        QCOMPARE(rig.lastSent(), hex("00 FF"));
    } else if (state == UpdateFwHelper::FW_ERROR) {
        // Refused: ended with a message rather than a page locked for good.
        QVERIFY(!fw.updateFwRunning());
        // The refusal is only shown on the next tick, as error 0x80.
        fw.handleTimeout();
        QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("80")});
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    } else {
        QCOMPARE(rig.bootProtocol.count(), 0);
        QVERIFY(fw.updateFwRunning());
    }

    // An answer to nothing the updater asked for never switches the link.
    UpdateFwHelper idle;
    QSignalSpy idleBoot(&idle, &UpdateFwHelper::setBootloaderProtocol);
    idle.receiveAdbMessageObj(receiver, msg);
    QCOMPARE(idle.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    QCOMPARE(idleBoot.count(), 0);
}

void TestFirmwareUpdate::silentBootloaderCountdown()
{
    UpdateFwHelper fw;
    Rig rig(&fw);
    fw.updateFwStart(m_goodPath);
    // Runs ticks 1 to BOOT_WAIT_TICKS − 1. The counts below, 199 polls against a maximum of 200,
    // fix BOOT_WAIT_TICKS at 200.
    for (int tick = 1; tick < UpdateFwHelper::BOOT_WAIT_TICKS; ++tick)
        fw.handleTimeout();
    QCOMPARE(rig.sent.count(), 199);
    for (const auto &args : rig.sent)
        QCOMPARE(args.at(0).toByteArray(), hex("F0 0F"));
    QCOMPARE(rig.progress.count(), 199);
    // The remaining time drops one second every 20 ticks: tick 1 shows 10 s, tick 20 shows 9 s,
    // and tick 199 shows 1 s.
    QCOMPARE(rig.progress.at(0).at(3).toString(), QStringLiteral("10 s"));
    QCOMPARE(rig.progress.at(19).at(3).toString(), QStringLiteral("9 s"));
    QCOMPARE(rig.progress.at(198).at(0).toInt(), 199);
    QCOMPARE(rig.progress.at(198).at(2).toInt(), 200);
    QCOMPARE(rig.progress.at(198).at(3).toString(), QStringLiteral("1 s"));
    QVERIFY(fw.updateFwRunning());
    QCOMPARE(rig.msgBox.count(), 0);

    // The last tick sends no poll. It gives up, shows the message at once, returns the link to the
    // ADB protocol and goes idle.
    fw.handleTimeout(); // the 200th tick
    QCOMPARE(rig.sent.count(), 199);
    QCOMPARE(rig.lastStatus(), QStringLiteral("Device was not connected"));
    QCOMPARE(rig.status.last().at(3).toBool(), true);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Device was not connected")});
    QCOMPARE(rig.adbProtocol.count(), 1);
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    // A further tick repeats nothing: the message stays single.
    fw.handleTimeout();
    QCOMPARE(rig.msgBox.count(), 1);
}

void TestFirmwareUpdate::blocksAndChecksums()
{
    QCOMPARE(UpdateFwHelper::getChecksum(QByteArray()), uint8_t(0));
    // The checksum is the XOR of all bytes: 01 ^ 02 ^ 04 ^ 08 = 0x0F. An empty block gives 0.
    QCOMPARE(UpdateFwHelper::getChecksum(hex("01 02 04 08")), uint8_t(0x0F));

    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 8192);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    QCOMPARE(rig.lastSent(), hex("31 CE"));
    // The write command is not a poll and does wait for its answer, the opposite of the poll's
    // flags.
    QCOMPARE(rig.sent.last().at(1).toBool(), false);
    QCOMPARE(rig.sent.last().at(2).toBool(), true);
    rig.feed(hex("79"));
    // Address 0 as four big-endian bytes, with their XOR, 00, as the checksum.
    QCOMPARE(rig.lastSent(), hex("00 00 00 00 00"));
    rig.feed(hex("79"));
    QByteArray page = rig.lastSent();
    QCOMPARE(page.size(), 258);
    // 0xFF is the count byte, one less than the 256 data bytes. The checksum covers the count and
    // the data, 257 bytes in all.
    QCOMPARE(uint8_t(page.at(0)), uint8_t(0xFF));
    QCOMPARE(page.mid(1, 256), image.left(256));
    QCOMPARE(uint8_t(page.at(257)), UpdateFwHelper::getChecksum(page.left(257)));
    rig.feed(hex("79"));
    QCOMPARE(rig.lastSent(), hex("31 CE"));
    rig.feed(hex("79"));
    // The second page goes to 0x100, and the XOR of 00 00 01 00 gives 01.
    QCOMPARE(rig.lastSent(), hex("00 00 01 00 01"));
    rig.feed(hex("79"));
    QCOMPARE(rig.lastSent().mid(1, 256), image.mid(256, 256));
}

void TestFirmwareUpdate::writesImage_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QByteArray>("sn");
    QTest::addColumn<int>("size");
    // Identity exchange: GET, GET ID, GET ID COMPLEX, GET DEVICE SN.
    QTest::newRow("0x90") << 0x90 << hex("00 02 09 21 31") << QByteArray() << 8192;
    QTest::newRow("0x91 without AES")
        << 0x91 << hex("00 02 09 21 31 A0 A1 A4") << snReply(false) << 12288;
    QTest::newRow("0x90 at the size limit")
        << 0x90 << hex("00 02 09 21 31") << QByteArray() << 49152;
}

void TestFirmwareUpdate::writesImage()
{
    QFETCH(int, version);
    QFETCH(QByteArray, commands);
    QFETCH(QByteArray, sn);
    QFETCH(int, size);

    // The size doubles as the seed, so each row writes different content.
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, size, uint32_t(size));
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(uint8_t(version), commands, sn);

    QList<QByteArray> identity;
    // Index 0 of the sent blocks is the poll, and indices 1 to 4 are the identity exchange.
    for (int i = 1; i <= 4; ++i)
        identity << rig.sent.at(i).at(0).toByteArray();
    QCOMPARE(identity,
             (QList<QByteArray>{command(0x00), command(0x02), command(0x09), command(0xA4)}));
    QCOMPARE(fw.identity().version, uint8_t(version));
    QCOMPARE(fw.identity().flashSizeKb, FLASH_KB);
    QCOMPARE(rig.lastStatus(), QStringLiteral("Firmware writing"));
    QCOMPARE(rig.limitSet.count(), 1);
    // Before writing, the watchdog limit is raised to 10000, and it must be reset at least once
    // afterwards.
    QCOMPARE(rig.limitSet.at(0).at(0).value<uint32_t>(), 10000u);
    QVERIFY(fw.updateFwRunning());

    const Written flash = rig.write();
    // The whole file is written, trailer included, from address 0 without gaps.
    QCOMPARE(flashImage(flash), image); // trailer included
    QCOMPARE(flash.pagesSent, size / 256);
    QCOMPARE(rig.lastSent(), command(0x21)); // GO last
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    QCOMPARE(rig.lastStatus(), QStringLiteral("Updating finish"));
    QCOMPARE(rig.status.last().at(3).toBool(), true);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
    QCOMPARE(rig.adbProtocol.count(), 1);
    QVERIFY(rig.limitReset.count() >= 1);
    QCOMPARE(rig.progress.last().at(0).toInt(), 100);
    // A null text means the bar shows a percentage instead of a countdown.
    QVERIFY(rig.progress.last().at(3).toString().isNull()); // a percentage
    // Every ACK and closing ACK confirmed to the link: poll, 4 replies, 3 per page, GO;
    // the refused SN command too when the bootloader has none.
    QCOMPARE(rig.answered.count(), 1 + 4 + 3 * (size / 256) + 1);
}

void TestFirmwareUpdate::aesImageSendsIvAndPayload()
{
    const QByteArray image = FirmwareImageBuilder::aes(FEAD3, FEAD4, 8192, 99);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(0x91, hex("00 02 09 21 31 A0 A1 A4"), snReply(true));
    QVERIFY(fw.identity().aesPresent);
    // With AES present, the IV command 0xA0 comes before any write, and the IV then goes out with
    // its XOR checksum.
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IV_CMD));
    QCOMPARE(rig.lastSent(), command(0xA0));
    rig.feed(hex("79"));
    QCOMPARE(rig.lastSent(),
             image.mid(8, 16) + char(UpdateFwHelper::getChecksum(image.mid(8, 16))));
    rig.feed(hex("79"));
    // AES pages are written with command 0xA1, not 0x31.
    QCOMPARE(rig.lastSent(), command(0xA1));

    const Written flash = rig.write();
    // 8192 payload bytes make 32 pages. The 256-byte header itself is never written.
    QCOMPARE(flash.writeCommands, 32);
    QCOMPARE(flashImage(flash), image.mid(256)); // from address 0, header left out
    QCOMPARE(rig.progress.last().at(0).toInt(), 100);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdate::idComplexAlwaysCollects22Bytes()
{
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, m_goodPath);
    rig.feed(hex("79"));
    rig.feed(reply(hex("90 00 02 09 21 31")));
    rig.feed(reply(hex("13 04")));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET_ID_COMPLEX));

    // Length byte 10, but 22 data bytes follow; the 11th is not taken for the closing ACK.
    QByteArray data = idComplex(0x79, 0x79);
    data[10] = char(0x79);
    data[11] = char(0x79);
    rig.feed(hex("79 0A") + data);
    // After 22 data bytes, the helper waits for the closing ACK; the state only moves on once that
    // byte arrives.
    QCOMPARE(fw.replyPhase(), uint32_t(UpdateFwHelper::REPLY_END_ACK));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET_ID_COMPLEX));
    QCOMPARE(fw.identity().fead3, uint8_t(0x79));
    QCOMPARE(fw.identity().flashSizeKb, FLASH_KB);
    // Bytes 10 and 11 become the low half of uid1 little-endian, 0x7979, so the helper read them
    // as data.
    QCOMPARE(fw.identity().uid1, 0x7979u);
    rig.feed(hex("79"));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET_SN));
    QCOMPARE(rig.lastSent(), command(0xA4));
}

void TestFirmwareUpdate::productIdLogged()
{
    UpdateFwHelper fw;
    // ignoreMessage also fails the slot if this debug line is never printed.
    QTest::ignoreMessage(QtDebugMsg, "UPDATE_FW_HELPER: PID: 1043");
    fw.updateIdParams(hex("13 04"));
    QCOMPARE(fw.identity().productId, 1043u);
}

void TestFirmwareUpdate::pageNack_data()
{
    QTest::addColumn<QList<int>>("refused");
    QTest::addColumn<bool>("succeeds");
    // Page numbers count over the whole run. One refusal restarts from address 0, and a second
    // refusal, even on the retry, ends the update.
    QTest::newRow("once, mid image") << QList<int>{5} << true;
    QTest::newRow("once, last page") << QList<int>{31} << true;
    QTest::newRow("twice") << QList<int>{5, 20} << false;
}

void TestFirmwareUpdate::pageNack()
{
    QFETCH(QList<int>, refused);
    QFETCH(bool, succeeds);

    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 8192);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    const Written flash = rig.write([&](int page) { return refused.contains(page); });

    // The retry starts again at address 0 with the progress bar back at 0.
    QCOMPARE(flash.addresses.at(refused.first() + 1), 0u);
    QCOMPARE(rig.progress.count(QVariantList{0, 0, 100, QString()}), 2);
    if (succeeds) {
        // Refusing page 5 gives 6 pages before the retry and 32 in it, 38 in all.
        QCOMPARE(flash.pagesSent, refused.first() + 1 + 32);
        QCOMPARE(flashImage(flash), image);
        QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
    } else {
        QCOMPARE(flash.pagesSent, refused.last() + 1);
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_ERROR));
        // Failing twice is reported with the FW_ERR_SIZE value, which the message shows as 1.
        QCOMPARE(fw.errorCode(), uint32_t(FW_ERR_SIZE));
        QVERIFY(!fw.updateFwRunning());
        const int sentBefore = rig.sent.count();
        fw.handleTimeout();
        // The tick after the error only shows the message; it sends nothing more to the
        // bootloader.
        QCOMPARE(rig.sent.count(), sentBefore);
        QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("1")});
        QCOMPARE(rig.lastStatus(), QStringLiteral("Update error"));
        // Status argument 2 shows the restart hint.
        QCOMPARE(rig.status.last().at(2).toBool(), true); // restart hint
        QCOMPARE(rig.status.last().at(3).toBool(), true);
        QCOMPARE(rig.adbProtocol.count(), 1);
    }
}

void TestFirmwareUpdate::bootloaderWithoutDeviceSn()
{
    // Not listed, sent all the same, refused; writing waits for the refusal so
    // that no write command overlaps it, and the page retry stays available.
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.feed(hex("79"));
    rig.feed(reply(hex("91 00 02 09 21 31 A0 A1")));
    rig.feed(reply(hex("13 04")));
    rig.feed(reply(idComplex()));
    QCOMPARE(rig.lastSent(), command(0xA4));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET_SN));
    rig.feed(hex("1F"));
    QCOMPARE(rig.lastSent(), command(0x31));
    QVERIFY(!fw.identity().aesPresent);

    const Written flash = rig.write([](int page) { return page == 3; });
    QCOMPARE(flashImage(flash), image);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdate::shortDeviceSnMeansNoAes()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    // Twelve bytes, the last one non-zero: no AES flag in it.
    rig.identify(0x91, hex("00 02 09 21 31 A0 A1 A4"), hex("11111111 22222222 33333301"));
    QVERIFY(!fw.identity().aesPresent);
    QCOMPARE(rig.lastSent(), command(0x31));
    rig.write();
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdate::goNeedsItsAck()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    const auto toGo = [&](Rig &rig) {
        startUnknown(rig, writeImage(image));
        rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
        // A 4096-byte image has 16 pages, each acknowledged three times, which brings the helper
        // to GO. Running is already false while GO waits for its answer.
        for (int i = 0; i < 16 * 3; ++i)
            rig.feed(hex("79"));
        QCOMPARE(rig.fw->state(), uint32_t(UpdateFwHelper::FW_GO));
        QCOMPARE(rig.lastSent(), command(0x21));
        QVERIFY(!rig.fw->updateFwRunning());
    };

    {
        // NACK to GO: sent again, then accepted.
        UpdateFwHelper fw;
        Rig rig(&fw);
        toGo(rig);
        const int resets = rig.limitReset.count();
        rig.feed(hex("1F"));
        QCOMPARE(rig.lastSent(), command(0x21));
        // Each resend of GO also resets the watchdog limit.
        QCOMPARE(rig.limitReset.count(), resets + 1);
        QCOMPARE(rig.messages().size(), 0);
        rig.feed(hex("79"));
        QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
    }
    {
        // GO never accepted: an error, not endless retries.
        UpdateFwHelper fw;
        Rig rig(&fw);
        toGo(rig);
        // One more NACK than the resends allow. GO goes out 1 + GO_RETRIES times before the error.
        rig.feed(hex("1F 1F 1F 1F"));
        int goSent = 0;
        for (const auto &args : rig.sent)
            goSent += args.at(0).toByteArray() == command(0x21) ? 1 : 0;
        QCOMPARE(goSent, 1 + UpdateFwHelper::GO_RETRIES);
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_ERROR));
        fw.handleTimeout();
        QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("80")});
    }
    {
        // GO unanswered: no success, the operator hears of the silence.
        UpdateFwHelper fw;
        Rig rig(&fw);
        toGo(rig);
        // A watchdog overflow addressed to this helper while GO is unanswered ends with error
        // 0x100 instead of reporting success.
        fw.watchDogOverflowObj(0, QStringLiteral("UpdateFwHelper"));
        QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("100")});
        QVERIFY(!rig.messages().contains(QStringLiteral("Firmware update successful")));
    }
}

void TestFirmwareUpdate::checkFailuresReported_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("openable");
    QTest::addColumn<QString>("code");
    // What depends on the bootloader's version and identity.
    const QByteArray plain = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    QByteArray corrupt = plain;
    // Flipping bit 6 of byte 10 changes the payload, so the plain checksum fails.
    corrupt[10] = char(corrupt.at(10) ^ 0x40);
    const QByteArray aes = FirmwareImageBuilder::aes(FEAD3, FEAD4, 4096);
    QByteArray lowerMarker = aes;
    lowerMarker.replace(0, 8, "bootld91");
    QByteArray aesCorrupt = aes;
    // Byte 300 lies in the AES payload, past the 256-byte header.
    aesCorrupt[300] = char(aesCorrupt.at(300) ^ 1);
    QTest::newRow("too large") << FirmwareImageBuilder::plain(FEAD3, FEAD4, 53248) << true << "2";
    // Swapping the two identity bytes produces an image for another controller.
    QTest::newRow("other identity")
        << FirmwareImageBuilder::plain(FEAD4, FEAD3, 4096) << true << "8";
    // The row tag's "AES" makes checkFailuresReported present a 0x91 bootloader with AES, which
    // refuses this plain image on size.
    QTest::newRow("plain image, AES bootloader") << plain << true << "1";
    QTest::newRow("wrong size") << plain.left(4000) << true << "1";
    QTest::newRow("plain checksum") << corrupt << true << "10";
    QTest::newRow("AES marker") << lowerMarker << true << "4";
    QTest::newRow("AES checksum") << aesCorrupt << true << "10";
}

void TestFirmwareUpdate::checkFailuresReported()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, openable);
    QFETCH(QString, code);

    const QString path = openable ? writeImage(image) : m_dir.filePath(QStringLiteral("missing"));
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, path);
    // The bootloader is chosen from the row tag: any tag containing "AES", in upper case,
    // identifies as 0x91 with AES. Renaming a row therefore changes what it tests.
    const bool aes = QByteArray(QTest::currentDataTag()).contains("AES");
    rig.identify(aes ? 0x91 : 0x90, aes ? hex("00 02 09 21 31 A0 A1 A4") : hex("00 02 09 21 31"),
                 aes ? snReply(true) : QByteArray());
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_ERROR));
    // The checks run once the identity is known and before any write command, so the last block is
    // still the SN command.
    QCOMPARE(rig.lastSent(), command(0xA4)); // nothing written
    QCOMPARE(rig.limitSet.count(), 0);
    fw.handleTimeout();
    // The old firmware is intact: started again rather than left in the bootloader.
    QCOMPARE(rig.lastSent(), command(0x21));
    QCOMPARE(rig.sent.last().at(1).toBool(), true);  // ahead of anything queued
    QCOMPARE(rig.sent.last().at(2).toBool(), false); // the link switches back at once
    QCOMPARE(rig.adbProtocol.count(), 1);
    QCOMPARE(rig.lastStatus(), QStringLiteral("Starting the old firmware again"));
    QCOMPARE(rig.status.last().at(3).toBool(), false);
    QVERIFY(!fw.updateFwRunning()); // the operator may leave the page meanwhile
    QVERIFY(fw.restartPending());
    // Nothing said of it until the firmware answers: the switch back loses the device first.
    fw.deviceConnectionState(DEVICE_NONE);
    fw.handleTimeout();
    QCOMPARE(rig.msgBox.count(), 0);
    QVERIFY(!fw.restartedAfterError());
    fw.deviceConnectionState(DEVICE_CONNECTED);
    QCOMPARE(
        rig.messages(),
        QStringList{UPDATE_ERROR + code +
                    "\nNothing was written: the firmware on the controller was started again."});
    QVERIFY(fw.restartedAfterError());
    QCOMPARE(rig.lastStatus(), QStringLiteral("Update error"));
    QCOMPARE(rig.status.last().at(3).toBool(), true);
    // The protocol switch happens only once. Switching again on reconnect would drop the
    // controller that was just found.
    QCOMPARE(rig.adbProtocol.count(), 1); // not again: it would drop the controller just found
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    QVERIFY(!fw.restartPending());
}

void TestFirmwareUpdate::restartNotAnswered()
{
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(FirmwareImageBuilder::plain(FEAD4, FEAD3, 4096), "other.bin"));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    fw.handleTimeout();
    QCOMPARE(rig.lastSent(), command(0x21));
    fw.deviceConnectionState(DEVICE_NONE);
    // After the restart GO, the device stays gone for the full BOOT_WAIT_TICKS. The message only
    // appears on the last tick.
    for (int tick = 1; tick < UpdateFwHelper::BOOT_WAIT_TICKS; ++tick)
        fw.handleTimeout();
    QCOMPARE(rig.msgBox.count(), 0);
    fw.handleTimeout();
    // Not claimed as started: the operator is told what to do.
    QCOMPARE(rig.messages(),
             QStringList{UPDATE_ERROR + QStringLiteral("8\nNothing was written, but the controller "
                                                       "did not answer with its firmware. Please "
                                                       "switch it off and on again; if it still "
                                                       "does not answer, repeat the update.")});
    QVERIFY(!fw.restartedAfterError());
    QCOMPARE(rig.status.last().at(3).toBool(), true);
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    // A late answer changes nothing.
    fw.deviceConnectionState(DEVICE_CONNECTED);
    QCOMPARE(rig.msgBox.count(), 1);
}

void TestFirmwareUpdate::imageCheckedBeforeReset_data()
{
    // Only what holds for every bootloader; the rest waits for its identity.
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("openable");
    // QFile::resize extends the file without writing its bytes. The size check alone must refuse
    // it, without reading the contents.
    QTest::addColumn<qint64>("sparseSize"); // > 0: a file of this size, its bytes never read
    QTest::addColumn<QString>("code");
    const QByteArray plain = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    // 0x20 for a missing file, 0x1 for an empty one, and 0x2 for anything beyond 64 MiB. These
    // hold whatever the bootloader turns out to be.
    QTest::newRow("missing file") << plain << false << qint64(0) << "20";
    QTest::newRow("empty file") << QByteArray() << true << qint64(0) << "1";
    QTest::newRow("larger than any flash")
        << QByteArray() << true << qint64(64 * 1024 * 1024 + 1) << "2";
}

void TestFirmwareUpdate::imageCheckedBeforeReset()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, openable);
    QFETCH(qint64, sparseSize);
    QFETCH(QString, code);
    const QString path = openable ? writeImage(image, QStringLiteral("checked.bin"))
                                  : m_dir.filePath(QStringLiteral("missing"));
    if (sparseSize > 0)
        QVERIFY(QFile::resize(path, sparseSize));
    // In both device states, a bad file is refused before any reset or protocol switch, with
    // nothing sent.
    for (const Device_State_e deviceState : {DEVICE_CONNECTED, DEVICE_NONE}) {
        UpdateFwHelper fw;
        Rig rig(&fw);
        fw.deviceConnectionState(deviceState);
        fw.updateFwStart(path);
        // Neither the reset request nor the switch to the bootloader: the controller stays as it
        // is.
        QCOMPARE(rig.adb.count(), 0);
        QCOMPARE(rig.bootProtocol.count(), 0);
        QCOMPARE(rig.adbProtocol.count(), 0);
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
        QVERIFY(!fw.updateFwRunning());
        QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + code});
        QCOMPARE(rig.lastStatus(), QStringLiteral("Update error"));
        QCOMPARE(rig.status.last().at(3).toBool(), true);
        fw.handleTimeout();
        QCOMPARE(rig.sent.count(), 0);
        QCOMPARE(rig.msgBox.count(), 1);
    }
    // checkImageFile gives the same code as the message, which is written in hex.
    QCOMPARE(UpdateFwHelper::checkImageFile(path), uint32_t(code.toUInt(nullptr, 16)));
}

void TestFirmwareUpdate::pollRefusedSendsGet()
{
    // A bootloader that does not know the poll refuses it: answered all the same.
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    // A NACK to the poll still ends the polling and leads to GET. An answered poll is counted
    // either way.
    rig.feed(hex("1F"));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET));
    QCOMPARE(rig.lastSent(), command(0x00));
    QCOMPARE(rig.finishPoll.count(), 1);
    QCOMPARE(rig.answered.count(), 1);
    rig.feed(reply(hex("90 00 02 09 21 31")));
    rig.feed(reply(hex("13 04")));
    rig.feed(reply(idComplex()));
    // A 0x90 bootloader refuses the device SN command here, and writing follows that refusal.
    rig.feed(hex("1F"));
    QCOMPARE(flashImage(rig.write()), image);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdate::realignsCommandReading()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    // After the realigning byte, whatever arrives while the line drains is not
    // read; the poll then asks again.
    const auto drainThenPoll = [](Rig &rig, const QByteArray &stray) {
        QCOMPARE(rig.lastSent(), hex("55"));
        QCOMPARE(rig.sent.last().at(2).toBool(), false); // no answer is certain
        const int sent = rig.sent.count();
        rig.feed(stray);
        // During the first REALIGN_WAIT_TICKS − 1 ticks, everything on the line is ignored and
        // nothing is sent. The next tick polls again.
        for (int i = 1; i < UpdateFwHelper::REALIGN_WAIT_TICKS; ++i)
            rig.fw->handleTimeout();
        QCOMPARE(rig.sent.count(), sent);
        QVERIFY(rig.fw->updateFwRunning());
        rig.fw->handleTimeout();
        QCOMPARE(rig.lastSent(), hex("F0 0F"));
    };
    {
        // GET refused: one byte, a quiet line and the poll again.
        UpdateFwHelper fw;
        Rig rig(&fw);
        startUnknown(rig, writeImage(image));
        rig.feed(hex("79"));
        QCOMPARE(rig.lastSent(), command(0x00));
        rig.feed(hex("1F"));
        drainThenPoll(rig, hex("1F 79 0F"));
        rig.feed(hex("79"));
        QCOMPARE(rig.lastSent(), command(0x00));
        rig.feed(reply(hex("90 00 02 09 21 31")));
        rig.feed(reply(hex("13 04")));
        rig.feed(reply(idComplex()));
        rig.feed(hex("1F"));
        rig.write();
        QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
    }
    {
        // The answer came after the first byte, so the link took it for the echo
        // and passed on the echo of the second byte. For the poll that is its
        // answer, and GET follows; for GET it is a failed command.
        UpdateFwHelper fw;
        Rig rig(&fw);
        startUnknown(rig, writeImage(image));
        // 0F is the second byte of the poll F0 0F. Taken as the poll's answer, it leads to GET.
        rig.feed(hex("0F"));
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_GET));
        QCOMPARE(rig.lastSent(), command(0x00));
        QCOMPARE(rig.finishPoll.count(), 1);
        // FF is the second byte of GET, 00 FF, so it fails GET and starts the realign.
        rig.feed(hex("FF"));
        drainThenPoll(rig, QByteArray());
    }
    {
        // Bounded: a bootloader that refuses every poll and every GET ends in 0x80.
        UpdateFwHelper fw;
        Rig rig(&fw);
        startUnknown(rig, writeImage(image));
        // Each cycle is a refused poll, a refused GET, the realign byte and a quiet line. After
        // REALIGN_TRIES cycles, one more pair of refusals ends with FW_ERR_NACK.
        for (int i = 0; i < UpdateFwHelper::REALIGN_TRIES; ++i) {
            rig.feed(hex("1F"));
            QCOMPARE(rig.lastSent(), command(0x00));
            rig.feed(hex("1F"));
            drainThenPoll(rig, QByteArray());
        }
        rig.feed(hex("1F 1F"));
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_ERROR));
        QCOMPARE(fw.errorCode(), uint32_t(FW_ERR_NACK));
    }
}

void TestFirmwareUpdate::unknownVersionTakesAnyFile()
{
    // Neither a size rule nor a checksum for a bootloader other than 0x90 and 0x91.
    QByteArray image(1000, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image, QStringLiteral("any.bin")));
    rig.identify(0x92, hex("00 02 09 21 31"), QByteArray());
    QCOMPARE(rig.lastSent(), command(0x31));
    const Written flash = rig.write();
    // 1000 bytes take four pages. The last one is padded past byte 1000, which the left() below
    // ignores.
    QCOMPARE(flash.pagesSent, 4);
    QCOMPARE(flashImage(flash).left(image.size()), image);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdate::verifyAfterWriting_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QByteArray>("commands");
    // −1 means no page differs, and 0 or 31 names the page read back with one bit flipped.
    QTest::addColumn<int>("corruptPage"); // -2: READ refused
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("info");
    // 0x11 in the GET list is what makes the helper read the flash back.
    const QByteArray withRead = hex("00 02 09 11 21 31");
    const QString notVerified = QStringLiteral("the firmware was not verified.");
    QTest::newRow("reads back equal")
        << true << withRead << -1 << int(UpdateFwHelper::VERIFY_PASSED) << QString();
    QTest::newRow("first page differs")
        << true << withRead << 0 << int(UpdateFwHelper::VERIFY_FAILED) << QString();
    QTest::newRow("last page differs")
        << true << withRead << 31 << int(UpdateFwHelper::VERIFY_FAILED) << QString();
    QTest::newRow("read refused") << true << withRead << -2 << int(UpdateFwHelper::VERIFY_SKIPPED)
                                  << "The bootloader refused to read the flash back: " +
                                         notVerified;
    QTest::newRow("no READ MEMORY")
        << true << hex("00 02 09 21 31") << -1 << int(UpdateFwHelper::VERIFY_SKIPPED)
        << "The bootloader cannot read the flash back: " + notVerified;
    QTest::newRow("switched off") << false << withRead << -1 << int(UpdateFwHelper::VERIFY_SKIPPED)
                                  << QString();
}

void TestFirmwareUpdate::verifyAfterWriting()
{
    QFETCH(bool, enabled);
    QFETCH(QByteArray, commands);
    QFETCH(int, corruptPage);
    QFETCH(int, result);
    QFETCH(QString, info);

    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 8192, 3);
    UpdateFwHelper fw;
    Rig rig(&fw);
    fw.setVerifyAfterWriting(enabled);
    startUnknown(rig, writeImage(image));
    rig.identify(0x90, commands, QByteArray());
    // An empty page maps to one zero byte because write() probes readBack with an empty page. Only
    // −2 returns empty, which is a refusal.
    const Written flash = rig.write({}, [&](uint32_t address, QByteArray stored) {
        if (corruptPage == -2)
            return QByteArray();
        // Flips bit 2 of byte 100 in the named page only.
        if (address == uint32_t(corruptPage) * 256 && !stored.isEmpty())
            stored[100] = char(stored.at(100) ^ 0x04);
        return stored.isEmpty() ? QByteArray(1, '\0') : stored;
    });
    QCOMPARE(int(fw.verifyResult()), result);
    QCOMPARE(flashImage(flash), image);

    QCOMPARE(rig.infos(), info.isEmpty() ? QStringList() : QStringList{info});

    int goSent = 0;
    for (const auto &args : rig.sent)
        goSent += args.at(0).toByteArray() == command(0x21) ? 1 : 0;
    if (result == UpdateFwHelper::VERIFY_FAILED) {
        // Caught before GO: the firmware is not started, the operator is told to repeat.
        QCOMPARE(flash.reads.last(), uint32_t(corruptPage) * 256);
        QCOMPARE(goSent, 0);
        QCOMPARE(fw.errorCode(), uint32_t(FW_ERR_VERIFY));
        QVERIFY(!fw.updateFwRunning());
        fw.handleTimeout();
        QCOMPARE(rig.messages(),
                 QStringList{UPDATE_ERROR +
                             QStringLiteral("200\nThe written firmware did not read "
                                            "back correctly. Please repeat the update.")});
        QVERIFY(!fw.restartedAfterError());
        QCOMPARE(rig.status.last().at(3).toBool(), true);
        return;
    }
    QCOMPARE(goSent, 1);
    QCOMPARE(rig.messages().last(), QStringLiteral("Firmware update successful"));
    const bool read = result == UpdateFwHelper::VERIFY_PASSED;
    // A passed check reads all 32 pages, the last one at 31 × 256.
    QCOMPARE(flash.reads.size(), read ? 32 : 0);
    if (read)
        QCOMPARE(flash.reads.last(), uint32_t(31 * 256));
    // The bar covers writing and reading and reaches 100 % once, at the end.
    int hundreds = 0;
    int previous = 0;
    for (const auto &args : rig.progress) {
        if (args.at(2).toInt() != 100)
            continue;
        QVERIFY(args.at(0).toInt() >= previous);
        previous = args.at(0).toInt();
        hundreds += previous == 100 ? 1 : 0;
    }
    QCOMPARE(hundreds, 1);
    if (read)
        QVERIFY(rig.progress.contains(QVariantList{50, 0, 100, QString()}));
}

void TestFirmwareUpdate::aesNotVerifiedAndRetriedFromIv()
{
    const QByteArray image = FirmwareImageBuilder::aes(FEAD3, FEAD4, 8192, 99);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(0x91, hex("00 02 09 11 21 31 A0 A1 A4"), snReply(true));
    // Refusing page 4 restarts from the IV, so pages 0 to 4 took address entries 0 to 4 and entry
    // 5 is the retry at 0.
    const Written flash = rig.write([](int page) { return page == 4; });
    // The retry starts the decryption chain again: IV command and IV before page 0.
    QCOMPARE(flash.ivSent, 2);
    QCOMPARE(flash.iv, image.mid(8, 16));
    QCOMPARE(flash.addresses.at(5), 0u);
    QCOMPARE(flashImage(flash), image.mid(256));
    // Even with 0x11 listed, nothing is read back from an AES image.
    QCOMPARE(flash.reads.size(), 0);
    QCOMPARE(int(fw.verifyResult()), int(UpdateFwHelper::VERIFY_SKIPPED));
    QVERIFY(rig.infos().contains(
        QStringLiteral("An encrypted image cannot be read back: the firmware was not verified.")));
    QCOMPARE(rig.messages().last(), QStringLiteral("Firmware update successful"));
}

void TestFirmwareUpdate::nackInsteadOfClosingAck()
{
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, m_goodPath);
    rig.feed(hex("79"));
    // ACK, N = 1, data 90 00, then a NACK in place of the closing ACK.
    rig.feed(hex("79 01 90 00 1F"));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_ERROR));
    QCOMPARE(fw.errorCode(), uint32_t(FW_ERR_NACK));
    // Later bytes do not replace the first cause.
    rig.feed(hex("1F 79 1F"));
    QCOMPARE(fw.errorCode(), uint32_t(FW_ERR_NACK));
    fw.handleTimeout();
    // The error leads to the restart path, so the message only appears once the device is
    // connected again.
    fw.deviceConnectionState(DEVICE_CONNECTED); // the old firmware answers again
    QCOMPARE(rig.messages().first().section(QLatin1Char('\n'), 0, 0),
             UPDATE_ERROR + QStringLiteral("80"));
}

void TestFirmwareUpdate::strayBytesIgnored()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    // Bytes other than ACK and NACK while polling change nothing.
    rig.feed(hex("00 55 F0"));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    const int sent = rig.sent.count();
    // Bytes other than ACK and NACK, 0x7A included, neither answer the write command nor resend
    // it.
    rig.feed(hex("00 31 CE 7A"));
    QCOMPARE(rig.sent.count(), sent);
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_WRITE_CMD));
    rig.write();
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdate::watchdogAlwaysReportsError()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    // The device model answers the switch back with state 0 at once: the
    // order that used to swallow the report.
    connect(&fw, &UpdateFwHelper::setAdbProtocol, &fw,
            [&fw] { fw.deviceConnectionState(DEVICE_NONE); });
    startUnknown(rig, writeImage(image));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    // The ACKs for the write command and the address bring the helper to FW_PAGE.
    rig.feed(hex("79 79"));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_PAGE));

    // An overflow addressed to another receiver is ignored.
    fw.watchDogOverflowObj(0, QStringLiteral("PingHelper"));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_PAGE));
    fw.watchDogOverflowObj(0, QStringLiteral("UpdateFwHelper"));
    QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("100")});
    QCOMPARE(rig.lastStatus(), QStringLiteral("Update error"));
    QCOMPARE(rig.adbProtocol.count(), 1);
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    fw.handleTimeout();
    QCOMPARE(rig.msgBox.count(), 1);

    // Not updating: the link goes back to frames, nothing is shown.
    fw.watchDogOverflowObj(0, QStringLiteral("UpdateFwHelper"));
    QCOMPARE(rig.adbProtocol.count(), 2);
    QCOMPARE(rig.msgBox.count(), 1);
}

void TestFirmwareUpdate::deviceLostMidUpdate()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    // Losing the device mid-update ends at once with error 0x100 and brings the button back.
    fw.deviceConnectionState(DEVICE_NONE);
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("100")});
    QCOMPARE(rig.status.last().at(3).toBool(), true); // the button comes back

    // A pending error keeps its own code when the device goes.
    UpdateFwHelper other;
    Rig rig2(&other);
    startUnknown(rig2, writeImage(FirmwareImageBuilder::plain(FEAD4, FEAD3, 4096), "other.bin"));
    rig2.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    // A failed identity check already waiting to restart keeps its code 8. The device is gone, so
    // no restart is claimed.
    other.deviceConnectionState(DEVICE_NONE);
    // Gone, so nothing to start again.
    QCOMPARE(rig2.messages(), QStringList{UPDATE_ERROR + QStringLiteral("8")});
    QVERIFY(!other.restartedAfterError());
}

void TestFirmwareUpdate::startFromAnotherThread()
{
    QThread thread;
    auto *fw = new UpdateFwHelper;
    // From here on, the helper's slots run on the other thread. The spies are replaced by lambdas
    // with this as their context, so the counters are only touched on the test thread.
    fw->moveToThread(&thread);
    connect(&thread, &QThread::finished, fw, &QObject::deleteLater);
    // Counted on this thread (queued), never written from the other one.
    int bootSwitches = 0;
    QStringList statusTexts;
    connect(fw, &UpdateFwHelper::setBootloaderProtocol, this, [&] { ++bootSwitches; });
    connect(fw, &UpdateFwHelper::on_updateFwState, this,
            [&](const QString &text) { statusTexts << text; });
    ThreadStarter::start(thread);
    // A failed check returns early: still stop and join the thread.
    const auto stop = qScopeGuard([&thread] {
        ThreadStarter::quit(thread);
        ThreadStarter::wait(thread, QDeadlineTimer(10000));
    });

    fw->updateFwStart(m_goodPath);
    // Running from the press on, also while the start is being taken over there.
    std::atomic<bool> started{false};
    QueuedCall::invoke(fw, [&started] { started = true; });
    // The loop checks updateFwRunning() until the lambda handed to QueuedCall::invoke has set the
    // flag. The start must already report running at the moment of the call.
    while (!started.load())
        QVERIFY(fw->updateFwRunning());
    // QTRY_COMPARE processes events while waiting, so the queued signal reaches the counter.
    QTRY_COMPARE(bootSwitches, 1);
    QCOMPARE(statusTexts, QStringList{QStringLiteral("Waiting for device to connect")});
    QCOMPARE(fw->state(), uint32_t(UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN));

    // A second press while one runs changes nothing.
    fw->updateFwStart(QStringLiteral("/other.bin"));
    std::atomic<bool> drained{false};
    QueuedCall::invoke(fw, [&drained] { drained = true; });
    QTRY_VERIFY(drained.load());
    // Delivers any queued signals still waiting before the count is checked.
    QCoreApplication::processEvents();
    QCOMPARE(bootSwitches, 1);
    QVERIFY(fw->updateFwRunning());
}

QTEST_GUILESS_MAIN(TestFirmwareUpdate)
#include "tst_firmware_update.moc"
