/*
 * Exercises the bootloader side of VirtualController by sending raw byte exchanges through SimHost
 * and checking the ACK or NACK replies, the reply lists and the flash contents afterwards. Boot
 * wraps a controller forced to start in the bootloader and builds write and read sequences from
 * the command, address and data blocks the helpers produce. The cases cover each command's reply,
 * version-dependent command lists, page writes and reads, refused blocks, IV-chained encrypted
 * writes, pairing of command bytes, injected faults, erases, starting the application and a whole
 * update run.
 */
#include "SimHost.h"
#include "TestSupport.h"
#include "VirtualController.h"

#include <QtTest>

using TestSupport::hex;

namespace {

const char ACK = 0x79;
const char NACK = 0x1F;

QByteArray cmd(uint8_t c)
{
    return SimHost::bootCommand(c);
}

QByteArray withXor(const QByteArray &bytes)
{
    return SimHost::withXor(bytes);
}

QByteArray address(uint32_t a)
{
    return SimHost::bootAddress(a);
}

QByteArray page(const QByteArray &data)
{
    // Prefixes the length byte size - 1, so a 256-byte page goes with 0xFF and a 16-byte one with
    // 0x0F, then passes the whole block through withXor.
    return withXor(QByteArray(1, char(data.size() - 1)) + data);
}

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, '\0');
    // Deterministic bytes; seeds differ by 13 at every index, so pages written with different
    // seeds never match.
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 7 + seed * 13) & 0xFF);
    return b;
}

struct Boot
{
    // Takes cfg by value and forces startInBootloader on that copy before vc is built from it.
    explicit Boot(VirtualControllerConfig cfg = {})
        : vc([&cfg] {
              cfg.startInBootloader = true;
              return cfg;
          }()),
          host(&vc)
    {
    }
    QByteArray send(const QByteArray &b) { return host.raw(b); }
    // Each of the three steps must answer exactly one ACK; && stops at the first refusal, so no
    // later block is sent out of turn.
    bool write(uint8_t command, uint32_t at, const QByteArray &data)
    {
        return send(cmd(command)) == QByteArray(1, ACK) &&
               send(address(at)) == QByteArray(1, ACK) && send(page(data)) == QByteArray(1, ACK);
    }
    QByteArray read(uint32_t at, int n)
    {
        if (send(cmd(0x11)) != QByteArray(1, ACK) || send(address(at)) != QByteArray(1, ACK))
            return QByteArray();
        // The count goes as n - 1 followed by its bitwise complement, so 256 bytes are asked for
        // with 0xFF 0x00.
        const QByteArray r = send(QByteArray(1, char(n - 1)) + QByteArray(1, char(~(n - 1))));
        // The leading ACK is stripped; any refusal yields an empty array, which never equals a
        // requested page.
        return r.startsWith(ACK) ? r.mid(1) : QByteArray();
    }
    // vc is declared before host, so it is already built when host receives its address.
    VirtualController vc;
    SimHost host;
};

} // namespace

class TestSimBootloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void replies_data();
    void replies();
    void commandListFollowsVersion_data();
    void commandListFollowsVersion();
    void writesPagesAndReadsThemBack();
    void refusesBadBlocks_data();
    void refusesBadBlocks();
    void ivAndAesWriteChainFromIv();
    void commandsReadInPairs();
    void readFaults();
    void erases_data();
    void erases();
    void goStartsApplication();
    void toolStyleUpdate();
};

void TestSimBootloader::replies_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("poll") << hex("F0 0F") << hex("79");
    QTest::newRow("init") << hex("7F") << hex("79");
    QTest::newRow("get") << cmd(0x00) << hex("79 0C 91 00 01 02 09 11 21 31 43 44 A0 A1 A4 79");
    QTest::newRow("get version") << cmd(0x01) << hex("79 91 00 00 79");
    QTest::newRow("get id") << cmd(0x02) << hex("79 01 13 04 79");
    QTest::newRow("get id complex")
        << cmd(0x09)
        << hex("79 15 5A C3 20 64 01 10 40 00 00 00 31 00 47 00 04 51 38 33 43 38 36 20 79");
    QTest::newRow("get device sn")
        << cmd(0xA4) << hex("79 0C 2A 00 47 00 04 51 38 33 43 38 36 20 01 79");
    QTest::newRow("bad complement") << hex("00 00") << hex("1F");
    QTest::newRow("unknown command") << cmd(0x63) << hex("1F");
}

void TestSimBootloader::replies()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    VirtualControllerConfig cfg;
    cfg.serial = 0x0047002A ^ cfg.uid1; // so the first SN word reads 2A 00 47 00
    cfg.aes = true;
    Boot boot(cfg);
    QCOMPARE(boot.send(request), reply);
    // Whatever came before, the next command is understood.
    QCOMPARE(boot.send(hex("F0 0F")), hex("79"));
}

void TestSimBootloader::commandListFollowsVersion_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("sn");
    QTest::addColumn<QByteArray>("get");
    QTest::newRow("0x90") << 0x90 << true << hex("79 0A 90 00 01 02 09 11 21 31 43 44 A4 79");
    QTest::newRow("0x90 without sn")
        << 0x90 << false << hex("79 09 90 00 01 02 09 11 21 31 43 44 79");
    QTest::newRow("0x91 without sn")
        << 0x91 << false << hex("79 0B 91 00 01 02 09 11 21 31 43 44 A0 A1 79");
}

void TestSimBootloader::commandListFollowsVersion()
{
    QFETCH(int, version);
    QFETCH(bool, sn);
    QFETCH(QByteArray, get);
    VirtualControllerConfig cfg;
    cfg.bootloaderVersion = static_cast<uint8_t>(version);
    cfg.snCommand = sn;
    Boot boot(cfg);
    QCOMPARE(boot.send(cmd(0x00)), get);
    // Only the first reply byte is checked: 0xA4 is acknowledged exactly when snCommand is set.
    QCOMPARE(boot.send(cmd(0xA4)).left(1), sn ? hex("79") : hex("1F"));
}

void TestSimBootloader::writesPagesAndReadsThemBack()
{
    Boot boot;
    const uint32_t appSize = boot.vc.bootloader().applicationSize();
    // The application area is (64 - 16) KiB = 49152 bytes and starts erased to 0xFF.
    QCOMPARE(appSize, (64u - 16u) * 1024u);
    QCOMPARE(boot.vc.flash(), QByteArray(int(appSize), char(0xFF)));

    QVERIFY(boot.write(0x31, 0, pattern(256, 1)));
    QVERIFY(boot.write(0x31, 256, pattern(256, 2)));
    // appSize - 256 = 48896 is the last page lying wholly inside the area.
    QVERIFY(boot.write(0x31, appSize - 256, pattern(256, 3)));    // the last page
    QVERIFY(boot.write(0x31, 0x08004000 + 1024, pattern(16, 4))); // absolute address
    QCOMPARE(boot.read(0, 256), pattern(256, 1));
    QCOMPARE(boot.read(256, 256), pattern(256, 2));
    QCOMPARE(boot.read(appSize - 256, 256), pattern(256, 3));
    // The page written at 0x08004000 + 1024 reads back at offset 1024, so absolute and relative
    // addresses reach the same bytes.
    QCOMPARE(boot.read(1024, 16), pattern(16, 4));
    // The page between the written ones stays erased.
    QCOMPARE(boot.read(512, 256), QByteArray(256, char(0xFF)));
    QCOMPARE(boot.vc.flash().mid(256, 256), pattern(256, 2));
    // Counts each accepted page write, four here.
    QCOMPARE(boot.vc.bootloader().pagesWritten(), 4);
}

void TestSimBootloader::refusesBadBlocks_data()
{
    QTest::addColumn<QByteArray>("addressBlock");
    QTest::addColumn<QByteArray>("dataBlock");
    QTest::addColumn<bool>("addressAccepted");
    QByteArray badSum = page(pattern(256, 5));
    // Flipping one bit of the final byte makes the otherwise valid data block unacceptable.
    badSum[badSum.size() - 1] = static_cast<char>(badSum.at(badSum.size() - 1) ^ 0x40);
    QByteArray badAddress = address(0);
    badAddress[4] = static_cast<char>(badAddress.at(4) ^ 1);
    QTest::newRow("page checksum") << address(0) << badSum << true;
    QTest::newRow("address checksum") << badAddress << QByteArray() << false;
    // 48 * 1024 = 49152 is the first byte past the application area.
    QTest::newRow("address beyond flash") << address(48 * 1024) << QByteArray() << false;
    // Starts 128 bytes before the end, so a 256-byte page would run 128 bytes past it; the address
    // is taken but the page refused.
    QTest::newRow("page over the end") << address(48 * 1024 - 128) << page(pattern(256, 5)) << true;
}

void TestSimBootloader::refusesBadBlocks()
{
    QFETCH(QByteArray, addressBlock);
    QFETCH(QByteArray, dataBlock);
    QFETCH(bool, addressAccepted);
    Boot boot;
    QCOMPARE(boot.send(cmd(0x31)), hex("79"));
    QCOMPARE(boot.send(addressBlock), addressAccepted ? hex("79") : hex("1F"));
    if (addressAccepted)
        QCOMPARE(boot.send(dataBlock), hex("1F"));
    // No row, accepted address or not, leaves anything in flash.
    QCOMPARE(boot.vc.flash(), QByteArray(48 * 1024, char(0xFF)));
    QCOMPARE(boot.send(hex("F0 0F")), hex("79")); // back to taking commands
}

void TestSimBootloader::ivAndAesWriteChainFromIv()
{
    VirtualControllerConfig cfg;
    cfg.aes = true;
    Boot boot(cfg);
    const QByteArray iv = pattern(16, 9);
    const QByteArray cipher = pattern(256, 7) + pattern(256, 8);
    const QByteArray key = boot.vc.bootloader().key();
    // The expected plaintext comes from the bootloader's own key and this IV, decrypted as one
    // chain over both pages.
    const QByteArray plain = VirtualBootloader::decrypt(cipher, iv, key);
    // Decryption must change the bytes, or the flash check below could not tell stored plaintext
    // from stored ciphertext.
    QVERIFY(plain.left(256) != cipher.left(256));
    QCOMPARE(boot.send(cmd(0xA0)), hex("79"));
    QCOMPARE(boot.send(withXor(iv)), hex("79"));
    QCOMPARE(boot.vc.bootloader().iv(), iv);
    QVERIFY(boot.write(0xA1, 0, cipher.left(256)));
    QVERIFY(boot.write(0xA1, 256, cipher.mid(256)));
    QCOMPARE(boot.vc.flash().left(512), plain);

    // Written again without the IV, the chain goes on from the last page: garbage.
    QVERIFY(boot.write(0xA1, 0, cipher.left(256)));
    QVERIFY(boot.vc.flash().left(256) != plain.left(256));
    // With the IV first, the same bytes are stored again.
    QCOMPARE(boot.send(cmd(0xA0)), hex("79"));
    QCOMPARE(boot.send(withXor(iv)), hex("79"));
    QVERIFY(boot.write(0xA1, 0, cipher.left(256)));
    QCOMPARE(boot.vc.flash().left(256), plain.left(256));

    QByteArray badIv = withXor(iv);
    // Index 16 is the first byte after the 16 IV bytes, so the IV itself is intact and only the
    // appended part is wrong.
    badIv[16] = static_cast<char>(badIv.at(16) ^ 1);
    QCOMPARE(boot.send(cmd(0xA0)), hex("79"));
    QCOMPARE(boot.send(badIv), hex("1F"));
    // A refused IV leaves the earlier one in place.
    QCOMPARE(boot.vc.bootloader().iv(), iv);
}

void TestSimBootloader::commandsReadInPairs()
{
    Boot boot;
    // A stray byte: every later pair is one byte out of step and refused.
    QCOMPARE(boot.send(hex("00")), QByteArray());
    QVERIFY(boot.vc.bootloader().midCommand());
    // The stray 00 and F0 pair up and are refused, while 0F is left waiting as the first half of
    // the next pair.
    QCOMPARE(boot.send(hex("F0 0F")), hex("1F"));
    QVERIFY(boot.vc.bootloader().midCommand());
    QCOMPARE(boot.send(cmd(0x00)), hex("1F"));
    // One byte completes the half-read pair; after its refusal commands work again.
    QCOMPARE(boot.send(hex("55")), hex("1F"));
    QVERIFY(!boot.vc.bootloader().midCommand());
    QVERIFY(boot.send(cmd(0x00)).startsWith(hex("79")));
    // 0x7F is the start byte only as the very first byte.
    QCOMPARE(boot.send(hex("7F")), QByteArray());
    // After the start, 7F is an ordinary byte: the first waits for a partner, the second completes
    // the refused pair 7F 7F.
    QCOMPARE(boot.send(hex("7F")), hex("1F"));
}

void TestSimBootloader::readFaults()
{
    {
        VirtualControllerConfig cfg;
        // The page written at offset 256 is stored wrong, and only on its first write.
        cfg.corruptPage = 1;
        Boot boot(cfg);
        const QByteArray data = pattern(256, 3);
        QVERIFY(boot.write(0x31, 0, data));
        QVERIFY(boot.write(0x31, 256, data));
        QCOMPARE(boot.read(0, 256), data);
        const QByteArray stored = boot.read(256, 256);
        QCOMPARE(stored.size(), 256);
        QVERIFY(stored != data);
        // Once only: written again, it is stored as sent.
        QVERIFY(boot.write(0x31, 256, data));
        QCOMPARE(boot.read(256, 256), data);
    }
    {
        VirtualControllerConfig cfg;
        cfg.nackRead = true;
        Boot boot(cfg);
        // Read stays in the command list, yet the command itself is refused.
        QVERIFY(boot.vc.bootloader().commandList().contains(char(0x11)));
        QCOMPARE(boot.send(cmd(0x11)), hex("1F"));
        QCOMPARE(boot.send(hex("F0 0F")), hex("79"));
    }
}

void TestSimBootloader::erases_data()
{
    QTest::addColumn<uint8_t>("command");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("secondPageErased");
    QTest::addColumn<bool>("allErased");
    QTest::newRow("erase page 1") << uint8_t(0x43) << withXor(hex("00 01")) << true << false;
    QTest::newRow("global erase") << uint8_t(0x43) << hex("FF 00") << true << true;
    QTest::newRow("extended page 1")
        << uint8_t(0x44) << withXor(hex("00 00 00 01")) << true << false;
    QTest::newRow("extended mass") << uint8_t(0x44) << hex("FF FF 00") << true << true;
}

void TestSimBootloader::erases()
{
    QFETCH(uint8_t, command);
    QFETCH(QByteArray, request);
    QFETCH(bool, secondPageErased);
    QFETCH(bool, allErased);
    Boot boot;
    // Sixteen pages of 256 bytes fill the first 4096 bytes with distinct data.
    for (uint32_t at = 0; at < 4096; at += 256)
        QVERIFY(boot.write(0x31, at, pattern(256, int(at))));
    QCOMPARE(boot.send(cmd(command)), hex("79"));
    QCOMPARE(boot.send(request), hex("79"));
    const QByteArray flash = boot.vc.flash();
    // Erase pages are 1024 bytes here: page 1 covers offsets 1024 to 2047, and only the global and
    // mass rows also clear page 0.
    QCOMPARE(flash.mid(1024, 1024) == QByteArray(1024, char(0xFF)), secondPageErased);
    QCOMPARE(flash.left(1024) == QByteArray(1024, char(0xFF)), allErased);
}

void TestSimBootloader::goStartsApplication()
{
    Boot boot;
    QVERIFY(boot.vc.inBootloader());
    QCOMPARE(boot.send(cmd(0x21)), hex("79"));
    // The application takes over only once the configured reset delay has passed.
    boot.vc.advance(boot.vc.config().resetDelayUs);
    QVERIFY(!boot.vc.inBootloader());
    const QByteArray identity = boot.host.ask(0xEE, 0x22);
    QCOMPARE(identity.size(), 14);
    QCOMPARE(identity.at(1), char(0)); // idle after the start
}

// The exchange of a whole update as the tool runs it: reset, poll, identity,
// then write command / address / page for every page, and GO.
void TestSimBootloader::toolStyleUpdate()
{
    VirtualController vc;
    SimHost host(&vc);
    // Starts in the application; this request is acknowledged with 0x20, after which the chip
    // restarts into the bootloader as resetIntoBootloader shows.
    QCOMPARE(host.ask(1, 0x80), hex("20"));
    QByteArray got;
    // Polls up to ten times, 50 ms apart, until the restarted bootloader acknowledges.
    for (int i = 0; i < 10 && got != hex("79"); ++i)
        got = host.raw(hex("F0 0F"), 50000);
    QCOMPARE(got, hex("79"));
    QVERIFY(host.raw(cmd(0x00)).startsWith(hex("79 0C 91")));
    QVERIFY(host.raw(cmd(0x02)).startsWith(hex("79 01")));
    QCOMPARE(host.raw(cmd(0x09)).size(), 1 + 1 + 22 + 1);
    QCOMPARE(host.raw(cmd(0xA4)).size(), 1 + 1 + 13 + 1);

    // 8192 bytes make 32 pages; each page's reply is given 20000 us to arrive.
    const QByteArray image = pattern(8192, 11);
    for (int at = 0; at < image.size(); at += 256) {
        QCOMPARE(host.raw(cmd(0x31)), hex("79"));
        QCOMPARE(host.raw(address(uint32_t(at))), hex("79"));
        QCOMPARE(host.raw(page(image.mid(at, 256)), 20000), hex("79"));
    }
    QCOMPARE(host.raw(cmd(0x21)), hex("79"));
    QCOMPARE(vc.flash().left(image.size()), image);
    // 100 ms after GO the application answers the identity request with its 14-byte reply.
    vc.advance(100000);
    QCOMPARE(host.ask(0xEE, 0x22).size(), 14);
}

QTEST_GUILESS_MAIN(TestSimBootloader)
#include "tst_sim_bootloader.moc"
