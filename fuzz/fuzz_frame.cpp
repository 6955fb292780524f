// The frame decoder fed arbitrary byte streams, in host and node mode, and the
// encoder fed arbitrary messages.

#include "FuzzCheck.h"
#include "link/ADB_Protocol.h"

#include <cstring>
#include <vector>

namespace {

using Msg = ADB_Protocol::ADB_MSG;

// Only the first length payload bytes are compared; stale bytes past length in data are ignored.
bool sameMessage(const Msg &a, const Msg &b)
{
    return a.status == b.status && a.address == b.address && a.msgId == b.msgId &&
           a.length == b.length && a.checksum == b.checksum &&
           std::memcmp(a.data, b.data, a.length) == 0;
}

// Bytes are fed one at a time, keeping every message that completes. For each byte it checks the
// return is 0 or 1, that errorCount rises by at most one and only on byte 0x1A, and that a message
// completes only on END_BYTE. The settings carry counters across calls.
std::vector<Msg> decode(ADB_Protocol &protocol, ADB_Protocol::ADB_SETTINGS &settings,
                        const uint8_t *bytes, size_t size)
{
    std::vector<Msg> frames;
    for (size_t i = 0; i < size; ++i) {
        // A fresh message for each byte; it is kept only when the byte completes a frame.
        Msg msg;
        const uint32_t errorsBefore = settings.errorCount;
        const int done = protocol.handleReceivedByte(bytes[i], &msg, &settings);
        FUZZ_CHECK(done == 0 || done == 1);
        FUZZ_CHECK(settings.errorCount == errorsBefore ||
                   (settings.errorCount == errorsBefore + 1 && bytes[i] == 0x1A));
        if (done) {
            FUZZ_CHECK(bytes[i] == ADB_Protocol::END_BYTE);
            frames.push_back(msg);
        }
    }
    return frames;
}

// A frame that comes through clean decodes again to itself once re-encoded.
void checkReencoding(const Msg &msg)
{
    ADB_Protocol encoder;
    // msg.length fits the cast because checkStream re-encodes only frames already checked against
    // MAX_PAYLOAD.
    const bool sent =
        encoder.sendMsg(msg.address, msg.msgId, msg.data, static_cast<unsigned char>(msg.length));
    // sendMsg must succeed exactly when encodedLength reports a positive size.
    FUZZ_CHECK(sent == (ADB_Protocol::encodedLength(msg.address, msg.msgId, msg.data,
                                                    static_cast<unsigned char>(msg.length)) > 0));
    if (!sent) {
        // A refused send must leave no bytes queued.
        FUZZ_CHECK(encoder.txLength() == 0);
        return;
    }
    ADB_Protocol decoder;
    ADB_Protocol::ADB_SETTINGS settings;
    decoder.init(&settings, ADB_Protocol::ADB_HOST, ADB_Protocol::HOST_ADDRESS);
    // A new host decoder reads the encoder's frame, so no state is left over from the fuzzed
    // stream.
    const std::vector<Msg> again = decode(decoder, settings, encoder.txFrame(), encoder.txLength());
    FUZZ_CHECK(again.size() == 1);
    // The checksum is compared by the decoder: a body that overflowed and
    // restarted keeps the sum of the lost bytes, so it may differ here.
    Msg expected = msg;
    expected.checksum = again.front().checksum;
    FUZZ_CHECK(sameMessage(again.front(), expected));
}

void checkStream(const uint8_t *data, size_t size)
{
    ADB_Protocol host;
    ADB_Protocol::ADB_SETTINGS hostSettings;
    host.init(&hostSettings, ADB_Protocol::ADB_HOST, ADB_Protocol::HOST_ADDRESS);
    const std::vector<Msg> frames = decode(host, hostSettings, data, size);

    for (const Msg &msg : frames) {
        // Decoded lengths never exceed MAX_PAYLOAD, and status carries only the checksum and
        // too-long bits in host mode.
        FUZZ_CHECK(msg.length <= uint32_t(ADB_Protocol::MAX_PAYLOAD));
        FUZZ_CHECK((msg.status & ~(ADB_Protocol::STATUS_BAD_CHECKSUM |
                                   ADB_Protocol::STATUS_PAYLOAD_TOO_LONG)) == 0);
        // Only frames with status OK are re-encoded.
        if (msg.status == ADB_Protocol::STATUS_OK)
            checkReencoding(msg);
    }

    // Node mode sees the same frames and marks only those for other nodes.
    const uint8_t own = size ? data[0] : 0;
    // Node mode takes the input's first byte as its own address, or 0 for empty input.
    ADB_Protocol node;
    ADB_Protocol::ADB_SETTINGS nodeSettings;
    node.init(&nodeSettings, ADB_Protocol::ADB_NODE, own);
    const std::vector<Msg> nodeFrames = decode(node, nodeSettings, data, size);
    // Address filtering must not change framing: there are as many frames and errors as in host
    // mode.
    FUZZ_CHECK(nodeFrames.size() == frames.size());
    FUZZ_CHECK(nodeSettings.errorCount == hostSettings.errorCount);
    for (size_t i = 0; i < frames.size(); ++i) {
        Msg expected = frames[i];
        // The foreign-address bit is added on top of any status the frame already has.
        if (expected.address != own)
            expected.status |= ADB_Protocol::STATUS_FOREIGN_ADDRESS;
        FUZZ_CHECK(sameMessage(nodeFrames[i], expected));
    }

    // Whatever came before, the next start byte begins a clean frame.
    static const uint8_t good[] = {0x1A, 0x01, 0x70, 0x01, 0xFA, 0x0F, 0x84, 0x1F};
    // The host decoder keeps the state left by the fuzzed stream, so this checks it
    // resynchronises.
    const std::vector<Msg> after = decode(host, hostSettings, good, sizeof good);
    FUZZ_CHECK(after.size() == 1);
    const Msg &msg = after.front();
    FUZZ_CHECK(msg.status == ADB_Protocol::STATUS_OK && msg.address == 0x01 && msg.msgId == 0x70 &&
               msg.length == 3 && msg.data[0] == 0x01 && msg.data[1] == 0xFA &&
               msg.data[2] == 0x0F);
}

// The input as address, id and payload: whatever sendMsg builds comes back.
void checkRoundTrip(const uint8_t *data, size_t size)
{
    if (size < 2)
        return;
    // The payload is capped at 40 bytes, which may exceed MAX_PAYLOAD: a 50-byte input gives
    // payload 40.
    const size_t payload = size - 2 < 40 ? size - 2 : 40;
    ADB_Protocol encoder;
    const int expected = ADB_Protocol::encodedLength(data[0], data[1], data + 2,
                                                     static_cast<unsigned char>(payload));
    const bool sent =
        encoder.sendMsg(data[0], data[1], data + 2, static_cast<unsigned char>(payload));
    FUZZ_CHECK(sent == (expected > 0));
    // The queued frame is exactly encodedLength bytes, or empty when refused.
    FUZZ_CHECK(encoder.txLength() == (sent ? expected : 0));
    FUZZ_CHECK(encoder.txLength() <= ADB_Protocol::FRAME_SIZE);
    if (!sent)
        return;
    const uint8_t *tx = encoder.txFrame();
    FUZZ_CHECK(tx[0] == ADB_Protocol::START_BYTE);
    FUZZ_CHECK(tx[encoder.txLength() - 1] == ADB_Protocol::END_BYTE);
    // No interior byte may equal a start or end byte, so the encoder must escape them and a frame
    // can't be split or merged.
    for (int i = 1; i < encoder.txLength() - 1; ++i)
        FUZZ_CHECK(tx[i] != ADB_Protocol::START_BYTE && tx[i] != ADB_Protocol::END_BYTE);

    ADB_Protocol decoder;
    ADB_Protocol::ADB_SETTINGS settings;
    decoder.init(&settings, ADB_Protocol::ADB_HOST, ADB_Protocol::HOST_ADDRESS);
    const std::vector<Msg> frames = decode(decoder, settings, tx, size_t(encoder.txLength()));
    FUZZ_CHECK(frames.size() == 1);
    const Msg &msg = frames.front();
    FUZZ_CHECK(msg.address == data[0] && msg.msgId == data[1]);
    // The decoder keeps at most MAX_PAYLOAD bytes; a longer payload still gives one frame,
    // truncated and flagged too-long.
    const size_t kept =
        payload < size_t(ADB_Protocol::MAX_PAYLOAD) ? payload : size_t(ADB_Protocol::MAX_PAYLOAD);
    FUZZ_CHECK(msg.length == kept);
    FUZZ_CHECK(std::memcmp(msg.data, data + 2, kept) == 0);
    FUZZ_CHECK(msg.status ==
               (payload > kept ? ADB_Protocol::STATUS_PAYLOAD_TOO_LONG : ADB_Protocol::STATUS_OK));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The same bytes are read once as a raw stream and once as address, id and payload.
    checkStream(data, size);
    checkRoundTrip(data, size);
    return 0;
}
