// The poll loop's answers (identity, status, run, control with telemetry) fed
// to the poll loop in any order and state, and the telemetry block decoder fed
// blocks of any length.

#include "FuzzCheck.h"
#include "device/PingHelper.h"
#include "device/TelemetryHelper.h"

#include <cmath>
#include <cstring>

namespace {

using Msg = ADB_Protocol::ADB_MSG;

// Compares field by field with ==, so a NaN field never matches; checkSampleRanges rules NaN out
// of decoded samples.
bool sameSample(const ONLINE_QUANTS_S &a, const ONLINE_QUANTS_S &b)
{
    return a.torque == b.torque && a.speed == b.speed && a.is == b.is && a.vdc == b.vdc &&
           a.vs == b.vs && a.power == b.power && a.rs == b.rs && a.flux == b.flux &&
           a.temp == b.temp && a.pwm == b.pwm;
}

// The sample as initTelQuantStruct sets it, the baseline for decoding and for refused answers.
ONLINE_QUANTS_S zeroSample()
{
    ONLINE_QUANTS_S s;
    TelemetryHelper::initTelQuantStruct(&s);
    return s;
}

void checkSampleRanges(const ONLINE_QUANTS_S &s)
{
    for (float v : {s.torque, s.speed, s.is, s.vdc, s.vs, s.power, s.rs, s.flux})
        FUZZ_CHECK(std::isfinite(v));
    FUZZ_CHECK(s.vdc >= 0.0f && s.vdc < 128.0f);
    FUZZ_CHECK(s.power >= 0.0f && s.power < 8192.0f);
    FUZZ_CHECK(s.rs >= 0.0f && s.rs < 2.0f && s.flux >= 0.0f && s.flux < 2.0f);
    FUZZ_CHECK(s.temp >= -31 && s.temp <= 96);
    FUZZ_CHECK(s.pwm < 4096);
}

// A block shorter than 16 bytes reads as zero-filled, bytes past the 16th are ignored.
void checkTelemetryBlock(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    // parseData takes an unsigned char length, so longer input is cut to 255 bytes.
    const int size = bytes.size() < 255 ? bytes.size() : 255;
    ONLINE_QUANTS_S sample = zeroSample();
    TelemetryHelper::parseData(data, static_cast<unsigned char>(size), &sample);
    checkSampleRanges(sample);

    unsigned char padded[TelemetryHelper::BLOCK_SIZE] = {};
    std::memcpy(padded, data, size_t(size < 16 ? size : 16));
    ONLINE_QUANTS_S full = zeroSample();
    // The full-size, zero-padded copy of the first 16 bytes must decode to the same sample.
    TelemetryHelper::parseData(padded, TelemetryHelper::BLOCK_SIZE, &full);
    FUZZ_CHECK(sameSample(sample, full));
}

// Status items read from the payload by hand, for comparison.
void checkPollAnswer(const Msg &msg)
{
    // Byte 0 is the answer code and byte 1 a flag set; each of flag bits 0..4 that is set consumes
    // one following byte, in order.
    Poll_Answer_s answer;
    const int position = PingHelper::parsePollAnswer(msg, &answer);
    const uint8_t flags = msg.length > 1 ? msg.data[1] : 0;
    uint32_t expectedEnd = 2;
    const bool present[5] = {answer.hasIdentState, answer.hasSavedId, answer.hasPredict,
                             answer.hasStallCode, answer.hasErrorCode};
    const uint8_t value[5] = {answer.identState, answer.savedId, answer.predict, answer.stallCode,
                              answer.errorCode};
    for (int item = 0; item < 5; ++item) {
        const bool flagged = (flags >> item) & 1u;
        FUZZ_CHECK(present[item] == flagged);
        if (flagged) {
            // An item flagged past the payload's end must read as 0.
            const uint8_t byte = expectedEnd < msg.length ? msg.data[expectedEnd] : 0;
            FUZZ_CHECK(value[item] == byte);
            ++expectedEnd;
        } else {
            // Unflagged items must stay 0.
            FUZZ_CHECK(value[item] == 0);
        }
    }
    // The position is the index after the last item, or -1 when the payload is too short: flags
    // 0b101 with length 4 give items at 2 and 3 and position 4, while length 3 gives -1.
    FUZZ_CHECK(position == (msg.length < expectedEnd ? -1 : int(expectedEnd)));
}

struct PollRig
{
    PingHelper ping;
    quint32 recorded = 0;
    ONLINE_QUANTS_S lastRecorded = zeroSample();

    PollRig()
    {
        // Records each sample the helper emits, so feedAnswer can require exactly one per decoded
        // answer.
        QObject::connect(&ping, &PingHelper::addSample, [this](ONLINE_QUANTS_S sample) {
            ++recorded;
            lastRecorded = sample;
        });
    }
};

// Indexed by the record kind's low two bits.
const uint8_t kIds[4] = {ADB_Protocol::MSG_IDENTITY, ADB_Protocol::MSG_STATUS,
                         ADB_Protocol::MSG_RUN, ADB_Protocol::MSG_CONTROL};

// One answer as the poll loop would get it, and what must follow from it.
void feedAnswer(PollRig &rig, const Msg &msg)
{
    PingHelper &ping = rig.ping;
    const quint32 countBefore = ping.sampleCount();
    const quint32 recordedBefore = rig.recorded;
    const ONLINE_QUANTS_S sampleBefore = ping.currentSample();
    ping.receiveAdbMessageObj(QStringLiteral("PingHelper"), msg);
    FUZZ_CHECK(ping.state() <= PingHelper::POLL_RUNNING);

    // Answers other than CONTROL never record a sample.
    if (msg.msgId != ADB_Protocol::MSG_CONTROL) {
        FUZZ_CHECK(rig.recorded == recordedBefore);
        return;
    }
    // Every CONTROL answer raises sampleCount by one, whatever its code, and the newest history
    // entry is the current sample.
    FUZZ_CHECK(ping.sampleCount() == countBefore + 1);
    const std::vector<ONLINE_QUANTS_S> recent = ping.recentSamples();
    FUZZ_CHECK(!recent.empty() && recent.size() <= size_t(PingHelper::SAMPLE_HISTORY));
    FUZZ_CHECK(sameSample(recent.back(), ping.currentSample()));

    const uint8_t code = msg.length > 0 ? msg.data[0] : 0;
    const int position = PingHelper::parsePollAnswer(msg, nullptr);
    ONLINE_QUANTS_S expected = sampleBefore;
    bool decoded = false;
    // An accepted answer with complete status items decodes the telemetry after them into a fresh
    // sample and records it. An accepted answer cut short, or a refused one, resets to the
    // baseline without recording. Other codes keep the previous sample.
    if (code == ADB_Protocol::ANSWER_ACCEPTED && position >= 0) {
        expected = zeroSample();
        // The cast fits: payloads are at most 255 bytes, because the length byte's modulo caps
        // them.
        TelemetryHelper::parseData(msg.data + position,
                                   static_cast<unsigned char>(msg.length - uint32_t(position)),
                                   &expected);
        decoded = true;
    } else if (code == ADB_Protocol::ANSWER_ACCEPTED || code == ADB_Protocol::ANSWER_REFUSED) {
        expected = zeroSample();
    }
    FUZZ_CHECK(sameSample(ping.currentSample(), expected));
    FUZZ_CHECK(rig.recorded == recordedBefore + (decoded ? 1 : 0));
    if (decoded)
        FUZZ_CHECK(sameSample(rig.lastRecorded, expected));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::quietQtMessages();
    return 0;
}

// Input: records of [kind][length][payload]; kind's low two bits pick the
// answer's id, higher bits a tick, a missed answer or a run request before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    checkTelemetryBlock(QByteArray(reinterpret_cast<const char *>(data), int(size)));

    PollRig rig;
    // The poll loop is activated first so that answers are processed.
    rig.ping.deviceCheckActivate(true);
    FuzzInput in(data, size);
    while (!in.atEnd()) {
        const uint8_t kind = in.byte();
        Msg msg;
        msg.msgId = kIds[kind & 3];
        // Bit 7 replaces the id with an arbitrary byte, reaching ids outside the four.
        if (kind & 0x80)
            msg.msgId = in.byte();
        const QByteArray payload = in.bytes(in.byte() % (ADB_Protocol::MAX_PAYLOAD + 1));
        msg.length = uint32_t(payload.size());
        std::memcpy(msg.data, payload.constData(), size_t(payload.size()));

        if (kind & 0x04)
            rig.ping.handleTimeout();
        if (kind & 0x08)
            rig.ping.watchDogOverflowObj(msg.msgId, QStringLiteral("PingHelper"));
        if (kind & 0x10)
            rig.ping.runDevice();
        // The duty cycle is the kind byte itself.
        if (kind & 0x20)
            rig.ping.setDutyCycle(int16_t(kind), true);
        // The device state is picked as kind modulo 5.
        if (kind & 0x40)
            rig.ping.deviceConnectionState(static_cast<Device_State_e>(kind % 5));

        // Status parsing is checked on its own before the answer goes to the poll loop.
        checkPollAnswer(msg);
        feedAnswer(rig, msg);
    }
    return 0;
}
