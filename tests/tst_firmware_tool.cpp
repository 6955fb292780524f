/*
 * Runs the zrk-virtual-controller program with --make-image and the options from each row, then
 * reads the file it writes. The file's size must match the row, and FirmwareImage's plain or AES
 * check must accept it for the expected identity bytes and refuse it when fead3 is one higher.
 */
#include "TestSupport.h"
#include "VirtualControllerConfig.h"
#include "firmware/FirmwareImage.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// zrk-virtual-controller --make-image writes an image that its own identity
// accepts, so a user of the demo mode can try an update.
class TestFirmwareTool : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void makeImage_data();
    void makeImage();
};

void TestFirmwareTool::makeImage_data()
{
    // Each row gives the command-line options and what the written image must satisfy: the format,
    // the identity bytes and the exact size.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("aes");
    QTest::addColumn<int>("fead3");
    QTest::addColumn<int>("fead4");
    QTest::addColumn<qint64>("size");
    // With no identity options, the tool must use a default-constructed VirtualControllerConfig's
    // identity bytes.
    const VirtualControllerConfig defaults;
    // 48 KB is the application space of the 64 KB flash used by default, and 112 KB that of 128
    // KB: 16 KB less in each case. The AES row adds its 256-byte header.
    QTest::newRow("plain, defaults") << QStringList() << false << int(defaults.fead3)
                                     << int(defaults.fead4) << qint64(48 * 1024);
    QTest::newRow("plain, 128 KB, other identity")
        << QStringList({"--flash-kb", "128", "--fead3", "0x21", "--fead4", "0x43"}) << false
        << 0x21 << 0x43 << qint64(112 * 1024);
    QTest::newRow("aes") << QStringList({"--aes", "--bootloader-version", "0x91"}) << true
                         << int(defaults.fead3) << int(defaults.fead4) << qint64(48 * 1024 + 256);
}

void TestFirmwareTool::makeImage()
{
    QFETCH(QStringList, options);
    QFETCH(bool, aes);
    QFETCH(int, fead3);
    QFETCH(int, fead4);
    QFETCH(qint64, size);
    // The temporary directory and the image inside it are deleted when each row ends.
    QTemporaryDir dir;
    const QString file = dir.filePath("image.bin");
    QProcess proc;
    // The program is located next to the test binaries through TestSupport::binDir().
    proc.start(TestSupport::binDir() + "/zrk-virtual-controller",
               QStringList({"--make-image", file}) + options);
    // Waits up to 30 seconds. A hang fails the row instead of blocking the whole run.
    QVERIFY(proc.waitForFinished(30000));
    QCOMPARE(proc.exitCode(), 0);

    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray image = f.readAll();
    QCOMPARE(qint64(image.size()), size);
    const uint8_t f3 = uint8_t(fead3);
    const uint8_t f4 = uint8_t(fead4);
    // The row's format picks which check to run, and both checks return 0 only when the image is
    // accepted.
    const uint32_t result = aes ? FirmwareImage::checkAes(image, f3, f4)
                                : FirmwareImage::checkPlain(image, f3, f4);
    QCOMPARE(result, 0u);
    // Any other identity is refused.
    const uint32_t other = aes ? FirmwareImage::checkAes(image, uint8_t(f3 + 1), f4)
                               : FirmwareImage::checkPlain(image, uint8_t(f3 + 1), f4);
    QVERIFY(other != 0u);
}

QTEST_GUILESS_MAIN(TestFirmwareTool)
#include "tst_firmware_tool.moc"
