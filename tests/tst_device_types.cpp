/*
 * Checks the bit layout of the device parameter records by laying them over raw bytes. Each field
 * table row gives a field's name, a lambda that sets all of that field's bits, and the field's
 * first bit and width in the record's first eight bytes, read as a little-endian number. The _data
 * slots add one row per table entry, and the matching slots compare the record's word with the
 * mask those numbers give. The image tests decode known byte images field by field and compare the
 * bytes back, the motor test also joins two records, and the last test checks enum values, a
 * three-byte record and meta-type registration.
 */
#include "TestSupport.h"
#include "device/MetaTypes.h"
#include "device/DeviceTypes.h"

#include <QtTest>
#include <cstring>

using TestSupport::hex;

namespace {

// Copies the record's raw bytes, padding included, so comparing the result with an image also
// checks the record's size.
template <typename T> QByteArray bytesOf(const T &record)
{
    return QByteArray(reinterpret_cast<const char *>(&record), int(sizeof record));
}

// Zero-fills the record before copying at most sizeof bytes: a short image leaves the remaining
// bytes zero and a longer one is cut off, so neither case reads or writes out of bounds.
template <typename T> T fromBytes(const QByteArray &bytes)
{
    // Left uninitialised here on purpose, because the memset below clears every byte, padding
    // included.
    T record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, bytes.constData(), qMin(size_t(bytes.size()), sizeof record));
    return record;
}

// The 8-byte word as a little-endian number, independent of the host's order.
uint64_t wordOf(const QByteArray &bytes)
{
    uint64_t v = 0;
    // Walks from byte 7 down to byte 0, shifting each byte in below the ones already read, so byte
    // 0 ends up lowest: 01 02 00 00 00 00 00 00 gives 0x0201. The input needs at least eight
    // bytes.
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | uchar(bytes.at(i));
    return v;
}

// One row of a field table. The setter decrements a zeroed bit field, which wraps to all ones
// within that field only. first and width give the bit range that field must take in the
// little-endian word.
template <typename T> struct FieldRow
{
    const char *name;
    void (*setAllOnes)(T &);
    unsigned first;
    unsigned width;
};

// The ranges may cross byte boundaries: speedNorm starts at bit 36 and ends at bit 47, so it
// covers the high nibble of byte 4 and all of byte 5.
const FieldRow<SET_PWM_IN_PARAMS> pwmFields[] = {
    {"pwmLow", [](SET_PWM_IN_PARAMS &p) { --p.pwmLow; }, 0, 8},
    {"pwmCenter", [](SET_PWM_IN_PARAMS &p) { --p.pwmCenter; }, 8, 8},
    {"pwmHigh", [](SET_PWM_IN_PARAMS &p) { --p.pwmHigh; }, 16, 8},
    {"deadZone", [](SET_PWM_IN_PARAMS &p) { --p.deadZone; }, 24, 5},
    {"pwmType", [](SET_PWM_IN_PARAMS &p) { --p.pwmType; }, 32, 1},
    {"controlType", [](SET_PWM_IN_PARAMS &p) { --p.controlType; }, 33, 1},
    {"digitalControl", [](SET_PWM_IN_PARAMS &p) { --p.digitalControl; }, 34, 1},
    {"analogControl", [](SET_PWM_IN_PARAMS &p) { --p.analogControl; }, 35, 1},
    {"speedNorm", [](SET_PWM_IN_PARAMS &p) { --p.speedNorm; }, 36, 12},
    {"scale", [](SET_PWM_IN_PARAMS &p) { --p.scale; }, 48, 7},
};

// Kp and Ki fill the upper two 16-bit halves of the word, bytes 4 to 5 and 6 to 7, so their byte
// order shows directly in the image test below.
const FieldRow<SET_MOTION_PARAMS> motionFields[] = {
    {"acceleration", [](SET_MOTION_PARAMS &p) { --p.acceleration; }, 0, 8},
    {"brakeIntense", [](SET_MOTION_PARAMS &p) { --p.brakeIntense; }, 8, 7},
    {"brakeEnable", [](SET_MOTION_PARAMS &p) { --p.brakeEnable; }, 15, 1},
    {"reverseDir", [](SET_MOTION_PARAMS &p) { --p.reverseDir; }, 16, 1},
    {"deviceAddress", [](SET_MOTION_PARAMS &p) { --p.deviceAddress; }, 17, 3},
    {"hwAddress", [](SET_MOTION_PARAMS &p) { --p.hwAddress; }, 20, 1},
    {"timeToLeave", [](SET_MOTION_PARAMS &p) { --p.timeToLeave; }, 21, 6},
    {"reserved", [](SET_MOTION_PARAMS &p) { --p.reserved; }, 27, 5},
    {"Kp", [](SET_MOTION_PARAMS &p) { --p.Kp; }, 32, 16},
    {"Ki", [](SET_MOTION_PARAMS &p) { --p.Ki; }, 48, 16},
};

} // namespace

class TestDeviceTypes : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs this before every other slot, and the QMetaType lookups in stateAndFirmware
    // depend on the registration done here.
    void initTestCase() { registerZrkMetaTypes(); }
    void pwmInFieldBits_data();
    void pwmInFieldBits();
    void motionFieldBits_data();
    void motionFieldBits();
    void pwmInFromImage();
    void motionFromImage();
    void motorRecordsFromImage();
    void stateAndFirmware();
};

void TestDeviceTypes::pwmInFieldBits_data()
{
    // The column holds only an index into the table; naming each row after its field makes a
    // failure name the field that moved.
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(sizeof pwmFields / sizeof pwmFields[0]); ++i)
        QTest::newRow(pwmFields[i].name) << i;
}

void TestDeviceTypes::pwmInFieldBits()
{
    QFETCH(int, row);
    const auto &f = pwmFields[row];
    SET_PWM_IN_PARAMS p{};
    f.setAllOnes(p); // a zero field decremented wraps to all ones
    // For deadZone, first is 24 and width is 5, so the mask is 0x1F << 24 = 0x1F000000. Any other
    // set bit means the field is wider, narrower or placed elsewhere.
    const uint64_t expected = ((uint64_t(1) << f.width) - 1) << f.first;
    QCOMPARE(wordOf(bytesOf(p)), expected);
}

void TestDeviceTypes::motionFieldBits_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(sizeof motionFields / sizeof motionFields[0]); ++i)
        QTest::newRow(motionFields[i].name) << i;
}

void TestDeviceTypes::motionFieldBits()
{
    QFETCH(int, row);
    const auto &f = motionFields[row];
    SET_MOTION_PARAMS p{};
    f.setAllOnes(p); // a zero field decremented wraps to all ones
    // For brakeEnable, width 1 at bit 15 gives 0x8000, the top bit of byte 1.
    const uint64_t expected =
        f.width == 64 ? ~uint64_t(0) : ((uint64_t(1) << f.width) - 1) << f.first;
    QCOMPARE(wordOf(bytesOf(p)), expected);
}

void TestDeviceTypes::pwmInFromImage()
{
    // 1000/1500/2000 us, dead zone 15 %, speed control, digital and analog
    // control, speed norm 0x123, scale 100 %.
    const QByteArray image = hex("64 96 C8 0F 3E 12 64 00");
    // Traced through the table: byte 3 is 0x0F, so deadZone (bits 24 to 28) is 15. Byte 4 is 0x3E:
    // bit 32 is clear and bits 33 to 35 are set, and its high nibble 3 plus byte 5 (0x12) gives
    // speedNorm 0x12 << 4 | 3 = 0x123. Byte 6 is 0x64, which is 100.
    const auto p = fromBytes<SET_PWM_IN_PARAMS>(image);
    QCOMPARE(uint(p.pwmLow), 100u);
    QCOMPARE(uint(p.pwmCenter), 150u);
    QCOMPARE(uint(p.pwmHigh), 200u);
    QCOMPARE(uint(p.deadZone), 15u);
    QCOMPARE(uint(p.pwmType), 0u);
    QCOMPARE(uint(p.controlType), 1u);
    QCOMPARE(uint(p.digitalControl), 1u);
    QCOMPARE(uint(p.analogControl), 1u);
    QCOMPARE(uint(p.speedNorm), 0x123u);
    QCOMPARE(uint(p.scale), 100u);
    // Copying the decoded record back must reproduce the image exactly. This also pins the record
    // at the image's eight bytes.
    QCOMPARE(bytesOf(p), image);
}

void TestDeviceTypes::motionFromImage()
{
    // 2000 rpm/s, brake 70 % on, reverse, address 5, hardware address, time to
    // leave 3, Kp 1024, Ki 102.
    const QByteArray image = hex("14 C6 1B 00 00 04 66 00");
    // Traced: byte 1 is 0xC6, whose low seven bits give 70 and whose top bit sets brakeEnable.
    // Byte 2 is 0x1B: bit 16 sets reverseDir, bits 17 to 19 hold 101, which is 5, bit 20 sets
    // hwAddress, and bits 21 to 23 are clear, so timeToLeave reads 0. Bytes 4 to 5 (00 04) give Kp
    // 0x0400 = 1024.
    const auto p = fromBytes<SET_MOTION_PARAMS>(image);
    QCOMPARE(uint(p.acceleration), 20u);
    QCOMPARE(uint(p.brakeIntense), 70u);
    QCOMPARE(uint(p.brakeEnable), 1u);
    QCOMPARE(uint(p.reverseDir), 1u);
    QCOMPARE(uint(p.deviceAddress), 5u);
    QCOMPARE(uint(p.hwAddress), 1u);
    QCOMPARE(uint(p.timeToLeave), 0u);
    QCOMPARE(uint(p.reserved), 0u);
    QCOMPARE(uint(p.Kp), 1024u);
    QCOMPARE(uint(p.Ki), 102u);

    // Byte 2 at 0x60 sets only bits 21 and 22, the two lowest bits of timeToLeave, so the field
    // reads 3.
    const auto q = fromBytes<SET_MOTION_PARAMS>(hex("00 00 60 00 00 00 00 00"));
    QCOMPARE(uint(q.timeToLeave), 3u);
}

void TestDeviceTypes::motorRecordsFromImage()
{
    // Rs 1.0, Ls_d 0.5, Ls_q 0.25, Flux 2.0; 16.8 V, 1200 Hz, 30.0 A, 7 pole
    // pairs, valid 1, flux frequency 146 Hz, 15.00 A and 10.00 A.
    const QByteArray identImage = hex("0000803F 0000003F 0000803E 00000040");
    // The last four bytes form the word 0x3E85DC92. Its low 8 bits give 0x92 = 146, the next 12
    // bits give 0x5DC = 1500, and the top 12 bits give 0x3E8 = 1000, matching the three fields
    // checked below.
    const QByteArray userImage = hex("A800 B004 2C01 07 01 92DC853E");
    const auto ident = fromBytes<MOTOR_Ident_Params>(identImage);
    QCOMPARE(ident.Rs, 1.0f);
    QCOMPARE(ident.Ls_d, 0.5f);
    QCOMPARE(ident.Ls_q, 0.25f);
    QCOMPARE(ident.Flux, 2.0f);

    const auto user = fromBytes<_MOTOR_User_Params_>(userImage);
    QCOMPARE(user.voltage_scale, uint16_t(168));
    QCOMPARE(user.maxFrequency, uint16_t(1200));
    QCOMPARE(user.maxMotorCurrent, uint16_t(300));
    QCOMPARE(user.polePairs, uint8_t(7));
    QCOMPARE(user.validData, uint8_t(1));
    QCOMPARE(uint(user.fluxFrequency), 146u);
    QCOMPARE(uint(user.indResCurrent), 1500u);
    QCOMPARE(uint(user.idCurrent), 1000u);

    // MOTOR_TOTAL is read from both images joined. The final comparison requires the 16 ident
    // bytes and the 12 user bytes to follow each other with nothing in between, 28 bytes in all.
    const auto total = fromBytes<MOTOR_TOTAL>(identImage + userImage);
    QCOMPARE(total.Rs, 1.0f);
    QCOMPARE(total.Flux, 2.0f);
    QCOMPARE(total.voltage_scale, uint16_t(168));
    QCOMPARE(total.polePairs, uint8_t(7));
    QCOMPARE(uint(total.fluxFrequency), 146u);
    QCOMPARE(uint(total.indResCurrent), 1500u);
    QCOMPARE(uint(total.idCurrent), 1000u);
    QCOMPARE(bytesOf(total), identImage + userImage);
}

void TestDeviceTypes::stateAndFirmware()
{
    // The enum's size is fixed at four bytes, as well as its first and DEVICE_BOOT_CONNECTED
    // values.
    QCOMPARE(sizeof(Device_State_e), size_t(4));
    QCOMPARE(int(DEVICE_NONE), 0);
    QCOMPARE(int(DEVICE_BOOT_CONNECTED), 4);
    Device_FW_s fw;
    fw.fw_h = 1;
    fw.fw_m = 2;
    fw.fw_l = 3;
    // The three version bytes are laid out in the order fw_h, fw_m, fw_l, with no padding.
    QCOMPARE(bytesOf(fw), hex("01 02 03"));
    // Both cross threads in queued signals.
    QVERIFY(QMetaType::type("Device_State_e") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("Device_FW_s") != QMetaType::UnknownType);
}

QTEST_GUILESS_MAIN(TestDeviceTypes)
#include "tst_device_types.moc"
