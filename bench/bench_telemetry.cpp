// Telemetry path: from a 0x70 answer as the port manager delivers it to the
// published sample (status block, decoding, ring, signals). Prints samples per
// second and heap allocations per sample (goal: none), and what the queued
// hand-over to another thread costs on top.
#include "AllocCounter.h"
#include "TelemetryEncoder.h"
#include "device/MetaTypes.h"
#include "device/PingHelper.h"
#include "device/TelemetryHelper.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

// Qt's containers allocate with malloc, not operator new: count both where the
// C library lets us (not under sanitizers, which own malloc).
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ZRK_COUNT_MALLOC 1
namespace {
std::atomic<std::size_t> g_mallocs{0};
}
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *malloc(size_t n)
{
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void *calloc(size_t n, size_t size)
{
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void *realloc(void *p, size_t n)
{
    g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
}
static std::size_t heapAllocations()
{
    return g_mallocs.load(std::memory_order_relaxed);
}
#else
static std::size_t heapAllocations()
{
    return AllocCounter::count();
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

// Answers of a running controller with varied telemetry: accepted, no status
// items, the 16-byte block.
std::vector<ADB_Protocol::ADB_MSG> makeAnswers(int count)
{
    std::vector<ADB_Protocol::ADB_MSG> answers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        ONLINE_QUANTS_S s{};
        s.speed = float(1000 + 37 * i);
        s.torque = float(std::sin(i * 0.1) * 2.0);
        s.is = float(i % 200) / 8.0f;
        s.vdc = 14.8f - float(i % 20) * 0.05f;
        s.vs = 7.5f;
        s.power = float(i % 500);
        s.rs = 0.095f;
        s.flux = 0.0055f;
        s.temp = int16_t(25 + i % 30);
        s.pwm = 1500;
        const QByteArray block = TelemetryEncoder::encode(s);
        ADB_Protocol::ADB_MSG &m = answers[size_t(i)];
        m.address = 1;
        m.msgId = ADB_Protocol::MSG_CONTROL;
        m.data[0] = ADB_Protocol::ANSWER_ACCEPTED;
        m.data[1] = 0;
        std::memcpy(m.data + 2, block.constData(), size_t(block.size()));
        m.length = uint32_t(2 + block.size());
    }
    return answers;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    registerZrkMetaTypes();

    constexpr int kinds = 1024;
    constexpr int samples = 2000000;
    const std::vector<ADB_Protocol::ADB_MSG> answers = makeAnswers(kinds);

    // 1. The decoder alone.
    ONLINE_QUANTS_S sample{};
    double check = 0;
    std::size_t before = heapAllocations();
    auto t0 = Clock::now();
    for (int i = 0; i < samples; ++i) {
        const ADB_Protocol::ADB_MSG &m = answers[size_t(i & (kinds - 1))];
        TelemetryHelper::parseData(m.data + 2, 16, &sample);
        check += sample.speed;
    }
    auto t1 = Clock::now();
    const std::size_t decodeAllocs = heapAllocations() - before;
    const double decodeRate = samples / seconds(t0, t1);

    // 2. The whole path in the poll loop, to receivers on the same thread.
    PingHelper ping;
    QObject consumer;
    quint32 published = 0;
    quint32 recorded = 0;
    QObject::connect(&ping, &PingHelper::on_telemetryUpdated, &consumer,
                     [&](ONLINE_QUANTS_S s, quint32 count) {
                         published = count;
                         check += s.vdc;
                     });
    QObject::connect(&ping, &PingHelper::addSample, &consumer,
                     [&](ONLINE_QUANTS_S s) { recorded += s.temp > 0; });
    const QString receiver = QStringLiteral("PingHelper");
    for (int i = 0; i < kinds; ++i) // warm up
        ping.receiveAdbMessageObj(receiver, answers[size_t(i)]);
    before = heapAllocations();
    t0 = Clock::now();
    for (int i = 0; i < samples; ++i)
        ping.receiveAdbMessageObj(receiver, answers[size_t(i & (kinds - 1))]);
    t1 = Clock::now();
    const std::size_t pathAllocs = heapAllocations() - before;
    const double pathRate = samples / seconds(t0, t1);

    // 3. Queued to another thread's receiver, as the window and the recorder
    //    get it: Qt's event and argument copies per connection.
    PingHelper queuedPing;
    QObject window;
    QObject::connect(
        &queuedPing, &PingHelper::on_telemetryUpdated, &window,
        [&](ONLINE_QUANTS_S, quint32 count) { published = count; }, Qt::QueuedConnection);
    constexpr int queuedSamples = 100000;
    before = heapAllocations();
    t0 = Clock::now();
    for (int i = 0; i < queuedSamples; ++i)
        queuedPing.receiveAdbMessageObj(receiver, answers[size_t(i & (kinds - 1))]);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    t1 = Clock::now();
    const std::size_t queuedAllocs = heapAllocations() - before;
    const double queuedRate = queuedSamples / seconds(t0, t1);

    std::printf("telemetry path, 0x70 answer -> published sample (%s)\n",
#ifdef ZRK_COUNT_MALLOC
                "allocations counted at malloc"
#else
                "allocations counted at operator new"
#endif
    );
    std::printf("decode only:         %.2f M samples/s, allocations per sample %.4f\n",
                decodeRate / 1e6, double(decodeAllocs) / samples);
    std::printf("poll loop, direct:   %.2f M samples/s, allocations per sample %.4f\n",
                pathRate / 1e6, double(pathAllocs) / samples);
    std::printf("poll loop, queued:   %.2f M samples/s, allocations per sample %.2f "
                "(Qt's cross-thread event, one receiver)\n",
                queuedRate / 1e6, double(queuedAllocs) / queuedSamples);
    std::printf("needed: 20 samples/s; headroom x%.0f\n", pathRate / 20.0);
    std::printf("kept in memory: %d samples (%zu bytes) however long the run; published %u, "
                "recorded %u (checksum %.0f)\n",
                PingHelper::SAMPLE_HISTORY, sizeof(ONLINE_QUANTS_S) * PingHelper::SAMPLE_HISTORY,
                published, recorded, check);
    return decodeAllocs == 0 && pathAllocs == 0 ? 0 : 1;
}
