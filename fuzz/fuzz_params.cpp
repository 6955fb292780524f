// The settings exchange fed arbitrary answers, poll confirmations, timeouts
// and edits: the log decoders, and the rule that only a word that was sent
// and then confirmed reaches the device model.

#include "FuzzCheck.h"
#include "params/ParamsHelper.h"
#include "params/ParamsTypes.h"

#include <cstring>

namespace {

using Msg = ADB_Protocol::ADB_MSG;

// The caller must provide four readable bytes at p.
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Each round clears the lowest set bit, so it loops once per set bit: 0b1011 takes three rounds.
int bitCount(uint32_t v)
{
    int n = 0;
    for (; v; v &= v - 1)
        ++n;
    return n;
}

// Compares the whole object representation, so any changed byte of a record counts as a change.
template <typename T> bool sameBytes(const T &a, const T &b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// The record's raw bytes, for comparison against the payload that was sent.
template <typename T> QByteArray bytesOf(const T &record)
{
    return QByteArray(reinterpret_cast<const char *>(&record), int(sizeof record));
}

// Short input leaves the record alone; otherwise it is the little-endian image.
void checkDecoders(const uint8_t *data, uint32_t length)
{
    ERROR_WARN_LOG log;
    // A marker value makes an untouched record easy to tell apart from a decoded one.
    log.allErrors = 0xA5A5A5A5u;
    const ERROR_WARN_LOG logBefore = log;
    const bool logOk = ParamsTypes::decodeErrorLog(data, length, &log);
    // Decoding succeeds exactly when the input holds at least a whole record.
    FUZZ_CHECK(logOk == (length >= ParamsTypes::ERROR_WARN_LOG_SIZE));
    if (logOk) {
        // The log is six little-endian words in this order, at byte offsets 0, 4, ..., 20.
        const uint32_t words[6] = {log.lastErrors,   log.lastWarnings, log.prevErrors,
                                   log.prevWarnings, log.allErrors,    log.allWarnings};
        for (int i = 0; i < 6; ++i)
            FUZZ_CHECK(words[i] == le32(data + 4 * i));
        // One name per set bit among the low 16 error bits and the low 3 warning bits; higher bits
        // give no name, so 0x00010003 gives two names.
        FUZZ_CHECK(ParamsTypes::errorNames(log.allErrors).size() ==
                   bitCount(log.allErrors & 0xFFFFu));
        FUZZ_CHECK(ParamsTypes::warningNames(log.allWarnings).size() ==
                   bitCount(log.allWarnings & 0x7u));
    } else {
        FUZZ_CHECK(sameBytes(log, logBefore));
    }

    RUN_DATA run{};
    run.avgCurrent = 123;
    const RUN_DATA runBefore = run;
    const bool runOk = ParamsTypes::decodeRunData(data, length, &run);
    FUZZ_CHECK(runOk == (length >= ParamsTypes::RUN_DATA_SIZE));
    if (runOk) {
        // The run record is packed into a little-endian 64-bit word: peak current in bits 0..11,
        // average in 12..23, ESC temperature in 24..31, motor temperature in 32..39. Bytes 0x34
        // 0x12 give peak 0x234 and average 0x1.
        const uint64_t word = uint64_t(le32(data)) | uint64_t(le32(data + 4)) << 32;
        FUZZ_CHECK(run.peakCurrent == (word & 0xFFF));
        FUZZ_CHECK(run.avgCurrent == ((word >> 12) & 0xFFF));
        FUZZ_CHECK(run.maxTempEsc == ((word >> 24) & 0xFF));
        FUZZ_CHECK(run.maxTempMotor == ((word >> 32) & 0xFF));
    } else {
        FUZZ_CHECK(sameBytes(run, runBefore));
    }

    RESISTANCE res;
    res.global = 1.5f;
    const RESISTANCE resBefore = res;
    const bool resOk = ParamsTypes::decodeResistance(data, length, &res);
    FUZZ_CHECK(resOk == (length >= ParamsTypes::RESISTANCE_SIZE));
    // The resistance record is the input's leading bytes copied as they are.
    FUZZ_CHECK(resOk ? std::memcmp(&res, data, sizeof res) == 0 : sameBytes(res, resBefore));
}

// It records the last payload sent for each write message and counts sends, confirmations and log
// fills, so that every confirmation can be checked against a send.
struct ParamsRig
{
    ParamsHelper params;
    QByteArray lastPwmSent;
    QByteArray lastMotionSent;
    int pwmSends = 0;
    int motionSends = 0;
    int pwmConfirms = 0;
    int motionConfirms = 0;
    int logsFilled = 0;

    ParamsRig()
    {
        // Only the two write ids are tracked; other outgoing messages are ignored.
        QObject::connect(&params, &ParamsHelper::com_sendAdbMessageObj,
                         [this](uint8_t id, QByteArray payload, bool, bool) {
                             if (id == ADB_Protocol::MSG_WRITE_PWM_IN) {
                                 FUZZ_CHECK(payload.size() == int(sizeof(SET_PWM_IN_PARAMS)));
                                 lastPwmSent = payload;
                                 ++pwmSends;
                             } else if (id == ADB_Protocol::MSG_WRITE_MOTION) {
                                 FUZZ_CHECK(payload.size() == int(sizeof(SET_MOTION_PARAMS)));
                                 lastMotionSent = payload;
                                 ++motionSends;
                             }
                         });
        QObject::connect(&params, &ParamsHelper::device_setPwmInParams,
                         [this](SET_PWM_IN_PARAMS word) {
                             // Only what went out, and only once per write.
                             FUZZ_CHECK(bytesOf(word) == lastPwmSent);
                             // Confirmations can never outnumber sends, so a single send is
                             // confirmed at most once.
                             FUZZ_CHECK(++pwmConfirms <= pwmSends);
                         });
        QObject::connect(&params, &ParamsHelper::device_setMotionParams,
                         [this](SET_MOTION_PARAMS word) {
                             FUZZ_CHECK(bytesOf(word) == lastMotionSent);
                             FUZZ_CHECK(++motionConfirms <= motionSends);
                         });
        // Counts fillErrors signals, so feedAnswer can require exactly one per accepted log
        // answer.
        QObject::connect(&params, &ParamsHelper::fillErrors,
                         [this](ERROR_WARN_LOG) { ++logsFilled; });
    }
};

// Indexed by the record kind's low three bits.
const uint8_t kIds[8] = {ADB_Protocol::MSG_WRITE_PWM_IN,    ADB_Protocol::MSG_WRITE_MOTION,
                         ADB_Protocol::MSG_STATUS,          ADB_Protocol::MSG_READ_ERROR_LOG,
                         ADB_Protocol::MSG_CLEAR_ERROR_LOG, ADB_Protocol::MSG_READ_DATA_LOG,
                         ADB_Protocol::MSG_READ_RESISTANCE, ADB_Protocol::MSG_CONTROL};

void feedAnswer(ParamsRig &rig, const Msg &msg, const QString &receiver)
{
    ParamsHelper &params = rig.params;
    // Snapshots taken before delivery, to prove that answers which don't match leave the records
    // alone.
    const ERROR_WARN_LOG logBefore = params.errorLog();
    const RUN_DATA runBefore = params.runData();
    const RESISTANCE resBefore = params.resistances();
    const int filledBefore = rig.logsFilled;
    params.receiveAdbMessageObj(receiver, msg);
    // Whatever arrives, the state stays within the known range.
    FUZZ_CHECK(params.state() <= ParamsHelper::SET_NO_ANSWER);

    // An empty receiver or "ParamsHelper" counts as addressed to this helper; "Device" does not.
    const bool ours = receiver.isEmpty() || receiver == QLatin1String("ParamsHelper");
    const ERROR_WARN_LOG log = params.errorLog();
    // Only a READ_ERROR_LOG answer to this helper that is long enough replaces the log with the
    // payload's bytes and signals exactly once; anything else leaves both alone.
    if (!ours || msg.msgId != ADB_Protocol::MSG_READ_ERROR_LOG ||
        msg.length < ParamsTypes::ERROR_WARN_LOG_SIZE) {
        FUZZ_CHECK(sameBytes(log, logBefore));
        FUZZ_CHECK(rig.logsFilled == filledBefore);
    } else {
        FUZZ_CHECK(std::memcmp(&log, msg.data, sizeof log) == 0);
        FUZZ_CHECK(rig.logsFilled == filledBefore + 1);
    }
    const RUN_DATA run = params.runData();
    // Run data and resistances are only checked to stay unchanged when the answer does not match;
    // their decoding is covered by checkDecoders.
    if (!ours || msg.msgId != ADB_Protocol::MSG_READ_DATA_LOG ||
        msg.length < ParamsTypes::RUN_DATA_SIZE)
        FUZZ_CHECK(sameBytes(run, runBefore));
    const RESISTANCE res = params.resistances();
    if (!ours || msg.msgId != ADB_Protocol::MSG_READ_RESISTANCE ||
        msg.length < ParamsTypes::RESISTANCE_SIZE)
        FUZZ_CHECK(sameBytes(res, resBefore));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::quietQtMessages();
    return 0;
}

// Input: records of [kind][length][payload]; kind's low three bits pick the
// answer's id, higher bits an edit, ticks, a timeout, a poll confirmation or
// a device state before it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The whole input also goes to the decoders before it is read as records.
    checkDecoders(data, uint32_t(size));

    // A fresh rig for each input, so counts start at zero.
    ParamsRig rig;
    rig.params.deviceConnectionState(DEVICE_CONNECTED);
    FuzzInput in(data, size);
    while (!in.atEnd()) {
        const uint8_t kind = in.byte();
        Msg msg;
        msg.msgId = kIds[kind & 7];
        // The length byte is taken modulo MAX_PAYLOAD+1, so the payload fits msg.data.
        const QByteArray payload = in.bytes(in.byte() % (ADB_Protocol::MAX_PAYLOAD + 1));
        msg.length = uint32_t(payload.size());
        std::memcpy(msg.data, payload.constData(), size_t(payload.size()));

        // Bit 3 makes an edit: an odd v writes PWM-in settings and an even v writes motion
        // settings, each argument derived from v.
        if (kind & 0x08) {
            const uint8_t v = in.byte();
            if (v & 1)
                rig.params.setPwmInParams(1000 + v, 1500, 2000, v % 32, v & 2, v & 4, v & 8, v & 16,
                                          1000 + 10 * v, (v % 100) / 100.0);
            else
                rig.params.setMotionParams(v % 19, v % 3, v & 2, v & 4, v % 8, v & 8, 50 * (v % 64),
                                           float(v) / 10.0f, float(v) / 20.0f);
        }
        if (kind & 0x10) {
            // COUNTDOWN_TICKS+2 ticks, one more than COUNTDOWN_TICKS+1, so the countdown can run
            // out.
            for (int i = 0; i <= int(ParamsHelper::COUNTDOWN_TICKS) + 1; ++i)
                rig.params.handleTimeout();
        }
        if (kind & 0x20)
            rig.params.watchDogOverflowObj(msg.msgId, QStringLiteral("ParamsHelper"));
        // Bit 6 confirms a saved id taken from the payload's first byte, or 'G' for an empty
        // payload.
        if (kind & 0x40) {
            Poll_Answer_s poll;
            poll.hasSavedId = true;
            poll.savedId = payload.isEmpty() ? 'G' : uint8_t(payload.at(0));
            rig.params.receivePollAnswer(poll);
        }
        // Bit 7 sets one of five device states when the payload has a byte to pick it.
        if ((kind & 0x80) && !payload.isEmpty())
            rig.params.deviceConnectionState(
                static_cast<Device_State_e>(uint8_t(payload.at(0)) % 5));

        // With both top bits set the answer goes to "Device", with bit 7 alone to an empty
        // receiver, otherwise to "ParamsHelper".
        const QString receiver = (kind & 0xC0) == 0xC0 ? QStringLiteral("Device")
                                 : (kind & 0x80)       ? QString()
                                                       : QStringLiteral("ParamsHelper");
        feedAnswer(rig, msg, receiver);
    }
    return 0;
}
