// The firmware updater fed its bootloader's answers one byte at a time: real
// answers of the virtual bootloader, cut, corrupted or mixed with arbitrary
// bytes, ticks, watchdog overflows and link changes. Whatever arrives, every
// block sent is well formed, a page goes out only for an image the learned
// identity accepts and holds that image's bytes, success needs every page
// written, and the update always ends.

#include "FuzzCheck.h"
#include "VirtualBootloader.h"
#include "firmware/BootloaderBlocks.h"
#include "firmware/FirmwareImageBuilder.h"
#include "firmware/UpdateFwHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <memory>

namespace {

constexpr uint8_t FEAD3 = 0x5A;
constexpr uint8_t FEAD4 = 0xC3;
// A small flash: one 4 KB image fills it, so a whole update is a short input.
constexpr uint32_t FLASH_KB = VirtualBootloader::BOOTLOADER_KB + 4;
constexpr int IMAGE_BYTES = 4096;
// Ticks and overflows after the input within which the update must have ended:
// the wait for the bootloader and the wait for the old firmware, with room.
constexpr int END_STEPS = 3 * UpdateFwHelper::BOOT_WAIT_TICKS;

std::unique_ptr<QCoreApplication> g_app;
std::unique_ptr<QTemporaryDir> g_dir;

struct Image
{
    QString path;
    QByteArray bytes;
};
Image g_images[3];

Image writeImage(const QString &name, const QByteArray &bytes)
{
    Image image{g_dir->filePath(name), bytes};
    QFile file(image.path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    return image;
}

// What went to the bootloader and what it answered.
struct Rig
{
    explicit Rig(const VirtualControllerConfig &config, const Image &image)
        : cfg(config), boot(&cfg), image(image)
    {
        QObject::connect(&fw, &UpdateFwHelper::sendMessageToComPort,
                         [this](QByteArray block, bool, bool) { sent(block); });
        QObject::connect(&fw, &UpdateFwHelper::updateProgressBar,
                         [](int value, int min, int max, QString) {
                             if (max > min)
                                 FUZZ_CHECK(value >= min && value <= max);
                         });
        QObject::connect(&fw, &UpdateFwHelper::updateSucceeded, [this] { succeeded(); });
    }

    void sent(const QByteArray &block)
    {
        const int size = block.size();
        const uint8_t first = uint8_t(block.at(0));
        if (size == 1) {
            FUZZ_CHECK(first == UpdateFwHelper::BL_REALIGN);
        } else if (size == 2) {
            FUZZ_CHECK(uint8_t(block.at(1)) == uint8_t(~first));
            lastCommand = first;
        } else {
            // Address, IV and page blocks end with the XOR of their bytes.
            FUZZ_CHECK(size == 5 || size == 17 || size == FirmwareImage::PAGE_SIZE + 2);
            FUZZ_CHECK(BootloaderBlocks::checksum(block.left(size - 1)) ==
                       uint8_t(block.at(size - 1)));
            if (size == 5)
                lastAddress = qint64(uint32_t(first) << 24 | uint32_t(uint8_t(block.at(1))) << 16 |
                                     uint32_t(uint8_t(block.at(2))) << 8 | uint8_t(block.at(3)));
            else if (size == 17)
                FUZZ_CHECK(block == BootloaderBlocks::iv(image.bytes));
            else
                pageSent(block);
        }
        toBoot.append(block);
    }

    void pageSent(const QByteArray &block)
    {
        const BootloaderIdentity &id = fw.identity();
        FUZZ_CHECK(lastAddress >= 0);
        FUZZ_CHECK(FirmwareImage::check(image.bytes, id) == FW_ERR_NONE);
        const qint64 offset = lastAddress + (id.aesPresent ? FirmwareImage::AES_HEADER_SIZE : 0);
        FUZZ_CHECK(offset < image.bytes.size());
        FUZZ_CHECK(block == BootloaderBlocks::page(image.bytes, offset));
        written.insert(lastAddress);
    }

    void succeeded()
    {
        FUZZ_CHECK(fw.state() == UpdateFwHelper::FW_IDLE);
        FUZZ_CHECK(lastCommand == BootloaderIdentity::commandByte(UpdateFwHelper::CMD_GO));
        FUZZ_CHECK(fw.verifyResult() != UpdateFwHelper::VERIFY_FAILED);
        const qint64 payload =
            image.bytes.size() - (fw.identity().aesPresent ? FirmwareImage::AES_HEADER_SIZE : 0);
        for (qint64 at = 0; at < payload; at += FirmwareImage::PAGE_SIZE)
            FUZZ_CHECK(written.contains(at));
        ++successes;
    }

    // The bootloader reads what was sent; its answers wait on the line.
    void bootReads()
    {
        for (char c : toBoot) {
            QByteArray reply;
            if (boot.receive(uint8_t(c), &reply))
                boot.restart(); // GO: the application runs; a later reset finds the bootloader
            line.append(reply);
        }
        toBoot.clear();
    }

    void feed(uint8_t byte)
    {
        fw.handleReceivedChar(byte);
        FUZZ_CHECK(fw.state() <= UpdateFwHelper::FW_RESTART_CHECK);
        FUZZ_CHECK(fw.replyPhase() <= UpdateFwHelper::REPLY_END_ACK);
    }

    VirtualControllerConfig cfg;
    VirtualBootloader boot;
    UpdateFwHelper fw;
    const Image &image;
    QByteArray toBoot;
    QByteArray line;
    qint64 lastAddress = -1;
    uint8_t lastCommand = 0;
    QSet<qint64> written;
    int successes = 0;
};

VirtualControllerConfig bootConfig(uint8_t variant)
{
    VirtualControllerConfig cfg;
    cfg.flashKB = FLASH_KB;
    cfg.fead3 = FEAD3;
    cfg.fead4 = FEAD4;
    cfg.bootloaderVersion = variant & 1 ? 0x90 : 0x91;
    cfg.aes = variant & 2;
    cfg.snCommand = !(variant & 4);
    cfg.nackRead = variant & 8;
    return cfg;
}

ADB_Protocol::ADB_MSG resetAnswer(bool accepted)
{
    ADB_Protocol::ADB_MSG msg{};
    msg.msgId = UpdateFwHelper::MSG_BOOT_RESET;
    msg.status = ADB_Protocol::STATUS_OK;
    msg.length = 1;
    msg.data[0] = accepted ? ADB_Protocol::ANSWER_ACCEPTED : ADB_Protocol::ANSWER_REFUSED;
    return msg;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::quietQtMessages();
    static int appArgc = 1;
    static char name[] = "fuzz_updater";
    static char *appArgv[] = {name, nullptr};
    g_app.reset(new QCoreApplication(appArgc, appArgv));
    const QString base =
        QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    g_dir.reset(new QTemporaryDir(base + QStringLiteral("/zrk-fuzz-XXXXXX")));
    FUZZ_CHECK(g_dir->isValid());
    g_images[0] = writeImage(QStringLiteral("plain.bin"),
                             FirmwareImageBuilder::plain(FEAD3, FEAD4, IMAGE_BYTES));
    g_images[1] =
        writeImage(QStringLiteral("aes.bin"), FirmwareImageBuilder::aes(FEAD3, FEAD4, IMAGE_BYTES));
    // No bootloader takes it as it is; one that checks nothing writes it.
    g_images[2] = writeImage(QStringLiteral("odd.bin"), QByteArray(1000, char(0x42)));
    std::atexit([] {
        g_dir.reset();
        g_app.reset();
    });
    return 0;
}

// Input: a setup byte (known controller, image, read-back, bootloader
// variant), then operations:
//   0x00-0x3F  the bootloader reads what was sent; up to op + 1 bytes of its
//              answers reach the updater, one at a time
//   0x40-0x7F  the next (op & 0x3F) + 1 input bytes reach the updater as they are
//   0x80-0x9F  (op & 0x1F) + 1 ticks
//   0xA0/0xA1  a watchdog overflow for the updater / for another receiver
//   0xA8-0xAC  the device model's state becomes op - 0xA8
//   0xB0/0xB1  the reset request accepted / refused
//   0xC0       the next answer byte on the line XORed with the next input byte
//   0xE0       the line drops what waits on it
//   0xE1       the bootloader misses what was sent and not yet read
//   0xE2       the bootloader reads a stray byte: the next input byte
//   0xF0       the operator starts the update again
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t setup = in.byte();
    const bool known = setup & 1;
    const Image &image = g_images[((setup >> 1) & 3) % 3];
    Rig rig(bootConfig(setup >> 4), image);
    UpdateFwHelper &fw = rig.fw;
    fw.setVerifyAfterWriting(!(setup & 8));
    fw.deviceConnectionState(known ? DEVICE_CONNECTED : DEVICE_NONE);
    fw.updateFwStart(image.path);

    while (!in.atEnd()) {
        const uint8_t op = in.byte();
        if (op < 0x40) {
            rig.bootReads();
            const int count = qMin(int(op) + 1, rig.line.size());
            const QByteArray bytes = rig.line.left(count);
            rig.line.remove(0, count);
            for (char c : bytes)
                rig.feed(uint8_t(c));
        } else if (op < 0x80) {
            for (int i = 0; i <= (op & 0x3F) && !in.atEnd(); ++i)
                rig.feed(in.byte());
        } else if (op < 0xA0) {
            for (int i = 0; i <= (op & 0x1F); ++i)
                fw.handleTimeout();
        } else if (op == 0xA0 || op == 0xA1) {
            fw.watchDogOverflowObj(0, op == 0xA0 ? QStringLiteral("UpdateFwHelper")
                                                 : QStringLiteral("ParamsHelper"));
        } else if (op >= 0xA8 && op <= 0xAC) {
            fw.deviceConnectionState(Device_State_e(op - 0xA8));
        } else if (op == 0xB0 || op == 0xB1) {
            fw.receiveAdbMessageObj(QStringLiteral("UpdateFwHelper"), resetAnswer(op == 0xB0));
        } else if (op == 0xC0) {
            rig.bootReads();
            const uint8_t mask = in.byte();
            if (!rig.line.isEmpty())
                rig.line[0] = char(rig.line.at(0) ^ mask);
        } else if (op == 0xE0) {
            rig.line.clear();
        } else if (op == 0xE1) {
            rig.toBoot.clear();
        } else if (op == 0xE2) {
            QByteArray reply;
            rig.boot.receive(in.byte(), &reply);
            rig.line.append(reply);
        } else if (op == 0xF0) {
            // Only an idle updater starts anew; a running one goes on.
            if (fw.state() == UpdateFwHelper::FW_IDLE) {
                rig.written.clear();
                rig.lastAddress = -1;
            }
            fw.updateFwStart(image.path);
        }
        FUZZ_CHECK(fw.state() <= UpdateFwHelper::FW_RESTART_CHECK);
    }

    // Whatever it waits for no longer comes: the update ends by itself.
    for (int i = 0; i < END_STEPS && fw.state() != UpdateFwHelper::FW_IDLE; ++i) {
        if (i % 10 == 9)
            fw.watchDogOverflowObj(0, QStringLiteral("UpdateFwHelper"));
        fw.handleTimeout();
    }
    FUZZ_CHECK(fw.state() == UpdateFwHelper::FW_IDLE);
    FUZZ_CHECK(!fw.updateFwRunning());
    return 0;
}
