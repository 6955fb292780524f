// The virtual controller's byte input: whatever a peer sends, in application
// or bootloader mode, it neither crashes nor answers with a broken frame.

#include "FuzzCheck.h"
#include "VirtualController.h"
#include "link/ADB_Protocol.h"

#include <cstring>

namespace {

// Output produced while the application firmware listens is whole, clean frames.
void checkFrames(const QByteArray &out)
{
    if (out.isEmpty())
        return;
    FUZZ_CHECK(uint8_t(out.at(0)) == ADB_Protocol::START_BYTE);
    FUZZ_CHECK(uint8_t(out.at(out.size() - 1)) == ADB_Protocol::END_BYTE);
    ADB_Protocol decoder;
    ADB_Protocol::ADB_SETTINGS settings;
    decoder.init(&settings, ADB_Protocol::ADB_HOST, ADB_Protocol::HOST_ADDRESS);
    bool inFrame = false;
    for (char c : out) {
        const uint8_t byte = uint8_t(c);
        if (!inFrame)
            FUZZ_CHECK(byte == ADB_Protocol::START_BYTE);
        inFrame = true;
        ADB_Protocol::ADB_MSG msg;
        if (decoder.handleReceivedByte(byte, &msg, &settings)) {
            FUZZ_CHECK(msg.status == ADB_Protocol::STATUS_OK);
            inFrame = false;
        }
    }
    FUZZ_CHECK(!inFrame);
    FUZZ_CHECK(settings.errorCount == 0);
}

// Bounds of one input's run: the model time it may let pass and a small
// flash, which each input erases anew. The time covers a stall and an
// identification at the speed below, and run mode ending without control
// polls once the stored word lets it end after 200 ms.
constexpr uint64_t MAX_MODEL_US = 300000;
constexpr uint32_t FLASH_KB = VirtualBootloader::BOOTLOADER_KB + 4;

VirtualControllerConfig fuzzConfig()
{
    VirtualControllerConfig cfg;
    cfg.echo = false;
    cfg.flashKB = FLASH_KB;
    cfg.identSpeed = 1000.0;
    cfg.identMinStateMs = 1;
    SET_MOTION_PARAMS motion{};
    motion.acceleration = cfg.acceleration;
    motion.brakeIntense = 70;
    motion.brakeEnable = 1;
    motion.deviceAddress = cfg.address;
    motion.timeToLeave = 4;
    motion.Kp = cfg.kp;
    motion.Ki = cfg.ki;
    cfg.hasStoredMotionWord = true;
    std::memcpy(&cfg.storedMotionWord, &motion, sizeof motion);
    return cfg;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

// Input: records of [length][bytes][time to let pass, in 200 us steps].
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const VirtualControllerConfig cfg = fuzzConfig();
    VirtualController vc(cfg);
    const int flashSize = vc.flash().size();
    FuzzInput in(data, size);
    while (!in.atEnd() && vc.nowUs() < MAX_MODEL_US) {
        const QByteArray bytes = in.bytes(in.byte() % 64);
        const uint32_t wait = uint32_t(in.byte()) * 200;
        const bool application = vc.mode() == VirtualController::Mode::Application;
        const int framesBefore = vc.framesHandled();
        vc.receive(bytes);
        vc.advance(wait);
        const QByteArray out = vc.takeOutput();
        FUZZ_CHECK(vc.framesHandled() >= framesBefore);
        FUZZ_CHECK(vc.flash().size() == flashSize);
        FUZZ_CHECK(vc.address() < 8);
        if (application)
            checkFrames(out);
    }
    return 0;
}
