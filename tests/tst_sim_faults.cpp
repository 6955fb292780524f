/*
 * Tests for VirtualController's fault settings, driven through SimHost. Each test enables one
 * fault in a VirtualControllerConfig, wraps the controller in a SimHost, and checks three things:
 * the reply bytes, the echo that lastEcho reports, and the controller's own state. Time moves only
 * through vc.advance or the waits given to raw, ask and request. The answerDelay case shows these
 * share one unit with answerDelayUs: 29999 plus 1 completes a delay of 30000. Several tests change
 * vc.config() on a live controller and then check that the controller follows the new values.
 */
#include "SimHost.h"
#include "TestSupport.h"
#include "VirtualController.h"

#include <QtTest>

using TestSupport::hex;

namespace {

QByteArray cmd(uint8_t c)
{
    return SimHost::bootCommand(c);
}

QByteArray withXor(const QByteArray &bytes)
{
    return SimHost::withXor(bytes);
}

QByteArray addressBlock(uint32_t a)
{
    return SimHost::bootAddress(a);
}

// One 0xFF byte, then 256 bytes of 0x5A, passed through withXor. The filler differs from 0xFF, so
// a refused write can be seen in flash that keeps 0xFF.
QByteArray pageBlock()
{
    return withXor(QByteArray(1, char(0xFF)) + QByteArray(256, char(0x5A)));
}

// The first byte is 1, then the duty, low byte first. For example, 4909 = 0x132D gives 01 2D 13.
QByteArray control(int16_t duty)
{
    QByteArray p(1, 1);
    p.append(static_cast<char>(duty & 0xFF));
    p.append(static_cast<char>((duty >> 8) & 0xFF));
    return p;
}

// Writes one page at address at; returns the reply to the page block.
QByteArray writePage(SimHost &host, uint32_t at)
{
    // The page is sent only if both the command and the address block get 79. Otherwise the "no
    // address" marker comes back, and it matches no expected reply, so a failed preamble fails the
    // comparison.
    if (host.raw(cmd(0x31)) != hex("79") || host.raw(addressBlock(at)) != hex("79"))
        return QByteArray("no address");
    return host.raw(pageBlock());
}

} // namespace

class TestSimFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void corruptBytes();
    void dropAnswers();
    void randomFaultsRepeatWithSeed();
    void noEcho();
    void answerDelay();
    void nackPage_data();
    void nackPage();
    void silentBootloader();
    void startInBootloader();
    void stall();
    void errorCode();
    void refuseCommand_data();
    void refuseCommand();
    void disappear();
};

void TestSimFaults::corruptBytes()
{
    VirtualControllerConfig cfg;
    cfg.corruptProbability = 1.0;
    VirtualController vc(cfg);
    SimHost host(&vc);
    const QByteArray request = SimHost::frame(0xEE, 0x22, QByteArray());
    const QByteArray clean =
        SimHost::frame(1, 0x22, hex("20 00 01 04 02 15 CD 5B 07 03 00 00 00 01"));
    // With a probability of 1.0, every byte of the answer must differ from the clean frame, while
    // the echo is left as sent.
    const QByteArray answer = host.raw(request);
    QCOMPARE(host.lastEcho(), request); // the line itself is fine
    QCOMPARE(answer.size(), clean.size());
    for (int i = 0; i < answer.size(); ++i)
        QVERIFY(answer.at(i) != clean.at(i));
    // The corrupted stream may parse into no frames at all. The check only requires that no parsed
    // frame looks like the clean 14-byte, status-0 answer to 0x22.
    const auto frames = host.request(0xEE, 0x22);
    for (const auto &f : frames)
        QVERIFY(f.status != 0 || f.msgId != 0x22 || f.length != 14);
}

void TestSimFaults::dropAnswers()
{
    VirtualControllerConfig cfg;
    cfg.dropProbability = 1.0;
    VirtualController vc(cfg);
    SimHost host(&vc);
    // A dropped answer still leaves the echo and counts one drop.
    QVERIFY(host.raw(SimHost::frame(0xEE, 0x22, QByteArray())).isEmpty());
    QCOMPARE(host.lastEcho(), SimHost::frame(0xEE, 0x22, QByteArray()));
    QCOMPARE(vc.answersDropped(), 1);

    // config() gives access to the live settings, so the new probability applies to the next
    // requests.
    vc.config().dropProbability = 0.5;
    int answered = 0;
    for (int i = 0; i < 200; ++i)
        answered += host.request(0xEE, 0x23).size();
    // With 200 tries at 0.5, the band 60 to 140 leaves a wide margin around 100.
    QVERIFY2(answered > 60 && answered < 140, qPrintable(QString::number(answered)));
    // This holds only if every request that is not dropped yields exactly one frame.
    QCOMPARE(vc.answersDropped(), 1 + 200 - answered);
}

void TestSimFaults::randomFaultsRepeatWithSeed()
{
    // Fifty replies are joined into one byte string. The same seed must repeat them exactly, and
    // another seed must change them.
    auto run = [](uint32_t seed) {
        VirtualControllerConfig cfg;
        cfg.seed = seed;
        cfg.corruptProbability = 0.05;
        cfg.dropProbability = 0.2;
        VirtualController vc(cfg);
        SimHost host(&vc);
        QByteArray all;
        for (int i = 0; i < 50; ++i)
            all += host.raw(SimHost::frame(0xEE, 0x22, QByteArray()));
        return all;
    };
    QCOMPARE(run(7), run(7));
    QVERIFY(run(7) != run(8));
}

void TestSimFaults::noEcho()
{
    VirtualControllerConfig cfg;
    cfg.echo = false;
    VirtualController vc(cfg);
    vc.receive(SimHost::frame(0xEE, 0x22, QByteArray()));
    // With echo off, nothing comes out at once. The answer appears only after time is advanced.
    QVERIFY(vc.takeOutput().isEmpty());
    vc.advance(1000);
    QVERIFY(vc.takeOutput().startsWith(hex("1A 01 22 20")));
}

void TestSimFaults::answerDelay()
{
    {
        // Without delay the answer follows the echo at once, also for a notice.
        VirtualControllerConfig cfg;
        cfg.answerDelayUs = 0;
        cfg.storeNotice = true;
        VirtualController vc(cfg);
        const QByteArray request = SimHost::frame(0xEE, 0x22, QByteArray());
        vc.receive(request);
        QVERIFY(vc.takeOutput().startsWith(request + hex("1A 01 22 20")));
        // The controller's own PWM input parameters are written back as 8 raw bytes.
        const SET_PWM_IN_PARAMS word = vc.pwmInParams();
        SimHost host(&vc);
        QCOMPARE(host.ask(1, 0x47, QByteArray(reinterpret_cast<const char *>(&word), 8)),
                 hex("20"));
        // The notice is not in the direct reply. It comes later as its own frame, id 0x23,
        // carrying the 0x47 it refers to.
        vc.advance(100000);
        QCOMPARE(vc.takeOutput(), SimHost::frame(1, 0x23, hex("47")));
    }
    VirtualControllerConfig cfg;
    cfg.answerDelayUs = 30000;
    VirtualController vc(cfg);
    SimHost host(&vc);
    // Waiting one unit short of the delay gets nothing. One more unit releases the answer.
    QVERIFY(host.request(0xEE, 0x22, QByteArray(), 29999).isEmpty());
    vc.advance(1);
    QVERIFY(vc.takeOutput().startsWith(hex("1A 01 22 20")));
}

void TestSimFaults::nackPage_data()
{
    QTest::addColumn<bool>("always");
    QTest::newRow("once") << false;
    QTest::newRow("always") << true;
}

void TestSimFaults::nackPage()
{
    QFETCH(bool, always);
    VirtualControllerConfig cfg;
    cfg.startInBootloader = true;
    // Index 2 is the third page written, here at address 512. The two pages before it are
    // accepted.
    cfg.nackPage = 2;
    cfg.nackPageAlways = always;
    VirtualController vc(cfg);
    SimHost host(&vc);
    QCOMPARE(writePage(host, 0), hex("79"));
    QCOMPARE(writePage(host, 256), hex("79"));
    QCOMPARE(writePage(host, 512), hex("1F"));
    QCOMPARE(vc.flash().mid(512, 256), QByteArray(256, char(0xFF)));
    // In "once" mode the retry of the same page succeeds. In "always" mode it is refused again. In
    // both modes the next page is accepted.
    QCOMPARE(writePage(host, 512), always ? hex("1F") : hex("79"));
    QCOMPARE(writePage(host, 768), hex("79"));
}

void TestSimFaults::silentBootloader()
{
    VirtualControllerConfig cfg;
    cfg.silentBootloader = true;
    VirtualController vc(cfg);
    SimHost host(&vc);
    // The reset command 0x80 is accepted and puts the controller into the bootloader. From then
    // on, neither the F0 0F sync nor a boot command gets any reply.
    QCOMPARE(host.ask(1, 0x80), hex("20"));
    vc.advance(100000);
    QVERIFY(vc.inBootloader());
    for (int i = 0; i < 20; ++i)
        QVERIFY(host.raw(hex("F0 0F"), 50000).isEmpty());
    QVERIFY(host.raw(cmd(0x00)).isEmpty());
    QCOMPARE(host.lastEcho(), cmd(0x00));
}

void TestSimFaults::startInBootloader()
{
    VirtualControllerConfig cfg;
    cfg.startInBootloader = true;
    VirtualController vc(cfg);
    SimHost host(&vc);
    QVERIFY(vc.inBootloader());
    // The sync is answered at once, with no prior reset.
    QCOMPARE(host.raw(hex("F0 0F")), hex("79"));
    vc.advance(60000000); // it waits for a host however long it takes
    QVERIFY(vc.inBootloader());
}

void TestSimFaults::stall()
{
    VirtualControllerConfig cfg;
    cfg.stall = true;
    cfg.stallCode = 5;
    VirtualController vc(cfg);
    SimHost host(&vc);
    // The motor is started with 0x35 first. Then ten polls of 4909 give the stall time to show.
    QCOMPARE(host.ask(1, 0x35), hex("20"));
    QByteArray answer;
    for (int i = 0; i < 10; ++i)
        answer = host.ask(1, 0x70, control(4909), 50000);
    // Stall flag 0x08 with its code, then the telemetry; the rotor stands and is let go.
    QCOMPARE(answer.left(3), hex("20 08 05"));
    // Three status bytes plus 16 bytes of telemetry.
    QCOMPARE(answer.size(), 3 + 16);
    QCOMPARE(vc.telemetry().speed, 0.0f);
    QVERIFY(!vc.motor().drive().enabled);
    // The command back to zero clears the stall.
    answer = host.ask(1, 0x70, control(0), 50000);
    QCOMPARE(answer.left(2), hex("20 00"));
    // With the stall setting cleared, the same duty spins the motor up again.
    vc.config().stall = false;
    for (int i = 0; i < 20; ++i)
        answer = host.ask(1, 0x70, control(4909), 50000);
    QCOMPARE(answer.left(2), hex("20 00"));
    QVERIFY(vc.telemetry().speed > 1000);
}

void TestSimFaults::errorCode()
{
    VirtualControllerConfig cfg;
    cfg.errorCode = 7;
    VirtualController vc(cfg);
    SimHost host(&vc);
    // The status carries flag 0x10 and code 7 even before the motor runs.
    QCOMPARE(host.ask(1, 0x23), hex("20 10 07"));
    QCOMPARE(host.ask(1, 0x35), hex("20"));
    QByteArray answer;
    for (int i = 0; i < 10; ++i)
        answer = host.ask(1, 0x70, control(4909), 50000);
    QCOMPARE(answer.left(3), hex("20 10 07"));
    QCOMPARE(vc.telemetry().speed, 0.0f); // the controller does not drive with an error
    const QByteArray log = host.ask(1, 0x25);
    QCOMPARE(uint8_t(log.at(0)), uint8_t(1u << 7)); // last errors
    // Clearing the code in the config is enough. The next 0x23 reports 20 00 with no reset.
    vc.config().errorCode = 0;
    QCOMPARE(host.ask(1, 0x23), hex("20 00"));
}

void TestSimFaults::refuseCommand_data()
{
    // Each row refuses one command id. The reply must be 21, and the command must have no effect
    // on run, ident or bootloader state.
    QTest::addColumn<int>("id");
    QTest::newRow("identity") << 0x22;
    QTest::newRow("run") << 0x35;
    QTest::newRow("motion write") << 0x45;
    QTest::newRow("ident run") << 0x32;
    QTest::newRow("reset") << 0x80;
    QTest::newRow("motion read") << 0x44;
}

void TestSimFaults::refuseCommand()
{
    QFETCH(int, id);
    VirtualControllerConfig cfg;
    cfg.refuseCommand = id;
    VirtualController vc(cfg);
    SimHost host(&vc);
    QCOMPARE(host.ask(1, static_cast<uint8_t>(id), QByteArray(8, '\0')), hex("21"));
    QVERIFY(!vc.isRunning() && !vc.isIdentifying() && !vc.inBootloader());
    // No row uses 0x23, so the follow-up is always 0x23.
    QCOMPARE(host.ask(1, id == 0x23 ? 0x22 : 0x23).left(1), hex("20")); // others still answered
}

void TestSimFaults::disappear()
{
    VirtualControllerConfig cfg;
    cfg.disappearAfterMs = 1000;
    VirtualController vc(cfg);
    SimHost host(&vc);
    QCOMPARE(host.ask(1, 0x23), hex("20 00"));
    // 1000000 units pass the 1000 ms limit, after which requests go unanswered.
    vc.advance(1000000);
    QVERIFY(host.raw(SimHost::frame(1, 0x23, QByteArray())).isEmpty());
    QCOMPARE(host.lastEcho(), SimHost::frame(1, 0x23, QByteArray())); // the adapter still echoes
}

QTEST_GUILESS_MAIN(TestSimFaults)
#include "tst_sim_faults.moc"
