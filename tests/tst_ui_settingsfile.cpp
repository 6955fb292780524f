/*
 * Exercises the settings file path end to end through the window, reading values back from the
 * widgets of the ESC settings page. Each test gets a fresh window and a fresh temporary home from
 * init(). init() also fills the page with controller words, and only then does the page export,
 * import or send anything. Files are written with small XML helpers, imported or exported through
 * MainWindow, and then checked against the page's widgets, the page's request signals, the motor
 * library and the message boxes left under the window. Two tests start a virtual controller on a
 * pseudo-terminal so that imports and exports reach a controller model that can be inspected.
 */
#include "EscSettingsPage.h"
#include "MainWindow.h"
#include "MotorPage.h"
#include "SettingsChangesDialog.h"
#include "VirtualControllerPty.h"
#include "base/AppPaths.h"
#include "device/Device.h"
#include "link/PortLister.h"
#include "motors/DbManager.h"
#include "params/ParamsHelper.h"
#include "params/SettingsFile.h"
#include "ui_MainWindow.h"

#include "SampleMotor.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>

#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace {

// The name element is passed in as raw bytes, so an empty string leaves the motor with no name
// element at all. Floating values are printed with six significant digits, which can round a value
// so it no longer matches the stored motor exactly.
QByteArray motorXml(const char *nameElement, const MOTOR_TOTAL &m)
{
    return QByteArray("<motor>") + nameElement + "<params><rs>" +
           QByteArray::number(double(m.Rs), 'g', 6) + "</rs><ls_d>" +
           QByteArray::number(double(m.Ls_d), 'g', 6) + "</ls_d><ls_q>" +
           QByteArray::number(double(m.Ls_q), 'g', 6) + "</ls_q><flux>" +
           QByteArray::number(double(m.Flux), 'g', 6) + "</flux><max_i>" +
           QByteArray::number(m.maxMotorCurrent) + "</max_i><max_v>" +
           QByteArray::number(m.voltage_scale) + "</max_v><max_f>" +
           QByteArray::number(m.maxFrequency) + "</max_f><id_res>" +
           QByteArray::number(uint32_t(m.indResCurrent)) + "</id_res><pole_pairs>" +
           QByteArray::number(m.polePairs) + "</pole_pairs></params></motor>";
}

// With the default empty motor the file holds no motor element, only the two parameter groups, and
// either group may be empty.
QByteArray settingsXml(const QByteArray &pwmInput, const QByteArray &motion,
                       const QByteArray &motor = QByteArray())
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings>\n <pwm_input>" + pwmInput +
           "</pwm_input>\n <motion>" + motion + "</motion>\n " + motor + "\n</settings>\n";
}

} // namespace

// The window offscreen in a temporary home (its own motor database), the
// settings files in a temporary folder.
class TestUiSettingsFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void recordRangesAreThePages();
    void exportWritesThePage();
    void failedExportKeepsTheEarlierFile();
    void badFilesChangeNothing_data();
    void badFilesChangeNothing();
    void importFillsThePageAndSendsChangedGroupsOnce();
    void importReportsClampedValues();
    void importedMotorIsStoredOnce_data();
    void importedMotorIsStoredOnce();
    void buttonsOpenOneNonBlockingDialog();
    void roundTripThroughTheVirtualController();
    void importShowsTheChangesFirst();

private:
    // Looks widgets up by object name on the ESC settings page only, so a name that is missing or
    // of the wrong type gives null and the test crashes on use rather than failing cleanly.
    template <typename T> T *w(const char *name)
    {
        return m_window->escSettingsPage()->findChild<T *>(name);
    }
    // m_files lives for the whole test object, so files written by one test are still there in the
    // next.
    QString path(const char *name) const { return m_files.filePath(QLatin1String(name)); }
    void writeFile(const QString &file, const QByteArray &text);
    QByteArray readFile(const QString &file);
    // The one settings-file message box shown since the last call, closed.
    bool takeBox(const QString &title, const QString &text);
    // Names come from the motor library in the per-test home, so a test starts with an empty list
    // unless it adds motors.
    QStringList motorNames();

    // Replaced in each init(), which gives every test its own application directory, settings file
    // and motor database.
    QScopedPointer<QTemporaryDir> m_home;
    QTemporaryDir m_files;
    // Owned by hand: created in init() and deleted in cleanup().
    MainWindow *m_window = nullptr;
};

// The order matters: the application directory and the port setting have to be in place before
// MainWindow is built, because the window reads them when it is constructed.
void TestUiSettingsFile::init()
{
    m_home.reset(new QTemporaryDir);
    AppPaths::setApplicationDirectory(m_home->path());
    PortLister::setSystemPortsIncluded(false);
    m_window = new MainWindow;
    // The page shows words read from a controller, equal to its defaults:
    // only then are its values exported, imported and sent.
    SET_PWM_IN_PARAMS pwm{};
    pwm.pwmLow = 100;
    pwm.pwmCenter = 150;
    pwm.pwmHigh = 200;
    pwm.deadZone = 5;
    pwm.controlType = 1;
    pwm.analogControl = 1;
    pwm.speedNorm = 100;
    SET_MOTION_PARAMS motion{};
    motion.acceleration = 10;
    motion.brakeIntense = 50;
    motion.timeToLeave = 3;
    // The `false` argument is passed through in both calls exactly as the other tests pass it.
    // These words set the baseline that the tests compare against, for example a dead zone of 5
    // and a time to leave of 3.
    m_window->escSettingsPage()->on_fillPwmInParams(pwm, false);
    m_window->escSettingsPage()->on_fillMotionParams(motion, false);
}

// The extra ports are cleared because the virtual controller tests add one. The settings file is
// removed so that a saved window geometry does not carry over into the next test.
void TestUiSettingsFile::cleanup()
{
    delete m_window;
    m_window = nullptr;
    PortLister::clearExtraPorts();
    QFile::remove(AppPaths::settingsFile());
}

// QVERIFY and QCOMPARE only return from this helper. A failed write is logged as a failure, but
// the calling test carries on.
void TestUiSettingsFile::writeFile(const QString &file, const QByteArray &text)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(text), qint64(text.size()));
}

QByteArray TestUiSettingsFile::readFile(const QString &file)
{
    QFile f(file);
    // An unreadable or missing file reads as empty bytes, which never equals a written record.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Passes only when exactly one box named settingsFileMessageBox exists and its title and text
// match, with the text wrapped in the font tag that the window adds. Every box it finds is deleted
// whatever the outcome, so a later call sees only boxes raised after this one.
bool TestUiSettingsFile::takeBox(const QString &title, const QString &text)
{
    const QList<QMessageBox *> boxes =
        m_window->findChildren<QMessageBox *>(QStringLiteral("settingsFileMessageBox"));
    bool ok = boxes.size() == 1 && boxes.first()->windowTitle() == title &&
              boxes.first()->text() == QStringLiteral("<font face=\"Ubuntu-Medium\">") + text +
                                           QStringLiteral("</font>");
    if (!ok) {
        for (QMessageBox *b : boxes)
            qWarning() << "box:" << b->windowTitle() << b->text();
    }
    qDeleteAll(boxes);
    return ok;
}

QStringList TestUiSettingsFile::motorNames()
{
    QStringList names;
    QStringList dates;
    m_window->appBase()->getDbManager()->getAllMotors(&names, &dates);
    return names;
}

// The ranges in SettingsRecord have to match the page's widgets, otherwise a value clamped from a
// file could differ from the same value typed in by hand.
void TestUiSettingsFile::recordRangesAreThePages()
{
    // Files and the command line clamp as the page's widgets do.
    using R = SettingsRecord;
    const std::pair<const char *, R::IntRange> spins[] = {
        {"spinBoxPwmLow", R::PWM_LOW},           {"spinBoxPwmCenter", R::PWM_CENTER},
        {"spinBoxPwmHigh", R::PWM_HIGH},         {"spinBoxPwmDeadZone", R::DEAD_ZONE},
        {"spinBoxSpeedNorm", R::SPEED_NORM},     {"spinBoxIndexDevice", R::DEVICE_ADDRESS},
        {"spinBoxTimeToLeave", R::TIME_TO_LEAVE}};
    for (const auto &s : spins) {
        QCOMPARE(w<QSpinBox>(s.first)->minimum(), s.second.min);
        QCOMPARE(w<QSpinBox>(s.first)->maximum(), s.second.max);
    }
    QCOMPARE(w<QSlider>("horizontalSliderAcceleration")->maximum(), R::ACCELERATION_SLIDER.max);
    QCOMPARE(w<QSlider>("horizontalSliderBreak")->maximum(), R::BRAKE_SLIDER.max);
    QCOMPARE(w<QDoubleSpinBox>("doubleSpinBoxScale")->maximum(), R::SCALE.max);
    QCOMPARE(w<QDoubleSpinBox>("doubleSpinBoxKp")->maximum(), R::KP.max);
    // Switching the control type changes the gain field's range and resets it to that type's
    // default. Both types are checked, and the field is looked up again after each switch.
    for (int type : {0, 1}) {
        w<QComboBox>("comboBoxControlType")->setCurrentIndex(type);
        auto *gain = w<QDoubleSpinBox>("doubleSpinBoxKi_Kff");
        QCOMPARE(gain->minimum(), R::kiRange(type).min);
        QCOMPARE(gain->maximum(), R::kiRange(type).max);
        QCOMPARE(gain->value(), R::kiDefault(type));
    }
}

void TestUiSettingsFile::exportWritesThePage()
{
    EscSettingsPage *page = m_window->escSettingsPage();
    // These values differ from the init() baseline, so the file can only match if the export reads
    // the page as it is now.
    SET_PWM_IN_PARAMS pwm{};
    pwm.pwmLow = 100;
    pwm.pwmCenter = 150;
    pwm.pwmHigh = 200;
    pwm.deadZone = 12;
    pwm.pwmType = 1;
    pwm.controlType = 0;
    pwm.analogControl = 1;
    pwm.speedNorm = 812;
    page->on_fillPwmInParams(pwm, false);
    SET_MOTION_PARAMS motion{};
    motion.acceleration = 35;
    motion.brakeIntense = 70;
    motion.reverseDir = 1;
    motion.deviceAddress = 5;
    motion.hwAddress = 1;
    motion.timeToLeave = 7;
    motion.Kp = 2048;
    motion.Ki = 1536;
    page->on_fillMotionParams(motion, false);

    // With nothing connected there is no motor, so fromDevice gives an empty name and all-zero
    // motor parameters, and the file has to equal SettingsFile::write of that record byte for
    // byte.
    QVERIFY(m_window->exportParamsToFile(path("page.xml")));
    QVERIFY(takeBox("Done", "Settings are exported."));
    // No controller, so no motor: an empty name and zeros.
    SettingsRecord expected = SettingsRecord::fromDevice(pwm, motion);
    QCOMPARE(readFile(path("page.xml")), SettingsFile::write(expected));
    const QByteArray text = readFile(path("page.xml"));
    // The file stores scaled values. As the expected text shows, speed norm 812 becomes 8120, and
    // with control type 0 the gain is written under kff.
    QVERIFY(text.contains("  <dead_zone>12</dead_zone>\n  <pwm_type>1</pwm_type>\n"
                          "  <control_type>0</control_type>\n  <speed_norm>8120</speed_norm>\n"));
    // Following the same expected text, a time to leave of 7 is written as 350, Kp 2048 as 2 and
    // Ki 1536 as 1.5.
    QVERIFY(text.contains("  <reverse>1</reverse>\n  <device_address>5</device_address>\n"
                          "  <hw_address>1</hw_address>\n  <ttl>350</ttl>\n  <kp>2</kp>\n"
                          "  <kff>1.5</kff>\n"));
    QVERIFY(text.contains("  <name></name>\n  <params>\n   <rs>0</rs>\n"));
}

void TestUiSettingsFile::failedExportKeepsTheEarlierFile()
{
    // A valid earlier file, used to check that a failed export leaves it untouched.
    const QByteArray earlier = SettingsFile::write(SettingsRecord());
    writeFile(path("kept.xml"), earlier);

    // A disk that fills up while the file is written: writes past 64 bytes fail.
    struct rlimit old;
    // The old limit is saved so it can be restored. SIGXFSZ is ignored so that going over the size
    // limit makes write() fail instead of killing the test process.
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 64;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The edit makes the page differ from the earlier file, so any partial write would show up in
    // the comparison below.
    m_window->escSettingsPage()->findChild<QSpinBox *>("spinBoxPwmDeadZone")->setValue(17);
    const bool written = m_window->exportParamsToFile(path("kept.xml"));
    // The limit and the signal handler are restored before any QVERIFY runs. A failing check
    // returns from the test early and would otherwise leave the tiny limit on for the rest of the
    // suite.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!written);
    QVERIFY(takeBox("Error", "File saving failed!"));
    QCOMPARE(readFile(path("kept.xml")), earlier);
    // Hidden files are included so that a leftover temporary file next to kept.xml, such as one
    // from an atomic save, would also fail the check.
    QCOMPARE(QDir(m_files.path()).entryList({"kept*"}, QDir::Files | QDir::Hidden),
             QStringList{"kept.xml"});

    // A folder that does not exist.
    QVERIFY(!m_window->exportParamsToFile(path("missing/new.xml")));
    QVERIFY(takeBox("Error", "File saving failed!"));
}

// Each row gives file contents and the single box the import has to raise. An empty byte array
// means no file is written at all.
void TestUiSettingsFile::badFilesChangeNothing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    const QByteArray good = settingsXml("<dead_zone>9</dead_zone>", "<kp>3</kp>",
                                        motorXml("<name>New</name>", sampleMotor()));
    const QString content = QStringLiteral("Content");
    const QString notSettings = QStringLiteral("File not contain settings!");
    QTest::newRow("not XML") << QByteArray("dead_zone = 9\n") << content << notSettings;
    // Cuts the text 20 bytes past "<params>", inside the motor, after the pwm and motion values
    // have already been read.
    QTest::newRow("truncated after values")
        << good.left(good.indexOf("<params>") + 20) << content << notSettings;
    // Nested entities grow a motor name eightfold for each level, and the reader has to reject
    // such a file.
    QTest::newRow("entity expansion")
        << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE settings [\n"
                      " <!ENTITY a \"9999999999\">\n <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
                      "]>\n<settings><pwm_input><dead_zone>9</dead_zone></pwm_input>"
                      "<motor><name>&b;</name></motor></settings>\n")
        << content << notSettings;
    QByteArray huge = good;
    // MAX_SIZE extra newlines placed before the closing tag push the file past the reader's size
    // limit while the XML stays well formed.
    huge.insert(huge.indexOf("</settings>"), QByteArray(SettingsFile::MAX_SIZE, '\n'));
    QTest::newRow("over 1 MiB") << huge << content << notSettings;
    // Replacing "settings>" renames both the opening and the closing root tag, so the XML stays
    // well formed but the root element is wrong.
    QTest::newRow("root is not settings")
        << QByteArray(good).replace("settings>", "config>") << content << notSettings;
    QTest::newRow("no file") << QByteArray() << QStringLiteral("Error")
                             << QStringLiteral("File opening failed!");
}

void TestUiSettingsFile::badFilesChangeNothing()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, title);
    QFETCH(QString, message);
    const QString file = path("bad.xml");
    // The file from an earlier row may still be in m_files, so it is removed first, which makes
    // the "no file" row really have no file.
    QFile::remove(file);
    if (!text.isEmpty())
        writeFile(file, text);
    EscSettingsPage *page = m_window->escSettingsPage();
    // A snapshot of the whole page, compared group by group after the failed import.
    const SettingsRecord before = page->settingsRecord();
    QSignalSpy pwmSent(page, &EscSettingsPage::setPwmInParamsRequested);
    QSignalSpy motionSent(page, &EscSettingsPage::setMotionParamsRequested);

    QVERIFY(!m_window->importParamsFromFile(file));
    QVERIFY(takeBox(title, message));
    const SettingsRecord after = page->settingsRecord();
    QVERIFY(after.samePwmIn(before));
    QVERIFY(after.sameMotion(before));
    QCOMPARE(pwmSent.count(), 0);
    QCOMPARE(motionSent.count(), 0);
    // The "good" file in these rows carries a motor named New, so an empty library shows that no
    // partly read motor was stored.
    QCOMPARE(motorNames(), QStringList());
}

void TestUiSettingsFile::importFillsThePageAndSendsChangedGroupsOnce()
{
    EscSettingsPage *page = m_window->escSettingsPage();
    QSignalSpy pwmSent(page, &EscSettingsPage::setPwmInParamsRequested);
    QSignalSpy motionSent(page, &EscSettingsPage::setMotionParamsRequested);
    // Only the pwm group changes, and Kp 0 gives the motion group a value of its own.
    writeFile(path("pwm.xml"),
              settingsXml("<dead_zone>9</dead_zone><pwm_type>1</pwm_type>"
                          "<low_level>950</low_level><control_type>0</control_type>",
                          "<kp>0</kp>"));
    QVERIFY(m_window->importParamsFromFile(path("pwm.xml")));
    QCOMPARE(m_window->findChildren<QMessageBox *>().size(), 0);
    QCOMPARE(w<QSpinBox>("spinBoxPwmDeadZone")->value(), 9);
    QCOMPARE(w<QComboBox>("comboBoxPwmType")->currentIndex(), 1);
    // With pwm type 1 the center field becomes editable. With control type 0 the speed norm field
    // is disabled and the gain range widens to GAIN_MAX.
    QVERIFY(w<QSpinBox>("spinBoxPwmCenter")->isEnabled());
    QCOMPARE(w<QSpinBox>("spinBoxPwmLow")->value(), 950);
    QCOMPARE(w<QComboBox>("comboBoxControlType")->currentIndex(), 0);
    QVERIFY(!w<QSpinBox>("spinBoxSpeedNorm")->isEnabled());
    QCOMPARE(w<QDoubleSpinBox>("doubleSpinBoxKi_Kff")->maximum(), SettingsRecord::GAIN_MAX);
    QCOMPARE(pwmSent.count(), 1);
    // The fourth argument of the pwm request carries the dead zone. Exactly one request shows that
    // the changed fields go out as one group rather than one request per field.
    QCOMPARE(pwmSent.first().at(3).toInt(), 9);
    // The control type resets the gain to its default, which the fresh page already
    // shows: no motion value changed, so the motion group is not sent.
    QCOMPARE(w<QDoubleSpinBox>("doubleSpinBoxKi_Kff")->value(), SettingsRecord::kiDefault(0));
    QCOMPARE(motionSent.count(), 0);

    pwmSent.clear();
    motionSent.clear();
    // The dead zone of 9 is already on the page, so this file changes only the motion group.
    writeFile(path("motion.xml"),
              settingsXml("<dead_zone>9</dead_zone>",
                          "<acceleration>3500</acceleration><brake_intesity>2</brake_intesity>"
                          "<hw_address>1</hw_address><device_address>6</device_address>"
                          "<ttl>600</ttl><ki>3.25</ki>"));
    QVERIFY(m_window->importParamsFromFile(path("motion.xml")));
    // An acceleration of 3500 puts the slider at position 5 while the spin box shows the raw 3500.
    // Brake 2 sets the brake slider directly.
    QCOMPARE(w<QSlider>("horizontalSliderAcceleration")->value(), 5);
    QCOMPARE(w<QSpinBox>("spinBoxAcceleration")->value(), 3500);
    QCOMPARE(w<QSlider>("horizontalSliderBreak")->value(), 2);
    // With hw_address 1 the device index is read-only and shows 0, and the file's device address
    // of 6 does not reach it.
    QVERIFY(w<QSpinBox>("spinBoxIndexDevice")->isReadOnly());
    QCOMPARE(w<QSpinBox>("spinBoxIndexDevice")->value(), 0);
    QCOMPARE(w<QSpinBox>("spinBoxTimeToLeave")->value(), 600);
    QCOMPARE(w<QDoubleSpinBox>("doubleSpinBoxKi_Kff")->value(), 3.25);
    QCOMPARE(pwmSent.count(), 0);
    QCOMPARE(motionSent.count(), 1);
    // The request carries slider positions, not the file's raw acceleration: 5 and 2 at the first
    // two places, the time to leave at index 6 and the gain at index 8.
    const QList<QVariant> m = motionSent.first();
    QCOMPARE(m.at(0).toInt(), 5);
    QCOMPARE(m.at(1).toInt(), 2);
    QCOMPARE(m.at(5).toBool(), true);
    QCOMPARE(m.at(6).toInt(), 600);
    QCOMPARE(m.at(8).toDouble(), 3.25);

    // The same file again changes nothing and sends nothing.
    motionSent.clear();
    QVERIFY(m_window->importParamsFromFile(path("motion.xml")));
    QCOMPARE(pwmSent.count(), 0);
    QCOMPARE(motionSent.count(), 0);
}

void TestUiSettingsFile::importReportsClampedValues()
{
    // Three values are out of range: dead zone 99, pwm type 4 and ttl 5000. Kp 1.5 is inside its
    // range and is not counted.
    writeFile(path("wide.xml"), settingsXml("<dead_zone>99</dead_zone><pwm_type>4</pwm_type>",
                                            "<ttl>5000</ttl><kp>1.5</kp>"));
    QVERIFY(m_window->importParamsFromFile(path("wide.xml")));
    // Each value is moved to the nearest end of its range: 99 to 20, 4 to 1 and 5000 to 3150.
    QCOMPARE(w<QSpinBox>("spinBoxPwmDeadZone")->value(), 20);
    QCOMPARE(w<QComboBox>("comboBoxPwmType")->currentIndex(), 1);
    QCOMPARE(w<QSpinBox>("spinBoxTimeToLeave")->value(), 3150);
    QCOMPARE(m_window->form()->labelInfo->text(),
             QStringLiteral("3 imported value(s) out of range, set to the nearest allowed"));
}

void TestUiSettingsFile::importedMotorIsStoredOnce_data()
{
    QTest::addColumn<QByteArray>("motor");
    QTest::addColumn<QStringList>("names");

    // Same as the stored sample except for one inductance, so this counts as a different motor.
    MOTOR_TOTAL other = sampleMotor();
    other.Ls_q = 1.6e-5f;
    // Adding a column after building a value does not matter, because the rows are only created
    // afterwards.
    QTest::addColumn<QString>("selected"); // on the motor page, to be set

    QTest::newRow("same name, same parameters: no duplicate")
        << motorXml("<name>Stored</name>", sampleMotor()) << QStringList{"Stored"} << "Stored";
    QTest::newRow("no name, same parameters: the stored one")
        << motorXml("", sampleMotor()) << QStringList{"Stored"} << "Stored";
    QTest::newRow("new parameters under a new name")
        << motorXml("<name>New</name>", other) << QStringList{"New", "Stored"} << "New";
    // A new motor without a name gets a generated name instead of being dropped.
    QTest::newRow("new parameters without a name")
        << motorXml("", other) << QStringList{"Stored", "Unknown motor 1"} << "Unknown motor 1";
    // A name clash with different parameters never overwrites the stored motor. The new one gets a
    // " (2)" suffix.
    QTest::newRow("new parameters under the stored motor's name: kept beside it")
        << motorXml("<name>Stored</name>", other) << QStringList{"Stored", "Stored (2)"}
        << "Stored (2)";
    // All-zero parameters are treated as no motor, so nothing is added and nothing is selected.
    QTest::newRow("exported without a motor: nothing stored")
        << motorXml("<name></name>", MOTOR_TOTAL{}) << QStringList{"Stored"} << QString();
    // A motor element without params has nothing to store.
    QTest::newRow("name only") << QByteArray("<motor><name>Gone</name></motor>")
                               << QStringList{"Stored"} << QString();
}

void TestUiSettingsFile::importedMotorIsStoredOnce()
{
    QFETCH(QByteArray, motor);
    QFETCH(QStringList, names);
    QFETCH(QString, selected);
    // The library always starts with "Stored" holding the sample parameters before the file's
    // motor is imported.
    MOTOR_TOTAL stored = sampleMotor();
    QVERIFY(
        m_window->appBase()->getDbManager()->addMotor("Stored", "2026-12-01 10:00:00", &stored));
    // Both parameter groups are empty, so the motor is the only thing the file can change.
    writeFile(path("motor.xml"), settingsXml("", "", motor));
    QVERIFY(m_window->importParamsFromFile(path("motor.xml")));
    QCOMPARE(motorNames(), names);
    // The file's motor, and no other, is the one the set button acts on.
    auto *table = m_window->motorPage()->findChild<QTableWidget *>("tableWidgetMotors");
    QVERIFY(table);
    // No current row means nothing is selected. That is compared as an empty string, which matches
    // the rows that store nothing.
    const QTableWidgetItem *current =
        table->currentRow() < 0 ? nullptr : table->item(table->currentRow(), 0);
    QCOMPARE(current ? current->text() : QString(), selected);
    // The stored motor is never replaced.
    MOTOR_TOTAL read{};
    QVERIFY(m_window->appBase()->getDbManager()->getMotorParams("Stored", &read));
    QCOMPARE(read.Ls_q, stored.Ls_q);
    // The page's values are not the motor's: nothing goes to the controller.
    // A motor kept under another name is told.
    const auto boxes = m_window->findChildren<QMessageBox *>();
    // Only the rename case tells the operator anything. Every other row has to leave no box at all
    // under the window.
    if (selected.endsWith(QLatin1String(" (2)"))) {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->text(),
                 QStringLiteral("The library holds another motor named \"Stored\": this motor "
                                "is kept as \"Stored (2)\"."));
    } else {
        QCOMPARE(boxes.size(), 0);
    }
}

void TestUiSettingsFile::buttonsOpenOneNonBlockingDialog()
{
    auto *ui = m_window->form();
    // Without a controller there is nothing to export or import.
    QVERIFY(!ui->toolButtonExportParams->isEnabled());
    QVERIFY(!ui->toolButtonImportParams->isEnabled());
    // The buttons are enabled by hand so the dialogs can be reached without a controller.
    ui->toolButtonExportParams->setEnabled(true);
    ui->toolButtonImportParams->setEnabled(true);
    auto dialogs = [this] {
        return m_window->findChildren<QFileDialog *>(QStringLiteral("settingsFileDialog"));
    };

    // click() returns while the dialog is still open, which shows that it is not run modally. The
    // non-native option lets findChildren find it and lets the test emit fileSelected itself.
    ui->toolButtonExportParams->click();
    QCOMPARE(dialogs().size(), 1);
    QFileDialog *save = dialogs().first();
    QVERIFY(save->isVisible());
    QCOMPARE(save->windowTitle(), QStringLiteral("Choose params"));
    QCOMPARE(save->nameFilters(), QStringList{"XML Files (*.xml)"});
    QCOMPARE(save->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(save->directory().absolutePath(), QDir(m_window->firmwareDirectory()).absolutePath());
    QVERIFY(save->testOption(QFileDialog::DontUseNativeDialog));
    w<QSpinBox>("spinBoxPwmDeadZone")->setValue(11);
    // Emitting the signal directly stands in for the operator picking a file. The edit to 11 just
    // before it has to show up in the exported file.
    Q_EMIT save->fileSelected(path("button.xml"));
    QVERIFY(takeBox("Done", "Settings are exported."));
    QVERIFY(readFile(path("button.xml")).contains("<dead_zone>11</dead_zone>"));
    save->close();
    // The dialog is removed only after close() has gone through the event loop, so the count is
    // retried.
    QTRY_COMPARE(dialogs().size(), 0);

    // The page is set to 6 so that importing button.xml, which holds 11, is visible.
    w<QSpinBox>("spinBoxPwmDeadZone")->setValue(6);
    ui->toolButtonImportParams->click();
    QCOMPARE(dialogs().size(), 1);
    QFileDialog *open = dialogs().first();
    QCOMPARE(open->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(open->fileMode(), QFileDialog::ExistingFile);
    // Cancelled: nothing happens.
    Q_EMIT open->fileSelected(QString());
    QCOMPARE(w<QSpinBox>("spinBoxPwmDeadZone")->value(), 6);
    // The empty selection earlier changed nothing. The real path brings back the 11 exported
    // above.
    Q_EMIT open->fileSelected(path("button.xml"));
    QCOMPARE(w<QSpinBox>("spinBoxPwmDeadZone")->value(), 11);
    open->close();
}

// Export and import against a live virtual controller: first the round trip, then a name clash in
// the library that has to be resolved while the motor is still set on the controller.
void TestUiSettingsFile::roundTripThroughTheVirtualController()
{
    VirtualControllerPty pty;
    // Pacing is turned off so that replies come without delay and the test does not run into its
    // timeouts.
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // System ports are excluded in init(), so the pseudo-terminal is the only port the window can
    // find.
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());

    m_window->show();
    auto *ui = m_window->form();
    QTRY_COMPARE_WITH_TIMEOUT(ui->pushButtonStateConnection->text(), QStringLiteral("Connected"),
                              20000);
    QVERIFY(ui->toolButtonExportParams->isEnabled());
    QVERIFY(ui->toolButtonImportParams->isEnabled());
    ui->toolButtonEscParams->click();
    // Opening the ESC page starts the read-back. The marks are checked and the process is unlocked
    // only after both words have been read and written back.
    QTRY_COMPARE(m_window->appBase()->process(), int(AppBase::PROC_ESC_SETTINGS));
    auto *pwmMark = w<QCheckBox>("checkBoxSendPwmInput");
    auto *motionMark = w<QCheckBox>("checkBoxSendMotion");
    // The read-back fills the page and is written back once; wait until the
    // controller holds what the page shows.
    QTRY_VERIFY_WITH_TIMEOUT(pwmMark->isChecked() && motionMark->isChecked() &&
                                 !m_window->appBase()->processLocked(),
                             20000);
    // The controller's motor is named from the library.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->appBase()->getDevice()->motorName().isEmpty(), 20000);
    EscSettingsPage *page = m_window->escSettingsPage();
    const SettingsRecord original = page->settingsRecord();
    SET_PWM_IN_PARAMS pwmBefore{};
    SET_MOTION_PARAMS motionBefore{};
    // A snapshot of what the controller holds before any edit, used later to build the expected
    // motion word.
    pty.withModel([&](VirtualController &m) {
        pwmBefore = m.pwmInParams();
        motionBefore = m.motionParams();
    });
    QCOMPARE(int(pwmBefore.deadZone), original.deadZone);

    // Export: the page and the controller's motor from the library.
    QVERIFY(m_window->exportParamsToFile(path("vc.xml")));
    QVERIFY(takeBox("Done", "Settings are exported."));
    // Exactly one motor: the controller's own, which the library has named. The export has to
    // carry it by that name with non-empty parameters.
    const QStringList motors = motorNames();
    QCOMPARE(motors.size(), 1);
    const SettingsFile::ReadResult exported = SettingsFile::read(readFile(path("vc.xml")));
    QVERIFY(exported.ok());
    QCOMPARE(exported.motorName, motors.first());
    QVERIFY(!isEmptyMotor(exported.motor));

    // Change both groups and let them reach the controller.
    w<QSpinBox>("spinBoxPwmDeadZone")->setValue(original.deadZone == 12 ? 13 : 12);
    w<QCheckBox>("checkBoxReverseDir")->setChecked(!original.reverseDir);
    w<QDoubleSpinBox>("doubleSpinBoxKp")->setValue(original.kp + 0.5);
    // Reads both words from the model. It is called inside the QTRY conditions through the comma
    // operator, so each retry sees fresh values.
    auto stored = [&pty](SET_PWM_IN_PARAMS *pwm, SET_MOTION_PARAMS *motion) {
        pty.withModel([&](VirtualController &m) {
            *pwm = m.pwmInParams();
            *motion = m.motionParams();
        });
    };
    SET_PWM_IN_PARAMS pwmNow{};
    SET_MOTION_PARAMS motionNow{};
    // Every edit stored and no write left: a late one would land after the import.
    QTRY_VERIFY_WITH_TIMEOUT(
        (stored(&pwmNow, &motionNow), int(pwmNow.deadZone) != original.deadZone &&
                                          bool(motionNow.reverseDir) != original.reverseDir &&
                                          motionNow.Kp != motionBefore.Kp),
        30000);
    // Waits until the helper has no write in progress, so a late edit cannot land on the
    // controller after the import.
    QTRY_VERIFY_WITH_TIMEOUT(pwmMark->isChecked() && motionMark->isChecked() &&
                                 !m_window->appBase()->getSetHelper()->isRunning() &&
                                 !m_window->appBase()->processLocked(),
                             20000);

    // Import: the page and the controller come back.
    QVERIFY(m_window->importParamsFromFile(path("vc.xml")));
    // The import path tested here raises no message box.
    QCOMPARE(m_window->findChildren<QMessageBox *>().size(), 0);
    const SettingsRecord back = page->settingsRecord();
    QVERIFY(back.samePwmIn(original));
    QVERIFY(back.sameMotion(original));
    // The motion word was not written back on connection: the controller now
    // holds what the page shows.
    const SET_MOTION_PARAMS motionShown = original.toMotionParams(motionBefore);
    // The pwm word has to come back byte for byte to the snapshot. The motion word has to equal
    // the page's original values laid over the snapshot, so every field is compared, not only the
    // edited ones.
    QTRY_VERIFY_WITH_TIMEOUT((stored(&pwmNow, &motionNow),
                              std::memcmp(&pwmNow, &pwmBefore, sizeof pwmNow) == 0 &&
                                  std::memcmp(&motionNow, &motionShown, sizeof motionNow) == 0),
                             30000);
    QTRY_VERIFY_WITH_TIMEOUT(pwmMark->isChecked() && motionMark->isChecked(), 20000);
    // The file's motor is the stored one: no second entry.
    QCOMPARE(motorNames(), motors);

    // Another motor has taken that name since: the file's motor is kept
    // beside it, said so, and is the one set on the controller.
    DbManager *db = m_window->appBase()->getDbManager();
    // A motor with the exported name but doubled Rs, added to the library before the import so
    // that its name clashes.
    MOTOR_TOTAL other = exported.motor;
    other.Rs *= 2;
    QVERIFY(db->addMotor(motors.first(), QStringLiteral("2026-12-01 10:00:00"), &other));
    const QString keptAs = motors.first() + QStringLiteral(" (2)");
    // The controller's user parameters are cleared, so validData reaching 3 below can only come
    // from this import setting the motor.
    pty.withModel([](VirtualController &m) { m.setUserParams(_MOTOR_User_Params_{}); });
    QVERIFY(m_window->importParamsFromFile(path("vc.xml")));
    QCOMPARE(motorNames(), (QStringList{motors.first(), keptAs}));
    MOTOR_TOTAL read{};
    QVERIFY(db->getMotorParams(motors.first(), &read));
    QCOMPARE(read.Rs, other.Rs);
    QVERIFY(db->getMotorParams(keptAs, &read));
    QCOMPARE(read.Rs, exported.motor.Rs);
    // The notice is searched for among all boxes, since other boxes may also be open under the
    // window.
    bool told = false;
    for (const QMessageBox *box : m_window->findChildren<QMessageBox *>())
        told = told || box->text().contains(keptAs);
    QVERIFY(told);
    _MOTOR_User_Params_ user{};
    // The maximum frequency has to match the file's motor, not the clashing one, which shows that
    // the renamed copy is what was sent.
    QTRY_VERIFY_WITH_TIMEOUT(
        (pty.withModel([&user](VirtualController &m) { user = m.userParams(); }),
         user.validData == 3),
        20000);
    QCOMPARE(user.maxFrequency, exported.motor.maxFrequency);
}

// The menu's import against the virtual controller: the changes first, Cancel
// writes nothing, Apply writes, and a file equal to the controller says so.
void TestUiSettingsFile::importShowsTheChangesFirst()
{
    // Same setup as the round trip: no pacing, and the pseudo-terminal as the only listed port.
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());

    m_window->show();
    auto *ui = m_window->form();
    QTRY_COMPARE_WITH_TIMEOUT(ui->pushButtonStateConnection->text(), QStringLiteral("Connected"),
                              20000);
    ui->toolButtonEscParams->click();
    auto *pwmMark = w<QCheckBox>("checkBoxSendPwmInput");
    auto *motionMark = w<QCheckBox>("checkBoxSendMotion");
    ParamsHelper *params = m_window->appBase()->getSetHelper();
    // Both words read (their fields enabled) and every write settled.
    auto settled = [&] {
        // Settled means both words have been read, no write is running or queued, the process is
        // unlocked and the edited fields are enabled. Each stage of this test waits for it before
        // going on.
        return pwmMark->isChecked() && motionMark->isChecked() && !params->isRunning() &&
               !m_window->appBase()->processLocked() &&
               m_window->appBase()->getDevice()->pendingItems() == 0 &&
               w<QSpinBox>("spinBoxPwmDeadZone")->isEnabled() &&
               w<QSpinBox>("spinBoxTimeToLeave")->isEnabled();
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);
    auto storedDeadZone = [&pty] {
        int deadZone = 0;
        pty.withModel([&](VirtualController &m) { deadZone = int(m.pwmInParams().deadZone); });
        return deadZone;
    };
    const int original = w<QSpinBox>("spinBoxPwmDeadZone")->value();
    QCOMPARE(storedDeadZone(), original);
    // Toggling between 9 and 10 makes the file always differ from the controller's dead zone.
    const int wanted = original == 9 ? 10 : 9;
    writeFile(path("change.xml"),
              settingsXml("<dead_zone>" + QByteArray::number(wanted) + "</dead_zone>", ""));

    // Runs the menu path each time: click import, find the file dialog, emit the choice and close
    // the dialog. QVERIFY inside the lambda returns only from the lambda.
    auto choose = [&](const QString &file) {
        ui->toolButtonImportParams->click();
        auto *dialog = m_window->findChild<QFileDialog *>(QStringLiteral("settingsFileDialog"));
        QVERIFY(dialog);
        Q_EMIT dialog->fileSelected(file);
        dialog->close();
    };
    auto changes = [this] {
        return m_window->findChild<SettingsChangesDialog *>(
            QStringLiteral("settingsChangesDialog"));
    };

    choose(path("change.xml"));
    // The import stops at a modal dialog that lists the changes, and the page stays untouched
    // until the operator chooses.
    QVERIFY(changes() && changes()->isVisible());
    QVERIFY(changes()->isModal());
    QTableWidget *table = changes()->table();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Dead zone"));
    // The columns are the field label, the current value and the file's value, each shown with its
    // unit, for example "9 %" against "10 %".
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("%1 %").arg(original));
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("%1 %").arg(wanted));
    // Cancel has to leave the page, the send marks and the controller's stored value as they were.
    changes()->findChild<QPushButton *>(QStringLiteral("pushButtonCancelChanges"))->click();
    QTRY_VERIFY(!changes());
    // Nothing reached the page, so nothing waits to be sent.
    QCOMPARE(w<QSpinBox>("spinBoxPwmDeadZone")->value(), original);
    QVERIFY(pwmMark->isChecked());
    QVERIFY(!params->isRunning());
    QCOMPARE(storedDeadZone(), original);

    choose(path("change.xml"));
    QVERIFY(changes());
    // Apply fills the page, and the normal send then carries the value to the controller within 30
    // seconds.
    changes()->findChild<QPushButton *>(QStringLiteral("pushButtonApplyChanges"))->click();
    QTRY_VERIFY(!changes());
    QCOMPARE(w<QSpinBox>("spinBoxPwmDeadZone")->value(), wanted);
    QTRY_COMPARE_WITH_TIMEOUT(storedDeadZone(), wanted, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);

    // Now equal: said so, nothing shown to apply, nothing written.
    choose(path("change.xml"));
    // The file now matches the controller, so there is no changes dialog, only an info box with
    // equalText. It is deleted here so later checks start clean.
    QVERIFY(!changes());
    const QList<QMessageBox *> boxes =
        m_window->findChildren<QMessageBox *>(QStringLiteral("infoMessageBox"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first()->text(), SettingsChangesDialog::equalText());
    qDeleteAll(boxes);
    QVERIFY(pwmMark->isChecked());
    QVERIFY(!params->isRunning());

    // A clamped value shows as it would be written.
    writeFile(path("wide.xml"), settingsXml("", "<acceleration>200</acceleration>"));
    // An acceleration of 200 in the file is shown as the clamped 1000 rpm/s it would be written
    // as, and a label marks that it was clamped.
    choose(path("wide.xml"));
    QVERIFY(changes());
    table = changes()->table();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 2)->text(), QStringLiteral("1000 rpm/s"));
    QVERIFY(changes()->findChild<QLabel *>(QStringLiteral("labelChangesClamped")));
    // reject() closes the dialog the same way Cancel does, so nothing is applied before the test
    // ends.
    changes()->reject();
    QTRY_VERIFY(!changes());
    // Also done in cleanup(). Doing it here drops the port before the pseudo-terminal is destroyed
    // when the function returns.
    PortLister::clearExtraPorts();
}

QTEST_MAIN(TestUiSettingsFile)
#include "tst_ui_settingsfile.moc"
