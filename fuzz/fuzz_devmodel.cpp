// The device model's settings words: arbitrary words read from the controller
// (complete or short), confirmed writes, gain updates, and the settings page's
// copy of them (shown, some fields edited, written back). What holds for every
// word: a complete answer is kept bit for bit and shown as read, a short one
// changes nothing, a gain update changes the gains alone, and a word written
// back from the page differs from the one read only in the fields the operator
// changed, which then read back as entered.

#include "FuzzCheck.h"
#include "device/Device.h"
#include "params/SettingsRecord.h"

#include <cmath>
#include <cstring>

namespace {

template <typename T> uint64_t bitsOf(const T &word)
{
    static_assert(sizeof(T) == sizeof(uint64_t), "a settings word is 64 bits");
    uint64_t bits;
    std::memcpy(&bits, &word, sizeof bits);
    return bits;
}

template <typename T> T wordOf(uint64_t bits)
{
    T word;
    std::memcpy(&word, &bits, sizeof word);
    return word;
}

// The page's fields, with the bits of the word each one is stored in.
struct Field
{
    bool motion;
    uint64_t mask;
    bool (*differs)(const SettingsRecord &, const SettingsRecord &);
    // Sets the field to a value its widget can hold, chosen by v.
    void (*edit)(SettingsRecord &, uint16_t v);
    // Whether the value read back from the written word is the one entered.
    bool (*readsBack)(const SettingsRecord &entered, const SettingsRecord &back);
};

#define PWM_MASK(f)                                                                                \
    [] {                                                                                           \
        SET_PWM_IN_PARAMS w{};                                                                     \
        w.f = ~w.f;                                                                                \
        return bitsOf(w);                                                                          \
    }()
#define MOTION_MASK(f)                                                                             \
    [] {                                                                                           \
        SET_MOTION_PARAMS w{};                                                                     \
        w.f = ~w.f;                                                                                \
        return bitsOf(w);                                                                          \
    }()
#define DIFFERS(f) [](const SettingsRecord &a, const SettingsRecord &b) { return a.f != b.f; }
#define SAME(f) [](const SettingsRecord &a, const SettingsRecord &b) { return a.f == b.f; }
#define INT_EDIT(f, range)                                                                         \
    [](SettingsRecord &r, uint16_t v) {                                                            \
        r.f = SettingsRecord::range.min +                                                          \
              v % (SettingsRecord::range.max - SettingsRecord::range.min + 1);                     \
    }
// Pulse widths: the word holds tens of microseconds.
#define LEVEL_EDIT(f, range)                                                                       \
    [](SettingsRecord &r, uint16_t v) {                                                            \
        r.f = 10 * (SettingsRecord::range.min / 10 +                                               \
                    v % ((SettingsRecord::range.max - SettingsRecord::range.min) / 10 + 1));       \
    }
#define BOOL_EDIT(f) [](SettingsRecord &r, uint16_t v) { r.f = v & 1; }
// Spin boxes of three decimals.
#define REAL_EDIT(f, max)                                                                          \
    [](SettingsRecord &r, uint16_t v) { r.f = std::round(v / 65535.0 * (max)*1000.0) / 1000.0; }
#define NEAR(f, step)                                                                              \
    [](const SettingsRecord &a, const SettingsRecord &b) { return std::fabs(a.f - b.f) <= (step); }

const Field FIELDS[] = {
    {false, PWM_MASK(pwmLow), DIFFERS(pwmLow), LEVEL_EDIT(pwmLow, PWM_LOW), SAME(pwmLow)},
    {false, PWM_MASK(pwmCenter), DIFFERS(pwmCenter), LEVEL_EDIT(pwmCenter, PWM_CENTER),
     SAME(pwmCenter)},
    {false, PWM_MASK(pwmHigh), DIFFERS(pwmHigh), LEVEL_EDIT(pwmHigh, PWM_HIGH), SAME(pwmHigh)},
    {false, PWM_MASK(deadZone), DIFFERS(deadZone), INT_EDIT(deadZone, DEAD_ZONE), SAME(deadZone)},
    {false, PWM_MASK(pwmType), DIFFERS(pwmType), INT_EDIT(pwmType, INDEX), SAME(pwmType)},
    {false, PWM_MASK(controlType), DIFFERS(controlType), INT_EDIT(controlType, INDEX),
     SAME(controlType)},
    {false, PWM_MASK(digitalControl), DIFFERS(digitalControl), BOOL_EDIT(digitalControl),
     SAME(digitalControl)},
    {false, PWM_MASK(analogControl), DIFFERS(analogControl), BOOL_EDIT(analogControl),
     SAME(analogControl)},
    {false, PWM_MASK(speedNorm), DIFFERS(speedNorm),
     [](SettingsRecord &r, uint16_t v) { r.speedNorm = 10 * (v % 4096); }, SAME(speedNorm)},
    {false, PWM_MASK(scale), DIFFERS(scale),
     [](SettingsRecord &r, uint16_t v) { r.scale = (v % 128) / 100.0; }, NEAR(scale, 0.005)},
    {true, MOTION_MASK(acceleration), DIFFERS(acceleration),
     [](SettingsRecord &r, uint16_t v) {
         r.acceleration = SettingsRecord::accelerationFromSlider(
             v % (SettingsRecord::ACCELERATION_SLIDER.max + 1));
     },
     SAME(acceleration)},
    {true, MOTION_MASK(brakeIntense), DIFFERS(brakeIntensity),
     INT_EDIT(brakeIntensity, BRAKE_SLIDER), SAME(brakeIntensity)},
    {true, MOTION_MASK(brakeEnable), DIFFERS(brakeEnable), BOOL_EDIT(brakeEnable),
     SAME(brakeEnable)},
    {true, MOTION_MASK(reverseDir), DIFFERS(reverseDir), BOOL_EDIT(reverseDir), SAME(reverseDir)},
    {true, MOTION_MASK(deviceAddress), DIFFERS(deviceAddress),
     INT_EDIT(deviceAddress, DEVICE_ADDRESS), SAME(deviceAddress)},
    {true, MOTION_MASK(hwAddress), DIFFERS(hwAddress), BOOL_EDIT(hwAddress), SAME(hwAddress)},
    {true, MOTION_MASK(timeToLeave), DIFFERS(timeToLeave),
     [](SettingsRecord &r, uint16_t v) { r.timeToLeave = 50 * (v % 64); }, SAME(timeToLeave)},
    {true, MOTION_MASK(Kp), DIFFERS(kp), REAL_EDIT(kp, SettingsRecord::GAIN_MAX),
     NEAR(kp, 0.5 / 1024)},
    {true, MOTION_MASK(Ki), DIFFERS(ki), REAL_EDIT(ki, SettingsRecord::GAIN_MAX),
     NEAR(ki, 0.5 / 1024)},
};
constexpr int FIELD_COUNT = int(sizeof FIELDS / sizeof FIELDS[0]);

// What the model emitted since the last look.
struct Emitted
{
    int pwmFills = 0;
    int motionFills = 0;
    bool forced = false;
    SET_PWM_IN_PARAMS pwm{};
    SET_MOTION_PARAMS motion{};
    int directWrites = 0;
    SET_MOTION_PARAMS direct{};
};

struct Rig
{
    Rig()
    {
        QObject::connect(&device, &Device::ui_fillPwmInParams,
                         [this](SET_PWM_IN_PARAMS w, bool forced) {
                             ++out.pwmFills;
                             out.pwm = w;
                             out.forced = forced;
                         });
        QObject::connect(&device, &Device::ui_fillMotionParams, [this](SET_MOTION_PARAMS w, bool) {
            ++out.motionFills;
            out.motion = w;
        });
        QObject::connect(&device, &Device::setMotionParamsDirectly, [this](SET_MOTION_PARAMS w) {
            ++out.directWrites;
            out.direct = w;
        });
    }

    Device device;
    Emitted out;
};

// A read answer of any length; the word is its first eight bytes.
void checkReadAnswer(Rig &rig, FuzzInput &in, bool motion)
{
    Device &device = rig.device;
    ADB_Protocol::ADB_MSG msg;
    msg.status = ADB_Protocol::STATUS_OK;
    msg.msgId = motion ? ADB_Protocol::MSG_READ_MOTION : ADB_Protocol::MSG_READ_PWM_IN;
    msg.length = in.byte() % 12;
    const QByteArray payload = in.bytes(msg.length);
    std::memcpy(msg.data, payload.constData(), size_t(payload.size()));
    const uint64_t pwmBefore = bitsOf(device.pwmInParams());
    const uint64_t motionBefore = bitsOf(device.motionParams());
    const uint16_t bit = motion ? Device::DATA_MOTION : Device::DATA_PWM_IN;
    const bool wasRead = device.readItems() & bit;
    rig.out = Emitted();
    device.receiveAdbMessageObj(QStringLiteral("Device"), msg);

    uint64_t sent;
    std::memcpy(&sent, msg.data, sizeof sent);
    const bool complete = msg.length >= sizeof sent;
    if (!complete) {
        FUZZ_CHECK(bitsOf(device.pwmInParams()) == pwmBefore);
        FUZZ_CHECK(bitsOf(device.motionParams()) == motionBefore);
        FUZZ_CHECK(rig.out.pwmFills == 0 && rig.out.motionFills == 0);
        // Given up, an item is no longer the controller's.
        if (device.failedItems() & bit)
            FUZZ_CHECK(!(device.readItems() & bit));
        else
            FUZZ_CHECK(bool(device.readItems() & bit) == wasRead);
        return;
    }
    FUZZ_CHECK(device.readItems() & bit);
    if (motion) {
        FUZZ_CHECK(bitsOf(device.motionParams()) == sent);
        FUZZ_CHECK(bitsOf(device.pwmInParams()) == pwmBefore);
        FUZZ_CHECK(rig.out.motionFills == 1 && bitsOf(rig.out.motion) == sent);
    } else {
        FUZZ_CHECK(bitsOf(device.pwmInParams()) == sent);
        FUZZ_CHECK(bitsOf(device.motionParams()) == motionBefore);
        FUZZ_CHECK(rig.out.pwmFills == 1 && bitsOf(rig.out.pwm) == sent);
        // Written back at once only when the page holds every field as read.
        if (rig.out.forced) {
            SettingsRecord shown =
                SettingsRecord::fromDevice(device.pwmInParams(), device.motionParams());
            const SettingsRecord read = shown;
            shown.clampToRanges();
            FUZZ_CHECK(shown.samePwmIn(read));
        }
    }
}

// A gain update in thousandths: only the gains change, or nothing does.
void checkGainUpdate(Rig &rig, FuzzInput &in)
{
    Device &device = rig.device;
    const uint32_t kp = in.word() % 200000;
    const uint32_t ki = in.word() % 200000;
    const uint64_t before = bitsOf(device.motionParams());
    rig.out = Emitted();
    device.updateControllerParams(kp, ki);
    const uint64_t after = bitsOf(device.motionParams());
    const uint64_t gains = FIELDS[FIELD_COUNT - 2].mask | FIELDS[FIELD_COUNT - 1].mask;
    FUZZ_CHECK(((after ^ before) & ~gains) == 0);
    if (after != before || rig.out.directWrites) {
        FUZZ_CHECK(rig.out.directWrites == 1 && bitsOf(rig.out.direct) == after);
        const SET_MOTION_PARAMS w = device.motionParams();
        FUZZ_CHECK(std::fabs(w.Kp / 1.024 - kp) <= 1.0 / 1.024 + 1e-9);
        FUZZ_CHECK(std::fabs(w.Ki / 1.024 - ki) <= 1.0 / 1.024 + 1e-9);
    }
}

// The page shows the model's words, the operator changes some fields, the
// words go back: every other bit as read.
void checkPageCopy(Rig &rig, FuzzInput &in)
{
    const SET_PWM_IN_PARAMS readPwm = rig.device.pwmInParams();
    const SET_MOTION_PARAMS readMotion = rig.device.motionParams();
    const SettingsRecord asRead = SettingsRecord::fromDevice(readPwm, readMotion);

    // What the widgets make of it: values clamped to their ranges, the
    // acceleration on a slider step, a brake intensity that is no slider
    // position left where the slider was.
    SettingsRecord shown = asRead;
    shown.clampToRanges();
    shown.acceleration = SettingsRecord::accelerationFromSlider(
        SettingsRecord::accelerationSlider(shown.acceleration));
    const uint8_t sliderBefore = in.byte() % 3;
    if (shown.brakeIntensity < 0)
        shown.brakeIntensity = sliderBefore;

    SettingsRecord now = shown;
    for (int edits = in.byte() % 5; edits > 0; --edits) {
        const Field &field = FIELDS[in.byte() % FIELD_COUNT];
        field.edit(now, uint16_t(in.byte() | in.byte() << 8));
    }
    const SettingsRecord result = SettingsRecord::keepUnchanged(asRead, shown, now);
    const SET_PWM_IN_PARAMS pwm = result.toPwmInParams(readPwm);
    const SET_MOTION_PARAMS motion = result.toMotionParams(readMotion);

    uint64_t keptPwm = ~uint64_t(0);
    uint64_t keptMotion = ~uint64_t(0);
    const SettingsRecord back = SettingsRecord::fromDevice(pwm, motion);
    for (const Field &field : FIELDS) {
        if (!field.differs(shown, now))
            continue;
        (field.motion ? keptMotion : keptPwm) &= ~field.mask;
        FUZZ_CHECK(field.readsBack(now, back));
    }
    FUZZ_CHECK(((bitsOf(pwm) ^ bitsOf(readPwm)) & keptPwm) == 0);
    FUZZ_CHECK(((bitsOf(motion) ^ bitsOf(readMotion)) & keptMotion) == 0);

    // The controller confirmed them: the model holds them as written.
    rig.out = Emitted();
    const bool show = in.byte() & 1;
    rig.device.setPwmInParams(pwm, show);
    rig.device.setMotionParams(motion, show);
    FUZZ_CHECK(bitsOf(rig.device.pwmInParams()) == bitsOf(pwm));
    FUZZ_CHECK(bitsOf(rig.device.motionParams()) == bitsOf(motion));
    FUZZ_CHECK(rig.out.pwmFills == int(show) && rig.out.motionFills == int(show));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::quietQtMessages();
    return 0;
}

// Input: operations, each a byte and its arguments:
//   0  a PWM-input read answer: length % 12, then that many bytes
//   1  a motion read answer, the same
//   2  a gain update: two 32-bit words (thousandths)
//   3  the page's copy: slider position, edit count, (field, 16-bit value)
//      per edit, whether the confirmed words are shown
//   4  the controller is found anew (defaults, nothing read)
//   5  the settings are read again
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Rig *rig = new Rig; // one model for every input, found anew at each start
    FuzzInput in(data, size);
    rig->device.createDevice(123456789, 1, 4, 2, 3, 1);
    FUZZ_CHECK(rig->device.readItems() == 0);
    while (!in.atEnd()) {
        switch (in.byte() % 6) {
        case 0:
            checkReadAnswer(*rig, in, false);
            break;
        case 1:
            checkReadAnswer(*rig, in, true);
            break;
        case 2:
            checkGainUpdate(*rig, in);
            break;
        case 3:
            checkPageCopy(*rig, in);
            break;
        case 4:
            rig->device.createDevice(in.word(), 1, 4, 2, 3, in.byte() % 8);
            FUZZ_CHECK(rig->device.readItems() == 0);
            break;
        case 5:
            rig->device.readSettings(Device::DATA_PWM_IN | Device::DATA_MOTION);
            break;
        }
    }
    return 0;
}
