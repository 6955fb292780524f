/*
 * Exercises firmware image validation, the 32-bit wrapping-sum CRC calculator, the image builder
 * that other tests rely on, and the parsers for bootloader replies. identity() builds a
 * BootloaderIdentity from fixed identity bytes and a chosen version, AES flag and flash size, and
 * flipped() changes one bit in a copy of an image. checks_data lists images paired with
 * bootloaders and the error code FirmwareImage::check must return, and checks runs each row. The
 * remaining slots call the size rule, IV and page extraction, and the GET, GET ID, GET ID COMPLEX
 * and device SN parsers directly.
 */
#include "TestSupport.h"
#include "firmware/BootloaderIdentity.h"
#include "firmware/CRCcalculator.h"
#include "firmware/FirmwareImage.h"
#include "firmware/FirmwareImageBuilder.h"

#include <QtTest>

namespace {

// The identity bytes that every built image carries. Rows that pass FEAD3 + 1 or FEAD4 + 1 produce
// an image for another controller.
constexpr uint8_t FEAD3 = 0x12;
constexpr uint8_t FEAD4 = 0x34;

// flashKb defaults to 64, whose application space sizeRuleFromSizeAlone pins at 49152 bytes.
BootloaderIdentity identity(uint8_t version, bool aes, uint32_t flashKb = 64)
{
    BootloaderIdentity id;
    id.version = version;
    id.aesPresent = aes;
    id.fead3 = FEAD3;
    id.fead4 = FEAD4;
    id.flashSizeKb = flashKb;
    return id;
}

// The image is taken by value, so the caller's copy stays intact. XOR with 0x01 flips the lowest
// bit, the smallest change that a checksum must still catch.
QByteArray flipped(QByteArray image, int offset)
{
    image[offset] = char(image.at(offset) ^ 0x01);
    return image;
}

} // namespace

class TestFirmwareImage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void crcCalculatorIsAWrappingSum();
    void plainChecksumOfZeroPayload();
    void checks_data();
    void checks();
    void sizeRuleFromSizeAlone();
    void builderIsDeterministicPerSeed();
    void ivAndPages();
    void getReply();
    void getIdReply_data();
    void getIdReply();
    void getIdComplexReply();
    void deviceSnReply_data();
    void deviceSnReply();
};

void TestFirmwareImage::crcCalculatorIsAWrappingSum()
{
    CRCcalculator crc;
    QCOMPARE(crc.getValue(), 0u);
    // The sum wraps at 32 bits: 0xFFFFFFF0 + 0x20 = 0x1_00000010, which keeps 0x10.
    crc.add(0xFFFFFFF0u);
    crc.add(0x20u);
    QCOMPARE(crc.getValue(), 0x10u);
    crc.reset();
    QCOMPARE(crc.getValue(), 0u);
}

void TestFirmwareImage::plainChecksumOfZeroPayload()
{
    // 4088 zero bytes: every word XOR K is K, so the sum is 1022 K + K.
    QByteArray image(4096, '\0');
    // Bytes 4088 to 4091 form a key word whose low two bytes are the identity bytes, so the key
    // read big-endian is 0x1234.
    image[4090] = char(FEAD3);
    image[4091] = char(FEAD4);
    const uint32_t key = 0x1234;
    // 1023 × 0x1234 = 0x48BDCC, and its complement 0xFFB74233 is the expected checksum.
    QCOMPARE(FirmwareImage::plainChecksum(image), ~(1023u * key));
    const uint32_t sum = ~(1023u * key);
    // The checksum is stored big-endian, most significant byte first, in the last four bytes of
    // the image.
    image[4092] = char(sum >> 24);
    image[4093] = char(sum >> 16);
    image[4094] = char(sum >> 8);
    image[4095] = char(sum);
    QCOMPARE(FirmwareImage::checkPlain(image, FEAD3, FEAD4), uint32_t(FW_ERR_NONE));
}

void TestFirmwareImage::checks_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("aes");
    QTest::addColumn<int>("flashKb");
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<uint32_t>("error");

    const QByteArray plain = FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096);
    const QByteArray aes = FirmwareImageBuilder::aes(FEAD3, FEAD4, 4096);
    // Replacing the leading "BOOTLD91" marker with lower case shows that the marker comparison is
    // case-sensitive.
    QByteArray lowerMarker = aes;
    lowerMarker.replace(0, 8, "bootld91");

    QTest::newRow("plain for 0x90") << 0x90 << false << 64 << plain << uint32_t(FW_ERR_NONE);
    QTest::newRow("plain for 0x91 without AES")
        << 0x91 << false << 64 << plain << uint32_t(FW_ERR_NONE);
    // The AES flag only matters to a version 0x91 bootloader: version 0x90 accepts the plain image
    // anyway.
    QTest::newRow("0x90 ignores an AES flag") << 0x90 << true << 64 << plain << uint32_t(0);
    QTest::newRow("plain for 0x91 with AES: size")
        << 0x91 << true << 64 << plain << uint32_t(FW_ERR_SIZE);
    // Plain images must be whole 4096-byte steps: 4352 bytes fails on size before any other check.
    QTest::newRow("plain not a multiple of 4096")
        << 0x90 << false << 64 << FirmwareImageBuilder::plain(FEAD3, FEAD4, 4096 + 256)
        << uint32_t(FW_ERR_SIZE);
    QTest::newRow("plain exactly the application space")
        << 0x90 << false << 64 << FirmwareImageBuilder::plain(FEAD3, FEAD4, 49152)
        << uint32_t(FW_ERR_NONE);
    // 53248 is 49152 + 4096, one step beyond the application space of a 64 KB flash.
    QTest::newRow("plain one step too large")
        << 0x90 << false << 64 << FirmwareImageBuilder::plain(FEAD3, FEAD4, 53248)
        << uint32_t(FW_ERR_TOO_LARGE);
    // With 8 KB of flash, not even one 4096-byte image fits after the bootloader.
    QTest::newRow("flash smaller than the bootloader")
        << 0x90 << false << 8 << plain << uint32_t(FW_ERR_TOO_LARGE);
    QTest::newRow("plain for another fead3")
        << 0x90 << false << 64 << FirmwareImageBuilder::plain(FEAD3 + 1, FEAD4, 4096)
        << uint32_t(FW_ERR_IDENTITY);
    QTest::newRow("plain for another fead4")
        << 0x91 << false << 64 << FirmwareImageBuilder::plain(FEAD3, FEAD4 + 1, 4096)
        << uint32_t(FW_ERR_IDENTITY);
    QTest::newRow("plain payload corrupted")
        << 0x90 << false << 64 << flipped(plain, 100) << uint32_t(FW_ERR_CHECKSUM);
    QTest::newRow("plain checksum corrupted")
        << 0x90 << false << 64 << flipped(plain, 4095) << uint32_t(FW_ERR_CHECKSUM);
    // Byte 4088 belongs to the key word, so flipping it changes the checksum result instead of the
    // identity result.
    QTest::newRow("plain key byte corrupted")
        << 0x90 << false << 64 << flipped(plain, 4088) << uint32_t(FW_ERR_CHECKSUM);

    QTest::newRow("AES for 0x91") << 0x91 << true << 64 << aes << uint32_t(FW_ERR_NONE);
    QTest::newRow("AES payload exactly the application space")
        << 0x91 << true << 64 << FirmwareImageBuilder::aes(FEAD3, FEAD4, 49152)
        << uint32_t(FW_ERR_NONE);
    QTest::newRow("AES payload too large")
        << 0x91 << true << 64 << FirmwareImageBuilder::aes(FEAD3, FEAD4, 53248)
        << uint32_t(FW_ERR_TOO_LARGE);
    // An AES image is the payload plus a 256-byte header. Without the header, what remains is the
    // wrong size for an AES check.
    QTest::newRow("AES without its header: size")
        << 0x91 << true << 64 << aes.mid(256) << uint32_t(FW_ERR_SIZE);
    QTest::newRow("AES image for a bootloader without AES")
        << 0x91 << false << 64 << aes << uint32_t(FW_ERR_SIZE);
    QTest::newRow("AES lower-case marker")
        << 0x91 << true << 64 << lowerMarker << uint32_t(FW_ERR_MARKER);
    QTest::newRow("AES for another identity")
        << 0x91 << true << 64 << FirmwareImageBuilder::aes(FEAD3, 0x99, 4096)
        << uint32_t(FW_ERR_IDENTITY);
    QTest::newRow("AES payload corrupted")
        << 0x91 << true << 64 << flipped(aes, 3000) << uint32_t(FW_ERR_CHECKSUM);
    // Byte 9 lies in the IV (bytes 8 to 23), and byte 253 lies near the end of the header. Both
    // give checksum errors, so the checksum covers the IV, and the stored checksum sits in the
    // header.
    QTest::newRow("AES IV corrupted")
        << 0x91 << true << 64 << flipped(aes, 9) << uint32_t(FW_ERR_CHECKSUM);
    QTest::newRow("AES checksum corrupted")
        << 0x91 << true << 64 << flipped(aes, 253) << uint32_t(FW_ERR_CHECKSUM);

    // Versions other than 0x90 and 0x91 get no format check: any non-empty content passes, even
    // 70000 bytes with a flash size of 0.
    QTest::newRow("other version: any file")
        << 0x92 << false << 64 << QByteArray("not a firmware") << uint32_t(FW_ERR_NONE);
    QTest::newRow("other version with AES: any file")
        << 0x80 << true << 0 << QByteArray(70000, 'x') << uint32_t(FW_ERR_NONE);
    // An empty file is refused for every version, whether or not the format is known.
    QTest::newRow("other version: empty file")
        << 0x92 << false << 64 << QByteArray() << uint32_t(FW_ERR_SIZE);
    QTest::newRow("0x90: empty file")
        << 0x90 << false << 64 << QByteArray() << uint32_t(FW_ERR_SIZE);
}

void TestFirmwareImage::checks()
{
    QFETCH(int, version);
    QFETCH(bool, aes);
    QFETCH(int, flashKb);
    QFETCH(QByteArray, image);
    QFETCH(uint32_t, error);
    // The table's int columns are narrowed back to the identity's types. A version above 255 would
    // wrap here.
    QCOMPARE(FirmwareImage::check(image, identity(uint8_t(version), aes, uint32_t(flashKb))),
             error);
}

void TestFirmwareImage::sizeRuleFromSizeAlone()
{
    const BootloaderIdentity plain = identity(0x90, false, 64);
    // The expected values match the flash minus 16 KB: 64 KB gives 65536 − 16384 = 49152.
    QCOMPARE(FirmwareImage::applicationSpace(64), qint64(49152));
    QCOMPARE(FirmwareImage::checkSize(49152, plain), uint32_t(FW_ERR_NONE));
    QCOMPARE(FirmwareImage::checkSize(53248, plain), uint32_t(FW_ERR_TOO_LARGE));
    // A size of 2^40 must be refused as too large, not wrapped into a small number.
    QCOMPARE(FirmwareImage::checkSize(qint64(1) << 40, plain), uint32_t(FW_ERR_TOO_LARGE));
    QCOMPARE(FirmwareImageBuilder::largestPlainSize(64), 49152);
    // 16 KB leaves no room at all. 258 KB gives 264192 − 16384 = 247808, rounded down to 60 pages
    // of 4096.
    QCOMPARE(FirmwareImageBuilder::largestPlainSize(16), 0);
    QCOMPARE(FirmwareImageBuilder::largestPlainSize(258), 60 * 4096); // rounded down to 4096
}

void TestFirmwareImage::builderIsDeterministicPerSeed()
{
    // The seed alone decides the payload, so a test that repeats the same seed gets the same file.
    QCOMPARE(FirmwareImageBuilder::plain(1, 2, 8192, 7),
             FirmwareImageBuilder::plain(1, 2, 8192, 7));
    QVERIFY(FirmwareImageBuilder::plain(1, 2, 8192, 7) !=
            FirmwareImageBuilder::plain(1, 2, 8192, 8));
    const QByteArray aes = FirmwareImageBuilder::aes(1, 2, 8192, 3);
    // AES images add a 256-byte header to the payload, starting with the upper-case marker. The IV
    // at bytes 8 to 23 also depends on the seed.
    QCOMPARE(aes.size(), 8192 + 256);
    QCOMPARE(aes.left(8), QByteArray("BOOTLD91"));
    QVERIFY(aes.mid(8, 16) != FirmwareImageBuilder::aes(1, 2, 8192, 4).mid(8, 16));
}

void TestFirmwareImage::ivAndPages()
{
    const QByteArray aes = FirmwareImageBuilder::aes(FEAD3, FEAD4, 4096);
    QCOMPARE(FirmwareImage::iv(aes), aes.mid(8, 16));
    // iv() takes bytes 8 to 23 and pads with zeros when the input is short. A 10-byte input yields
    // its last 2 bytes followed by 14 zeros.
    QCOMPARE(FirmwareImage::iv(QByteArray(10, 'a')), QByteArray(2, 'a') + QByteArray(14, '\0'));

    const QByteArray image = QByteArray(300, 'z');
    // page() always returns 256 bytes, filling past the end of the image with 0xFF. At offset 256
    // of a 300-byte image, 44 real bytes remain. An offset past the end gives a page that is all
    // 0xFF.
    QCOMPARE(FirmwareImage::page(image, 0), QByteArray(256, 'z'));
    QCOMPARE(FirmwareImage::page(image, 256), QByteArray(44, 'z') + QByteArray(212, char(0xFF)));
    QCOMPARE(FirmwareImage::page(image, 512), QByteArray(256, char(0xFF)));
}

void TestFirmwareImage::getReply()
{
    BootloaderIdentity id;
    // A fresh identity already lists index 0, so the first command can be sent before any GET
    // reply arrives.
    QVERIFY(id.isAvailable(0));
    QVERIFY(!id.isAvailable(17));
    // Version 0x91, then GET, GO, write, a byte not in the table, GET DEVICE SN.
    id.parseGet(TestSupport::hex("91 00 21 31 55 A4"));
    QCOMPARE(id.version, uint8_t(0x91));
    for (int index : {0, 5, 6, 17})
        QVERIFY2(id.isAvailable(index), qPrintable(QString::number(index)));
    for (int index : {1, 2, 3, 4, 7, 13, 14, 16})
        QVERIFY2(!id.isAvailable(index), qPrintable(QString::number(index)));
    // Indices outside the table, 18 and −1, are reported as unavailable instead of being read out
    // of range.
    QVERIFY(!id.isAvailable(18));
    QVERIFY(!id.isAvailable(-1));

    // An empty reply resets the version to 0.
    id.parseGet(QByteArray());
    QCOMPARE(id.version, uint8_t(0));
    id.reset();
    QVERIFY(!id.isAvailable(17));
    // The two lookups are inverses over the table: index 17 is 0xA4, the device SN command listed
    // in the GET reply above.
    QCOMPARE(BootloaderIdentity::commandByte(17), uint8_t(0xA4));
    QCOMPARE(BootloaderIdentity::commandIndex(0xA1), 14);
}

void TestFirmwareImage::getIdReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<uint32_t>("productId");
    // Two bytes are read little-endian: 13 04 gives 0x0413 = 1043. The bytes are read as unsigned,
    // so FF 80 gives 0x80FF rather than a sign-extended value.
    QTest::newRow("0x13 0x04") << TestSupport::hex("13 04") << 1043u;
    QTest::newRow("one byte") << TestSupport::hex("13") << 0x13u;
    QTest::newRow("empty") << QByteArray() << 0u;
    QTest::newRow("unsigned") << TestSupport::hex("FF 80") << 0x80FFu;
}

void TestFirmwareImage::getIdReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(uint32_t, productId);
    BootloaderIdentity id;
    id.parseGetId(reply);
    QCOMPARE(id.productId, productId);
}

void TestFirmwareImage::getIdComplexReply()
{
    BootloaderIdentity id;
    // Layout as asserted below: bytes 0 and 1 are the identity, bytes 2 to 5 are the MCU id
    // little-endian, bytes 6 and 7 are the flash KB (0x0040 = 64), and bytes 10 to 21 are three
    // little-endian unique-id words.
    id.parseGetIdComplex(TestSupport::hex("A5 5A 10 04 00 E0 40 00 00 00"
                                          "01 02 03 04 05 06 07 08 09 0A 0B 0C"));
    QCOMPARE(id.fead3, uint8_t(0xA5));
    QCOMPARE(id.fead4, uint8_t(0x5A));
    QCOMPARE(id.mcuId, 0xE0000410u);
    QCOMPARE(id.flashSizeKb, 64u);
    QCOMPARE(id.uid1, 0x04030201u);
    QCOMPARE(id.uid2, 0x08070605u);
    QCOMPARE(id.uid3, 0x0C0B0A09u);
}

void TestFirmwareImage::deviceSnReply_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("aes");
    // Three little-endian words followed by a flag byte. Any non-zero flag means AES.
    QTest::newRow("flag set") << TestSupport::hex("01000000 02000000 03000000 01") << true;
    QTest::newRow("flag clear") << TestSupport::hex("01000000 02000000 03000000 00") << false;
    QTest::newRow("any non-zero flag") << TestSupport::hex("01000000 02000000 03000000 80") << true;
    QTest::newRow("twelve bytes") << TestSupport::hex("01000000 02000000 03000001") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestFirmwareImage::deviceSnReply()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, aes);
    BootloaderIdentity id;
    // The flag is set before parsing so the rows can show the parser clearing it: twelve bytes or
    // an empty reply leave aesPresent false.
    id.aesPresent = true;
    id.parseDeviceSn(reply);
    QCOMPARE(id.aesPresent, aes);
    // The id words are only checked when the reply holds all twelve bytes.
    if (reply.size() >= 12) {
        QCOMPARE(id.mcuId, 1u);
        QCOMPARE(id.uid1, 2u);
    }
}

QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "tst_firmware_image.moc"
