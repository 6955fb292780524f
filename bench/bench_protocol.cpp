// Frame protocol throughput: encoding and decoding in MB/s of wire bytes, and
// heap allocations per frame (goal: none).
#include "AllocCounter.h"
#include "link/ADB_Protocol.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

int main()
{
    using Clock = std::chrono::steady_clock;
    constexpr int frames = 2000000;
    uint8_t payload[16];
    for (int i = 0; i < 16; ++i)
        payload[i] = uint8_t(i * 29 + 0x13); // includes bytes that need escaping

    ADB_Protocol tx;
    std::vector<uint8_t> wire;
    // Reserved before the allocation counter is first read, so this allocation falls outside both
    // measured windows.
    wire.reserve(size_t(frames) * ADB_Protocol::FRAME_SIZE);

    size_t allocBefore = AllocCounter::count();
    auto t0 = Clock::now();
    size_t encodedBytes = 0;
    uint64_t check = 0;
    for (int f = 0; f < frames; ++f) {
        // Changing the first byte makes each frame differ from the one before.
        payload[0] = uint8_t(f);
        tx.sendMsg(0x01, 0x70, payload, sizeof payload);
        encodedBytes += size_t(tx.txLength());
        // Summing one byte of every frame and printing the sum gives the encode loop an observable
        // result.
        check += tx.txFrame()[tx.txLength() - 2];
    }
    auto t1 = Clock::now();
    size_t encodeAllocs = AllocCounter::count() - allocBefore;

    // Only 4096 encoded frames are stored, and the decoder replays that buffer rounds times.
    // 2,000,000 / 4096 truncates to 488 rounds, so 1,998,848 frames are decoded.
    for (int f = 0; f < 4096; ++f) {
        payload[0] = uint8_t(f);
        tx.sendMsg(0x01, 0x70, payload, sizeof payload);
        wire.insert(wire.end(), tx.txFrame(), tx.txFrame() + tx.txLength());
    }
    ADB_Protocol rx;
    ADB_Protocol::ADB_SETTINGS settings;
    rx.init(&settings, ADB_Protocol::ADB_HOST, 255);
    ADB_Protocol::ADB_MSG msg;
    const int rounds = frames / 4096;
    allocBefore = AllocCounter::count();
    auto t2 = Clock::now();
    size_t decoded = 0, bad = 0;
    for (int r = 0; r < rounds; ++r) {
        for (uint8_t b : wire) {
            if (rx.handleReceivedByte(b, &msg, &settings)) {
                ++decoded;
                // Any decoded message with a non-zero status counts as bad.
                bad += msg.status != 0;
            }
        }
    }
    auto t3 = Clock::now();
    size_t decodeAllocs = AllocCounter::count() - allocBefore;
    // Computed from the buffer size times the rounds rather than counted per frame.
    const size_t decodedBytes = wire.size() * size_t(rounds);

    const double enc = std::chrono::duration<double>(t1 - t0).count();
    const double dec = std::chrono::duration<double>(t3 - t2).count();
    std::printf("frame protocol, 16-byte payload, %zu bytes per frame on the wire\n",
                encodedBytes / frames);
    std::printf("encode: %d frames in %.3f s: %.1f MB/s, %.2f Mframes/s, allocations per frame %.3f\n",
                frames, enc, encodedBytes / enc / 1e6, frames / enc / 1e6,
                double(encodeAllocs) / frames);
    std::printf("decode: %zu frames in %.3f s: %.1f MB/s, %.2f Mframes/s, allocations per frame %.3f, bad %zu\n",
                decoded, dec, decodedBytes / dec / 1e6, decoded / dec / 1e6,
                double(decodeAllocs) / double(decoded ? decoded : 1), bad);
    // 0.025 MB/s is 250000 baud at ten line bits per byte.
    std::printf("line rate 250000 baud = 0.025 MB/s; decode headroom x%.0f\n",
                decodedBytes / dec / 1e6 / 0.025);
    std::printf("(checksum %llu)\n", (unsigned long long)check);
    // Zero bad frames and zero allocations in both windows pass; throughput does not affect the
    // exit code.
    return bad == 0 && encodeAllocs == 0 && decodeAllocs == 0 ? 0 : 1;
}
