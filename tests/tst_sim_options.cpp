/*
 * Checks the command-line layer that fills a VirtualControllerConfig and a pacing flag from
 * simulator options. The local parse helper registers the options on a fresh QCommandLineParser
 * through addTo, parses, reads pacing, then calls apply, so every case runs the same steps a real
 * command line would. One case sets every option and reads each field back. A data-driven case
 * feeds single bad arguments that must fail with a message. The last checks that an empty command
 * line keeps the defaults and that option names are unique.
 */
#include "VirtualControllerOptions.h"

#include <QtTest>

namespace {

// Returns false with error filled in when QCommandLineParser itself rejects the list, as with an
// unknown option, or when apply rejects a value. pacing may be null, and then it is not read.
bool parse(const QStringList &args, VirtualControllerConfig *cfg, QString *error,
           bool *pacing = nullptr)
{
    QCommandLineParser parser;
    VirtualControllerOptions::addTo(&parser);
    // QCommandLineParser takes the first element as the program name and skips it, so a name goes
    // in front of args.
    if (!parser.parse(QStringList{QStringLiteral("prog")} + args)) {
        *error = parser.errorText();
        return false;
    }
    // Pacing is read before apply, so it is written even when apply later fails.
    if (pacing)
        *pacing = VirtualControllerOptions::pacing(parser);
    return VirtualControllerOptions::apply(parser, cfg, error);
}

} // namespace

class TestSimOptions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void setsFields();
    void rejectsBadValues_data();
    void rejectsBadValues();
    void defaultsUntouched();
};

void TestSimOptions::setsFields()
{
    VirtualControllerConfig cfg;
    QString error;
    bool pacing = true;
    // Each option appears once. Flags such as --hw-address and --aes take no value, and the checks
    // below show that numbers may be given in hex with or without 0x.
    const QStringList args = {"--serial",
                              "42",
                              "--fw",
                              "2.0.7",
                              "--hw-build",
                              "9",
                              "--address",
                              "6",
                              "--hw-address",
                              "--no-echo",
                              "--motor-rs",
                              "0.2",
                              "--pole-pairs",
                              "12",
                              "--no-propeller",
                              "--battery",
                              "22.2",
                              "--kp",
                              "0x800",
                              "--ki",
                              "150",
                              "--ident-speed",
                              "50",
                              "--flash-kb",
                              "128",
                              "--bootloader-version",
                              "0x90",
                              "--aes",
                              "--no-sn-command",
                              "--fead3",
                              "0x11",
                              "--start-in-bootloader",
                              "--corrupt",
                              "0.25",
                              "--drop",
                              "0.5",
                              "--answer-delay-us",
                              "5000",
                              "--nack-page",
                              "3",
                              "--nack-page-always",
                              "--silent-bootloader",
                              "--stall",
                              "--stall-code",
                              "9",
                              "--error-code",
                              "4",
                              "--predict-error",
                              "7",
                              "--refuse-command",
                              "0x45",
                              "--short-answer-to",
                              "0x40",
                              "--short-answer-bytes",
                              "3",
                              "--disappear-after-ms",
                              "1500",
                              "--seed",
                              "99",
                              "--pwm-input",
                              "1500",
                              "--stored-pwm-word",
                              "0x0000006401029646",
                              "--stored-motion-word",
                              "FFFF000000BC0C0C",
                              "--no-pacing"};
    QVERIFY2(parse(args, &cfg, &error, &pacing), qPrintable(error));
    QCOMPARE(cfg.serial, 42u);
    // The narrow fields are cast to int so both sides of QCOMPARE have the same type.
    QCOMPARE(int(cfg.fwMajor), 2);
    QCOMPARE(int(cfg.fwMiddle), 0);
    QCOMPARE(int(cfg.fwMinor), 7);
    QCOMPARE(int(cfg.hwBuild), 9);
    QCOMPARE(int(cfg.address), 6);
    QVERIFY(cfg.hwAddress);
    QVERIFY(!cfg.echo);
    // QCOMPARE on floats uses Qt's fuzzy comparison, so 0.2f matches the parsed value.
    QCOMPARE(cfg.motorRs, 0.2f);
    QCOMPARE(int(cfg.polePairs), 12);
    QVERIFY(!cfg.propeller);
    QCOMPARE(cfg.batteryVoltage, 22.2f);
    // 0x800 is 2048, so --kp accepts hex.
    QCOMPARE(int(cfg.kp), 2048);
    QCOMPARE(int(cfg.ki), 150);
    QCOMPARE(cfg.identSpeed, 50.0);
    QCOMPARE(cfg.flashKB, 128u);
    QCOMPARE(int(cfg.bootloaderVersion), 0x90);
    QVERIFY(cfg.aes);
    QVERIFY(!cfg.snCommand);
    QCOMPARE(int(cfg.fead3), 0x11);
    QVERIFY(cfg.startInBootloader);
    QCOMPARE(cfg.corruptProbability, 0.25);
    QCOMPARE(cfg.dropProbability, 0.5);
    QCOMPARE(cfg.answerDelayUs, 5000u);
    QCOMPARE(cfg.nackPage, 3);
    QVERIFY(cfg.nackPageAlways);
    QVERIFY(cfg.silentBootloader);
    QVERIFY(cfg.stall);
    QCOMPARE(int(cfg.stallCode), 9);
    QCOMPARE(int(cfg.errorCode), 4);
    QCOMPARE(int(cfg.predictError), 7);
    QCOMPARE(cfg.refuseCommand, 0x45);
    QCOMPARE(cfg.shortAnswerTo, 0x40);
    QCOMPARE(cfg.shortAnswerBytes, 3u);
    QCOMPARE(cfg.disappearAfterMs, 1500u);
    QCOMPARE(cfg.seed, 99u);
    QCOMPARE(int(cfg.pwmInputUs), 1500);
    QVERIFY(cfg.hasStoredPwmWord);
    QCOMPARE(quint64(cfg.storedPwmWord), 0x0000006401029646ull);
    QVERIFY(cfg.hasStoredMotionWord);
    // The motion word was given without 0x yet reads as 0xFFFF000000BC0C0C, so this word is parsed
    // as hex.
    QCOMPARE(quint64(cfg.storedMotionWord), 0xFFFF000000BC0C0Cull);
    // pacing started true, so false shows that --no-pacing wrote it.
    QVERIFY(!pacing);
}

// One bad argument per row. Address 8 and refuse 256 are past their ranges, and 4294967296 is
// 2^32, which does not fit 32 bits. --fw needs three dot-separated parts, each up to 255. A
// probability above 1 and a negative resistance are refused, and --warp-drive is unknown to the
// parser.
void TestSimOptions::rejectsBadValues_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("address 8") << QStringList{"--address", "8"};
    QTest::newRow("serial text") << QStringList{"--serial", "abc"};
    QTest::newRow("serial too big") << QStringList{"--serial", "4294967296"};
    QTest::newRow("fw two parts") << QStringList{"--fw", "1.4"};
    QTest::newRow("fw 256") << QStringList{"--fw", "1.256.0"};
    QTest::newRow("probability 2") << QStringList{"--drop", "2"};
    QTest::newRow("negative rs") << QStringList{"--motor-rs", "-1"};
    QTest::newRow("refuse 256") << QStringList{"--refuse-command", "256"};
    QTest::newRow("unknown option") << QStringList{"--warp-drive"};
    QTest::newRow("word not hex") << QStringList{"--stored-pwm-word", "0xG1"};
    // Seventeen hex digits: 1 followed by sixteen zeros is 2^64, one bit more than a 64-bit word
    // holds.
    QTest::newRow("word 65 bits") << QStringList{"--stored-motion-word", "10000000000000000"};
}

void TestSimOptions::rejectsBadValues()
{
    QFETCH(QStringList, args);
    VirtualControllerConfig cfg;
    QString error;
    // Either failure path must leave a non-empty message.
    QVERIFY(!parse(args, &cfg, &error));
    QVERIFY(!error.isEmpty());
}

void TestSimOptions::defaultsUntouched()
{
    VirtualControllerConfig cfg;
    QString error;
    // pacing starts false, so true proves the default turns pacing on; d is a freshly constructed
    // config to compare against.
    bool pacing = false;
    QVERIFY(parse({}, &cfg, &error, &pacing));
    QVERIFY(pacing);
    const VirtualControllerConfig d;
    QCOMPARE(cfg.serial, d.serial);
    QCOMPARE(cfg.echo, d.echo);
    // nackPage and refuseCommand default to -1, and the stored words are absent until given.
    QCOMPARE(cfg.nackPage, -1);
    QCOMPARE(cfg.refuseCommand, -1);
    QVERIFY(!cfg.hasStoredPwmWord);
    QVERIFY(!cfg.hasStoredMotionWord);
    const QStringList names = VirtualControllerOptions::names();
    // A duplicate name would make the set smaller than the list.
    QCOMPARE(names.size(), QSet<QString>(names.begin(), names.end()).size());
}

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestSimOptions)
#include "tst_sim_options.moc"
