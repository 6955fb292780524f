// The updater writing the image: blocks and checksums, plain and encrypted
// images, refused pages, the read-back check and the closing GO.

#include "device/MetaTypes.h"
#include "firmware/FirmwareImageBuilder.h"
#include "firmware/UpdateRig.h"

#include <QtTest>

// The slot declarations are grouped in the order the update meets them: identification and block
// format, whole-image writes, the encrypted IV exchange, NACK handling, the GO command, read-back
// and a broken identity reply.
class TestFirmwareUpdateWrite : public UpdateTestBase
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void blocksAndChecksums();
    void writesImage_data();
    void writesImage();
    void aesImageSendsIvAndPayload();
    void pageNack_data();
    void pageNack();
    void goNeedsItsAck();
    void verifyAfterWriting_data();
    void verifyAfterWriting();
    void aesNotVerifiedAndRetriedFromIv();
    void nackInsteadOfClosingAck();
};

// Runs registerZrkMetaTypes once before any slot, then writes one 4096-byte plain image into the
// base's temporary directory. In this file only nackInsteadOfClosingAck uses m_goodPath; every
// other slot builds and writes its own image.
void TestFirmwareUpdateWrite::initTestCase()
{
    registerZrkMetaTypes();
    QVERIFY(m_dir.isValid());
    m_goodPath = writeImage(FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096), "good.bin");
    QVERIFY(!m_goodPath.isEmpty());
}

void TestFirmwareUpdateWrite::blocksAndChecksums()
{
    // An empty block checks to 0 and 01 02 04 08 to 0x0F, which fixes the checksum byte that every
    // frame below must end with.
    QCOMPARE(UpdateFwHelper::getChecksum(QByteArray()), uint8_t(0));
    QCOMPARE(UpdateFwHelper::getChecksum(hex("01 02 04 08")), uint8_t(0x0F));

    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 8192);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    // With a 0x90 bootloader and no SN reply, the first frame after identification is the write
    // command 0x31 followed by its complement 0xCE.
    QCOMPARE(rig.lastSent(), hex("31 CE"));
    QCOMPARE(rig.sent.last().at(1).toBool(), false);
    QCOMPARE(rig.sent.last().at(2).toBool(), true);
    // Each 0x79 fed is taken as an ACK and moves the write on by one frame, in the order command,
    // address, data.
    rig.feed(hex("79"));
    // The address frame is four big-endian address bytes and a checksum; for page 0 all five bytes
    // are zero.
    QCOMPARE(rig.lastSent(), hex("00 00 00 00 00"));
    rig.feed(hex("79"));
    QByteArray page = rig.lastSent();
    // A page frame is 258 bytes: a leading 0xFF, the 256 image bytes and a checksum over the first
    // 257.
    QCOMPARE(page.size(), 258);
    QCOMPARE(uint8_t(page.at(0)), uint8_t(0xFF));
    QCOMPARE(page.mid(1, 256), image.left(256));
    QCOMPARE(uint8_t(page.at(257)), UpdateFwHelper::getChecksum(page.left(257)));
    rig.feed(hex("79"));
    QCOMPARE(rig.lastSent(), hex("31 CE"));
    rig.feed(hex("79"));
    // The second page goes to 0x100 = 256. Its address bytes are 00 00 01 00, and their checksum
    // is 0x01.
    QCOMPARE(rig.lastSent(), hex("00 00 01 00 01"));
    rig.feed(hex("79"));
    QCOMPARE(rig.lastSent().mid(1, 256), image.mid(256, 256));
}

void TestFirmwareUpdateWrite::writesImage_data()
{
    // Each row gives the bootloader's version byte, the command list its GET reply carries, the
    // raw reply to the SN request (empty for the 0x90 rows) and the image size in bytes.
    QTest::addColumn<int>("version");
    QTest::addColumn<QByteArray>("commands");
    QTest::addColumn<QByteArray>("sn");
    QTest::addColumn<int>("size");
    // Identity exchange: GET, GET ID, GET ID COMPLEX, GET DEVICE SN.
    QTest::newRow("0x90") << 0x90 << hex("00 02 09 21 31") << QByteArray() << 8192;
    // Version 0x91 lists A0, A1 and A4, but snReply(false) reports no AES, so the image is written
    // plain, as for 0x90.
    QTest::newRow("0x91 without AES")
        << 0x91 << hex("00 02 09 21 31 A0 A1 A4") << snReply(false) << 12288;
    // 49152 bytes is 192 pages of 256. This row checks that an image of that size still goes
    // through the whole write.
    QTest::newRow("0x90 at the size limit")
        << 0x90 << hex("00 02 09 21 31") << QByteArray() << 49152;
}

void TestFirmwareUpdateWrite::writesImage()
{
    QFETCH(int, version);
    QFETCH(QByteArray, commands);
    QFETCH(QByteArray, sn);
    QFETCH(int, size);

    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, size, uint32_t(size));
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(uint8_t(version), commands, sn);

    // Entry 0 of sent is the opening poll, so entries 1 to 4 are the identity commands. 0xA4 is
    // expected in every row, even when the bootloader's list lacks it.
    QList<QByteArray> identity;
    for (int i = 1; i <= 4; ++i)
        identity << rig.sent.at(i).at(0).toByteArray();
    QCOMPARE(identity,
             (QList<QByteArray>{command(0x00), command(0x02), command(0x09), command(0xA4)}));
    QCOMPARE(fw.identity().version, uint8_t(version));
    QCOMPARE(fw.identity().flashSizeKb, FLASH_KB);
    QCOMPARE(rig.lastStatus(), QStringLiteral("Firmware writing"));
    // The limit has been set exactly once, to 10000, by the time writing begins.
    QCOMPARE(rig.limitSet.count(), 1);
    QCOMPARE(rig.limitSet.at(0).at(0).value<uint32_t>(), 10000u);
    QVERIFY(fw.updateFwRunning());

    // write() answers the remaining frames and returns what reached the flash, together with
    // counters of the frames sent.
    const Written flash = rig.write();
    QCOMPARE(flashImage(flash), image); // trailer included
    // This is 32 pages for the 8192-byte row and 192 for the largest one.
    QCOMPARE(flash.pagesSent, size / 256);
    QCOMPARE(rig.lastSent(), command(0x21)); // GO last
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IDLE));
    QCOMPARE(rig.lastStatus(), QStringLiteral("Updating finish"));
    QCOMPARE(rig.status.last().at(3).toBool(), true);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
    // adbProtocol is emitted exactly once over the whole update.
    QCOMPARE(rig.adbProtocol.count(), 1);
    QVERIFY(rig.limitReset.count() >= 1);
    QCOMPARE(rig.progress.last().at(0).toInt(), 100);
    QVERIFY(rig.progress.last().at(3).toString().isNull()); // a percentage
    // Every ACK and closing ACK confirmed to the link: poll, 4 replies, 3 per page, GO;
    // the refused SN command too when the bootloader has none.
    QCOMPARE(rig.answered.count(), 1 + 4 + 3 * (size / 256) + 1);
}

// Because snReply(true) reports AES on the 0x91 bootloader, the helper sends command 0xA0 before
// any page. It then sends the 16 bytes at image offset 8 with their checksum, and after that
// command 0xA1.
void TestFirmwareUpdateWrite::aesImageSendsIvAndPayload()
{
    const QByteArray image = FirmwareImageBuilder::aes(FEAD3, FEAD4, 8192, 99);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(0x91, hex("00 02 09 21 31 A0 A1 A4"), snReply(true));
    QVERIFY(fw.identity().aesPresent);
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_IV_CMD));
    QCOMPARE(rig.lastSent(), command(0xA0));
    rig.feed(hex("79"));
    // The IV frame is 17 bytes: the 16 header bytes from offset 8 and one checksum byte over them.
    QCOMPARE(rig.lastSent(),
             image.mid(8, 16) + char(UpdateFwHelper::getChecksum(image.mid(8, 16))));
    rig.feed(hex("79"));
    QCOMPARE(rig.lastSent(), command(0xA1));

    const Written flash = rig.write();
    // There are 32 writes, and the flash holds everything from image offset 256 onward starting at
    // address 0. The first 256 bytes of the encrypted file are never flashed.
    QCOMPARE(flash.writeCommands, 32);
    QCOMPARE(flashImage(flash), image.mid(256)); // from address 0, header left out
    QCOMPARE(rig.progress.last().at(0).toInt(), 100);
    QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
}

void TestFirmwareUpdateWrite::pageNack_data()
{
    // The refused numbers count page frames across all attempts, not flash pages. So 5 is the
    // sixth frame sent, and in the "twice" row 20 falls in the second attempt.
    QTest::addColumn<QList<int>>("refused");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("once, mid image") << QList<int>{5} << true;
    QTest::newRow("once, last page") << QList<int>{31} << true;
    QTest::newRow("twice") << QList<int>{5, 20} << false;
}

void TestFirmwareUpdateWrite::pageNack()
{
    QFETCH(QList<int>, refused);
    QFETCH(bool, succeeds);

    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 8192);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
    // The predicate answers NACK to each listed frame and ACK to every other frame.
    const Written flash = rig.write([&](int page) { return refused.contains(page); });

    // The retry starts again at address 0 with the progress bar back at 0.
    QCOMPARE(flash.addresses.at(refused.first() + 1), 0u);
    // Progress at 0 of 100 appears twice: once when writing starts and once when the retry starts
    // again.
    QCOMPARE(rig.progress.count(QVariantList{0, 0, 100, QString()}), 2);
    if (succeeds) {
        // Refusing frame 5 costs six frames, and then all 32 are sent again, 38 in all. Refusing
        // frame 31 gives 32 + 32 = 64.
        QCOMPARE(flash.pagesSent, refused.first() + 1 + 32);
        QCOMPARE(flashImage(flash), image);
        QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
    } else {
        // With {5, 20} there are six frames in the first attempt and frames 6 to 20 (fifteen) in
        // the second, 21 in all. The second NACK ends the update instead of starting another
        // retry.
        QCOMPARE(flash.pagesSent, refused.last() + 1);
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_ERROR));
        QCOMPARE(fw.errorCode(), uint32_t(FW_ERR_SIZE));
        QVERIFY(!fw.updateFwRunning());
        const int sentBefore = rig.sent.count();
        // handleTimeout turns the stored error into the message checked below and sends nothing
        // further to the device.
        fw.handleTimeout();
        QCOMPARE(rig.sent.count(), sentBefore);
        QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("1")});
        QCOMPARE(rig.lastStatus(), QStringLiteral("Update error"));
        QCOMPARE(rig.status.last().at(2).toBool(), true); // restart hint
        QCOMPARE(rig.status.last().at(3).toBool(), true);
        QCOMPARE(rig.adbProtocol.count(), 1);
    }
}

void TestFirmwareUpdateWrite::goNeedsItsAck()
{
    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    // A 4096-byte image is 16 pages. Three ACKs per page (command, address, data) bring the helper
    // to FW_GO with GO already sent, and updateFwRunning is already false at that point.
    const auto toGo = [&](Rig &rig) {
        startUnknown(rig, writeImage(image));
        rig.identify(0x90, hex("00 02 09 21 31"), QByteArray());
        for (int i = 0; i < 16 * 3; ++i)
            rig.feed(hex("79"));
        QCOMPARE(rig.fw->state(), uint32_t(UpdateFwHelper::FW_GO));
        QCOMPARE(rig.lastSent(), command(0x21));
        QVERIFY(!rig.fw->updateFwRunning());
    };

    {
        // NACK to GO: sent again, then accepted.
        UpdateFwHelper fw;
        Rig rig(&fw);
        toGo(rig);
        const int resets = rig.limitReset.count();
        // 0x1F is a NACK. The GO is sent again and the limit reset once more, and no message
        // appears yet.
        rig.feed(hex("1F"));
        QCOMPARE(rig.lastSent(), command(0x21));
        QCOMPARE(rig.limitReset.count(), resets + 1);
        QCOMPARE(rig.messages().size(), 0);
        rig.feed(hex("79"));
        QCOMPARE(rig.messages(), QStringList{QStringLiteral("Firmware update successful")});
    }
    {
        // GO never accepted: an error, not endless retries.
        UpdateFwHelper fw;
        Rig rig(&fw);
        toGo(rig);
        // Four NACKs exhaust the retries. GO goes out once plus GO_RETRIES more times, and the
        // state ends in FW_ERROR.
        rig.feed(hex("1F 1F 1F 1F"));
        int goSent = 0;
        for (const auto &args : rig.sent)
            goSent += args.at(0).toByteArray() == command(0x21) ? 1 : 0;
        QCOMPARE(goSent, 1 + UpdateFwHelper::GO_RETRIES);
        QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_ERROR));
        fw.handleTimeout();
        // A GO that is never accepted is reported as code 80 once the timeout is handled.
        QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("80")});
    }
    {
        // GO unanswered: no success, the operator hears of the silence.
        UpdateFwHelper fw;
        Rig rig(&fw);
        toGo(rig);
        // A watchdog overflow while waiting on GO reports code 100 instead of success.
        fw.watchDogOverflowObj(0, QStringLiteral("UpdateFwHelper"));
        QCOMPARE(rig.messages(), QStringList{UPDATE_ERROR + QStringLiteral("100")});
        QVERIFY(!rig.messages().contains(QStringLiteral("Firmware update successful")));
    }
}

void TestFirmwareUpdateWrite::verifyAfterWriting_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QByteArray>("commands");
    // corruptPage -1 leaves the flash intact, and N corrupts the page at N × 256. The rows cover a
    // match, a mismatch at either end, a refused READ, a bootloader without command 0x11 and
    // verification switched off, each with the info line it should show.
    QTest::addColumn<int>("corruptPage"); // -2: READ refused
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("info");
    // withRead adds 0x11 to the command list. The "no READ MEMORY" row lists the same commands
    // without it.
    const QByteArray withRead = hex("00 02 09 11 21 31");
    const QString notVerified = QStringLiteral("the firmware was not verified.");
    QTest::newRow("reads back equal")
        << true << withRead << -1 << int(UpdateFwHelper::VERIFY_PASSED) << QString();
    QTest::newRow("first page differs")
        << true << withRead << 0 << int(UpdateFwHelper::VERIFY_FAILED) << QString();
    QTest::newRow("last page differs")
        << true << withRead << 31 << int(UpdateFwHelper::VERIFY_FAILED) << QString();
    QTest::newRow("read refused") << true << withRead << -2 << int(UpdateFwHelper::VERIFY_SKIPPED)
                                  << "The bootloader refused to read the flash back: " +
                                         notVerified;
    QTest::newRow("no READ MEMORY")
        << true << hex("00 02 09 21 31") << -1 << int(UpdateFwHelper::VERIFY_SKIPPED)
        << "The bootloader cannot read the flash back: " + notVerified;
    // Switching verification off gives VERIFY_SKIPPED with no info line, unlike the two rows where
    // reading back is impossible.
    QTest::newRow("switched off") << false << withRead << -1 << int(UpdateFwHelper::VERIFY_SKIPPED)
                                  << QString();
}

void TestFirmwareUpdateWrite::verifyAfterWriting()
{
    QFETCH(bool, enabled);
    QFETCH(QByteArray, commands);
    QFETCH(int, corruptPage);
    QFETCH(int, result);
    QFETCH(QString, info);

    const QByteArray image = FirmwareImageBuilder::plain(FEAD3, FEAD4, 8192, 3);
    UpdateFwHelper fw;
    Rig rig(&fw);
    fw.setVerifyAfterWriting(enabled);
    startUnknown(rig, writeImage(image));
    rig.identify(0x90, commands, QByteArray());
    // The second argument plays the bootloader's READ answers: given an address and the bytes
    // stored there, it returns what is sent back.
    const Written flash = rig.write({}, [&](uint32_t address, QByteArray stored) {
        // An empty answer is how this test refuses the read.
        if (corruptPage == -2)
            return QByteArray();
        if (address == uint32_t(corruptPage) * 256 && !stored.isEmpty())
            stored[100] = char(stored.at(100) ^ 0x04);
        // An empty stored block is answered with one zero byte, so only the -2 row ever answers
        // with nothing.
        return stored.isEmpty() ? QByteArray(1, '\0') : stored;
    });
    QCOMPARE(int(fw.verifyResult()), result);
    QCOMPARE(flashImage(flash), image);

    QCOMPARE(rig.infos(), info.isEmpty() ? QStringList() : QStringList{info});

    int goSent = 0;
    for (const auto &args : rig.sent)
        goSent += args.at(0).toByteArray() == command(0x21) ? 1 : 0;
    if (result == UpdateFwHelper::VERIFY_FAILED) {
        // Caught before GO: the firmware is not started, the operator is told to repeat.
        QCOMPARE(flash.reads.last(), uint32_t(corruptPage) * 256);
        QCOMPARE(goSent, 0);
        QCOMPARE(fw.errorCode(), uint32_t(FW_ERR_VERIFY));
        QVERIFY(!fw.updateFwRunning());
        fw.handleTimeout();
        QCOMPARE(rig.messages(),
                 QStringList{UPDATE_ERROR +
                             QStringLiteral("200\nThe written firmware did not read "
                                            "back correctly. Please repeat the update.")});
        QVERIFY(!fw.restartedAfterError());
        QCOMPARE(rig.status.last().at(3).toBool(), true);
        return;
    }
    QCOMPARE(goSent, 1);
    QCOMPARE(rig.messages().last(), QStringLiteral("Firmware update successful"));
    const bool read = result == UpdateFwHelper::VERIFY_PASSED;
    // There are 32 reads, one per written page, when verification passed, and none when it was
    // skipped.
    QCOMPARE(flash.reads.size(), read ? 32 : 0);
    if (read)
        QCOMPARE(flash.reads.last(), uint32_t(31 * 256));
    // The bar covers writing and reading and reaches 100 % once, at the end.
    int hundreds = 0;
    int previous = 0;
    // Only emissions out of 100 are counted. With read-back, writing ends at 50 and reading
    // carries the bar to 100.
    for (const auto &args : rig.progress) {
        if (args.at(2).toInt() != 100)
            continue;
        QVERIFY(args.at(0).toInt() >= previous);
        previous = args.at(0).toInt();
        hundreds += previous == 100 ? 1 : 0;
    }
    QCOMPARE(hundreds, 1);
    if (read)
        QVERIFY(rig.progress.contains(QVariantList{50, 0, 100, QString()}));
}

// Even with command 0x11 listed, an encrypted image is not read back. A NACK at frame 4 shows that
// the retry repeats the IV exchange.
void TestFirmwareUpdateWrite::aesNotVerifiedAndRetriedFromIv()
{
    const QByteArray image = FirmwareImageBuilder::aes(FEAD3, FEAD4, 8192, 99);
    UpdateFwHelper fw;
    Rig rig(&fw);
    startUnknown(rig, writeImage(image));
    rig.identify(0x91, hex("00 02 09 11 21 31 A0 A1 A4"), snReply(true));
    const Written flash = rig.write([](int page) { return page == 4; });
    // The retry starts the decryption chain again: IV command and IV before page 0.
    QCOMPARE(flash.ivSent, 2);
    // The IV sent on the retry is again the header bytes from offset 8 to 23.
    QCOMPARE(flash.iv, image.mid(8, 16));
    // Frames 0 to 4 were the first attempt, so entry 5 is the retry's address 0.
    QCOMPARE(flash.addresses.at(5), 0u);
    QCOMPARE(flashImage(flash), image.mid(256));
    QCOMPARE(flash.reads.size(), 0);
    QCOMPARE(int(fw.verifyResult()), int(UpdateFwHelper::VERIFY_SKIPPED));
    QVERIFY(rig.infos().contains(
        QStringLiteral("An encrypted image cannot be read back: the firmware was not verified.")));
    QCOMPARE(rig.messages().last(), QStringLiteral("Firmware update successful"));
}

void TestFirmwareUpdateWrite::nackInsteadOfClosingAck()
{
    UpdateFwHelper fw;
    Rig rig(&fw);
    // This uses the good 4096-byte image from initTestCase; the first 0x79 answers the poll.
    startUnknown(rig, m_goodPath);
    rig.feed(hex("79"));
    // The reply to the first identity command ends in 0x1F where its closing ACK belongs, so the
    // helper stops with FW_ERR_NACK.
    rig.feed(hex("79 01 90 00 1F"));
    QCOMPARE(fw.state(), uint32_t(UpdateFwHelper::FW_ERROR));
    QCOMPARE(fw.errorCode(), uint32_t(FW_ERR_NACK));
    // Later bytes do not replace the first cause.
    rig.feed(hex("1F 79 1F"));
    QCOMPARE(fw.errorCode(), uint32_t(FW_ERR_NACK));
    // The timeout reports the stored error. Reconnecting afterwards leaves the first line of the
    // first message at code 80.
    fw.handleTimeout();
    fw.deviceConnectionState(DEVICE_CONNECTED); // the old firmware answers again
    QCOMPARE(rig.messages().first().section(QLatin1Char('\n'), 0, 0),
             UPDATE_ERROR + QStringLiteral("80"));
}

QTEST_GUILESS_MAIN(TestFirmwareUpdateWrite)
#include "tst_firmware_update_write.moc"
