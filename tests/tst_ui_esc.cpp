/*
 * Tests the ESC settings page in two ways: alone, by filling it with protocol words and watching
 * the request signals it emits, and as part of the whole window driving a virtual controller over
 * a pseudo-terminal. For page-level tests, init gives each test a fresh page filled with words
 * equal to its defaults, and cleanup deletes it. Whole-tool tests go through ToolRig. It points
 * the application directory at a temporary folder, lists only the virtual port, opens the window
 * and waits until the settings page is the active process. Those tests then read the controller's
 * stored words as raw 64-bit patterns and count the frames it handled per command id. That proves
 * which fields an edit, fill, export, backup or unplug touched.
 */
#include "EscSettingsPage.h"
#include "MainWindow.h"
#include "VirtualControllerPty.h"
#include "app/SettingsBackup.h"
#include "base/AppPaths.h"
#include "link/ComHelper.h"
#include "link/PortLister.h"
#include "params/ParamsHelper.h"
#include "ui_MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include <qwt_plot.h>
#include <qwt_scale_div.h>

namespace {

// Builds a PWM-input word as a controller sends it, zero-initialised so fields not passed, such as
// the reserved bits, are 0. Arguments are in the word's own units, which the page scales: low 95
// shows as 950 and speedNorm 812 as 8120.
SET_PWM_IN_PARAMS pwmWord(int low, int center, int high, int dead, int type, int control,
                          int digital, int analog, int norm, int scale)
{
    SET_PWM_IN_PARAMS p{};
    p.pwmLow = low;
    p.pwmCenter = center;
    p.pwmHigh = high;
    p.deadZone = dead;
    p.pwmType = type;
    p.controlType = control;
    p.digitalControl = digital;
    p.analogControl = analog;
    p.speedNorm = norm;
    p.scale = scale;
    return p;
}

// Builds a motion word the same way, with every unnamed field 0. In page units, acceleration 10
// shows as 1000 (x100), timeToLeave 20 as 1000 (x50) and Kp 2048 as 2.0 (/1024).
SET_MOTION_PARAMS motionWord(int accel, int brake, int brakeOn, int reverse, int address, int hw,
                             int leave, int kp, int ki)
{
    SET_MOTION_PARAMS m{};
    m.acceleration = accel;
    m.brakeIntense = brake;
    m.brakeEnable = brakeOn;
    m.reverseDir = reverse;
    m.deviceAddress = address;
    m.hwAddress = hw;
    m.timeToLeave = leave;
    m.Kp = kp;
    m.Ki = ki;
    return m;
}

} // namespace

class TestUiEsc : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test function and cleanup after it, so page-level tests never see each
    // other's widget state or signal connections.
    void init();
    void cleanup();
    void fillsPwmInput_data();
    void fillsPwmInput();
    void fillsMotion_data();
    void fillsMotion();
    void fillSendsNothingForcedFillSendsOnce();
    void editSendsAndClearsMark();
    void controlBoxesNeverBothOff();
    void controlTypeSwitchesGainBox();
    void readOuts_data();
    void readOuts();
    void motorHours_data();
    void motorHours();
    void emptyParamsDefaults();
    void deadZoneEditReachesVirtualController();
    void storedGainsGoBackExactly_data();
    void storedGainsGoBackExactly();
    void marksAndCharacteristicFollow();
    void singleEditChangesOnlyThatField_data();
    void singleEditChangesOnlyThatField();
    void unusualWordsKeptThroughShowExportBackup();
    void rejectedReadWritesNothing_data();
    void rejectedReadWritesNothing();
    void lostStoreLetterEndsConfirmed();
    void unplugWithPendingEditWritesNothing();

private:
    // Looks a widget up on the current page by object name; a name the page lacks yields null.
    template <typename T> T *w(const char *name) { return m_page->findChild<T *>(name); }
    // Owned by the test class: created in init, deleted in cleanup, null between tests.
    EscSettingsPage *m_page = nullptr;
};

void TestUiEsc::init()
{
    m_page = new EscSettingsPage;
    // Words as a controller sends them, equal to the page's defaults: an
    // unread page sends nothing.
    m_page->on_fillPwmInParams(pwmWord(100, 150, 200, 5, 0, 1, 0, 1, 100, 0), false);
    // The second argument false marks both fills as unforced, which emit no request (see
    // fillSendsNothingForcedFillSendsOnce).
    m_page->on_fillMotionParams(motionWord(10, 50, 0, 0, 0, 0, 3, 0, 0), false);
}

void TestUiEsc::cleanup()
{
    delete m_page;
    m_page = nullptr;
}

void TestUiEsc::fillsPwmInput_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("centerEnabled");
    QTest::addColumn<bool>("normEnabled");
    QTest::addColumn<double>("shownScale");
    // Unipolar input (type 0) disables the centre level, and voltage control (0) disables max
    // speed; scale 85 shows as 0.85.
    QTest::newRow("unipolar, voltage") << 0 << 0 << 85 << false << false << 0.85;
    QTest::newRow("bipolar, speed") << 1 << 1 << 100 << true << true << 1.0;
}

void TestUiEsc::fillsPwmInput()
{
    QFETCH(int, type);
    QFETCH(int, control);
    QFETCH(int, scale);
    QFETCH(bool, centerEnabled);
    QFETCH(bool, normEnabled);
    QFETCH(double, shownScale);
    QSignalSpy sent(m_page, &EscSettingsPage::setPwmInParamsRequested);
    // Levels scale by 10 (95, 152, 205 become 950, 1520, 2050) while the dead zone stays unscaled;
    // the fill is unforced, so the spy must still be at 0 afterwards.
    m_page->on_fillPwmInParams(pwmWord(95, 152, 205, 12, type, control, 1, 0, 812, scale), false);
    QCOMPARE(w<QSpinBox>("spinBoxPwmLow")->value(), 950);
    QCOMPARE(w<QSpinBox>("spinBoxPwmCenter")->value(), 1520);
    QCOMPARE(w<QSpinBox>("spinBoxPwmHigh")->value(), 2050);
    QCOMPARE(w<QSpinBox>("spinBoxPwmDeadZone")->value(), 12);
    QCOMPARE(w<QComboBox>("comboBoxPwmType")->currentIndex(), type);
    QCOMPARE(w<QComboBox>("comboBoxControlType")->currentIndex(), control);
    QVERIFY(w<QCheckBox>("checkBoxDigitalControl")->isChecked());
    QVERIFY(!w<QCheckBox>("checkBoxAnalogControl")->isChecked());
    QCOMPARE(w<QSpinBox>("spinBoxSpeedNorm")->value(), 8120);
    QCOMPARE(w<QSpinBox>("spinBoxPwmCenter")->isEnabled(), centerEnabled);
    QCOMPARE(w<QSpinBox>("spinBoxSpeedNorm")->isEnabled(), normEnabled);
    QCOMPARE(w<QDoubleSpinBox>("doubleSpinBoxScale")->value(), shownScale);
    // A fill marks the group as matching what the controller holds.
    QVERIFY(w<QCheckBox>("checkBoxSendPwmInput")->isChecked());
    QCOMPARE(sent.count(), 0);

    // What an edit sends back is the same word: the conversions are inverse.
    w<QSpinBox>("spinBoxPwmHigh")->setValue(2060);
    // One edit emits exactly one request, carrying the whole word in display units: levels x10,
    // type and control as bools, max speed x10 and scale as the shown fraction.
    QCOMPARE(sent.count(), 1);
    const QList<QVariant> a = sent.first();
    QCOMPARE(a.at(0).toInt(), 950);
    QCOMPARE(a.at(1).toInt(), 1520);
    QCOMPARE(a.at(2).toInt(), 2060);
    QCOMPARE(a.at(3).toInt(), 12);
    QCOMPARE(a.at(4).toBool(), type != 0);
    QCOMPARE(a.at(5).toBool(), control != 0);
    QCOMPARE(a.at(6).toBool(), true);
    QCOMPARE(a.at(7).toBool(), false);
    QCOMPARE(a.at(8).toInt(), 8120);
    QCOMPARE(a.at(9).toDouble(), shownScale);
    // The edit clears the mark until a write is confirmed.
    QVERIFY(!w<QCheckBox>("checkBoxSendPwmInput")->isChecked());
}

void TestUiEsc::fillsMotion_data()
{
    QTest::addColumn<int>("accel");
    QTest::addColumn<int>("brake");
    QTest::addColumn<int>("hw");
    QTest::addColumn<int>("sliderAccel");
    QTest::addColumn<int>("sliderBrake");
    // Acceleration 10 and 100 are the slider's ends, positions 0 and 18; 35 maps to 5 and 20 to 2.
    // Brake 50, 70 and 90 map to positions 0, 1 and 2. Brake 60 leaves the slider at the position
    // of the previous fill.
    QTest::newRow("slowest, 50 %") << 10 << 50 << 0 << 0 << 0;
    QTest::newRow("fastest, 90 %, hardware address") << 100 << 90 << 1 << 18 << 2;
    QTest::newRow("70 %") << 35 << 70 << 0 << 5 << 1;
    QTest::newRow("brake 60 leaves the slider") << 20 << 60 << 0 << 2 << 1;
}

void TestUiEsc::fillsMotion()
{
    QFETCH(int, accel);
    QFETCH(int, brake);
    QFETCH(int, hw);
    QFETCH(int, sliderAccel);
    QFETCH(int, sliderBrake);
    // Start from brake position 1, so "unchanged" is visible.
    m_page->on_fillMotionParams(motionWord(10, 70, 0, 0, 0, 0, 3, 0, 0), false);
    QSignalSpy sent(m_page, &EscSettingsPage::setMotionParamsRequested);
    // Brake and reverse on, address 5, timeToLeave 20 and Kp 2048; the hw flag alone decides
    // whether the address box is read-only.
    m_page->on_fillMotionParams(motionWord(accel, brake, 1, 1, 5, hw, 20, 2048, 1536), false);
    QCOMPARE(w<QSlider>("horizontalSliderAcceleration")->value(), sliderAccel);
    QCOMPARE(w<QSpinBox>("spinBoxAcceleration")->value(), accel * 100);
    QCOMPARE(w<QSlider>("horizontalSliderBreak")->value(), sliderBrake);
    QVERIFY(w<QCheckBox>("checkBoxBreak")->isChecked());
    QVERIFY(w<QCheckBox>("checkBoxReverseDir")->isChecked());
    QCOMPARE(w<QSpinBox>("spinBoxIndexDevice")->value(), 5);
    QCOMPARE(w<QSpinBox>("spinBoxIndexDevice")->isReadOnly(), hw != 0);
    QCOMPARE(w<QSpinBox>("spinBoxTimeToLeave")->value(), 1000);
    QCOMPARE(w<QDoubleSpinBox>("doubleSpinBoxKp")->value(), 2.0);
    QVERIFY(w<QCheckBox>("checkBoxSendMotion")->isChecked());
    QCOMPARE(sent.count(), 0);

    // Moving the slider shows the rate and sends the slider position.
    const int target = sliderAccel == 18 ? 0 : 18;
    w<QSlider>("horizontalSliderAcceleration")->setValue(target);
    // Position p shows as p*500+1000 rpm/s: 18 gives 10000, the same as the filled acceleration
    // 100 x 100, and 0 gives 1000.
    QCOMPARE(w<QSpinBox>("spinBoxAcceleration")->value(), target * 500 + 1000);
    QCOMPARE(sent.count(), 1);
    // The request carries the slider position, not the rate; argument 4 is the address, 5 the hw
    // flag and 6 timeToLeave in display units.
    QCOMPARE(sent.first().at(0).toInt(), target);
    QCOMPARE(sent.first().at(4).toInt(), 5);
    QCOMPARE(sent.first().at(5).toBool(), hw != 0);
    QCOMPARE(sent.first().at(6).toInt(), 1000);
    QVERIFY(!w<QCheckBox>("checkBoxSendMotion")->isChecked());
}

void TestUiEsc::fillSendsNothingForcedFillSendsOnce()
{
    QSignalSpy pwm(m_page, &EscSettingsPage::setPwmInParamsRequested);
    QSignalSpy motion(m_page, &EscSettingsPage::setMotionParamsRequested);
    // Words that differ from the ones init filled in, so an unforced fill that changes many
    // widgets must still emit nothing.
    const auto p = pwmWord(100, 150, 200, 15, 0, 1, 0, 1, 500, 100);
    const auto m = motionWord(20, 50, 0, 0, 1, 0, 3, 100, 200);
    m_page->on_fillPwmInParams(p, false);
    m_page->on_fillMotionParams(m, false);
    QCOMPARE(pwm.count(), 0);
    QCOMPARE(motion.count(), 0);
    // Forcing the same words again emits exactly one request per group even though no widget
    // changes.
    m_page->on_fillPwmInParams(p, true);
    m_page->on_fillMotionParams(m, true);
    QCOMPARE(pwm.count(), 1);
    QCOMPARE(motion.count(), 1);
}

void TestUiEsc::editSendsAndClearsMark()
{
    // Arguments are the PWM-input mark state, then the motion mark state.
    m_page->on_updateCheckBox(Qt::Checked, Qt::Checked);
    QVERIFY(w<QCheckBox>("checkBoxSendMotion")->isChecked());
    // Partially checked motion mark leaves the motion indicator alone.
    m_page->on_updateCheckBox(Qt::Unchecked, Qt::PartiallyChecked);
    QVERIFY(!w<QCheckBox>("checkBoxSendPwmInput")->isChecked());
    QVERIFY(w<QCheckBox>("checkBoxSendMotion")->isChecked());
    QSignalSpy motion(m_page, &EscSettingsPage::setMotionParamsRequested);
    // Any motion edit emits one request and clears the motion mark.
    w<QCheckBox>("checkBoxReverseDir")->setChecked(true);
    QCOMPARE(motion.count(), 1);
    QVERIFY(!w<QCheckBox>("checkBoxSendMotion")->isChecked());
}

void TestUiEsc::controlBoxesNeverBothOff()
{
    auto *digital = w<QCheckBox>("checkBoxDigitalControl");
    auto *analog = w<QCheckBox>("checkBoxAnalogControl");
    // Clearing digital is allowed here because analog, from init, is still on.
    digital->setChecked(false);
    analog->setChecked(true);
    // Unchecking the last source turns the other one back on, so at least one stays checked.
    analog->setChecked(false);
    QVERIFY(digital->isChecked());
    digital->setChecked(false);
    QVERIFY(analog->isChecked());
}

void TestUiEsc::controlTypeSwitchesGainBox()
{
    // init left control type 1 (speed), so the box starts as Kff.
    auto *combo = w<QComboBox>("comboBoxControlType");
    auto *box = w<QDoubleSpinBox>("doubleSpinBoxKi_Kff");
    auto *label = w<QLabel>("labelCtrl_Ki_Kff");
    QSignalSpy motion(m_page, &EscSettingsPage::setMotionParamsRequested);
    // Switching to voltage relabels the box as Ki and resets it to 0, disables max speed and
    // enables the scale.
    combo->setCurrentIndex(0);
    QCOMPARE(label->text(), QStringLiteral("Controller Ki"));
    QCOMPARE(box->value(), 0.0);
    QVERIFY(!w<QSpinBox>("spinBoxSpeedNorm")->isEnabled());
    QVERIFY(w<QDoubleSpinBox>("doubleSpinBoxScale")->isEnabled());
    // The box shows the new default, so the motion word is sent with it.
    QCOMPARE(motion.count(), 1);
    QCOMPARE(motion.last().at(8).toDouble(), 0.0);
    combo->setCurrentIndex(1);
    QCOMPARE(label->text(), QStringLiteral("Controller Kff"));
    QCOMPARE(box->value(), 1.25);
    // Each switch emits one motion request, and argument 8 carries the box's new default.
    QCOMPARE(motion.count(), 2);
    QCOMPARE(motion.last().at(8).toDouble(), 1.25);
    // Either way the box holds every gain the controller may store.
    for (auto *gain : {box, w<QDoubleSpinBox>("doubleSpinBoxKp")}) {
        QCOMPARE(gain->minimum(), 0.0);
        QCOMPARE(gain->maximum(), 63.999);
        QCOMPARE(gain->decimals(), 4);
    }
    QVERIFY(w<QSpinBox>("spinBoxSpeedNorm")->isEnabled());
    QVERIFY(!w<QDoubleSpinBox>("doubleSpinBoxScale")->isEnabled());
}

void TestUiEsc::readOuts_data()
{
    // Each row gives error and warning masks and the HTML built from them: a heading per non-zero
    // mask with its unpadded lowercase hex, then one line per named bit. Warnings 0xC yield a
    // single line because only one of its two bits has a name.
    QTest::addColumn<uint>("errors");
    QTest::addColumn<uint>("warnings");
    QTest::addColumn<QString>("html");
    // Both masks zero give an empty string, not an empty heading.
    QTest::newRow("none") << 0u << 0u << QString();
    QTest::newRow("errors") << 0x0405u << 0u
                            << "<b><u>Errors</b> <i>(0x405)</i></u><br>Hw<br>Undervoltage<br>Phase A";
    QTest::newRow("warnings, unnamed bit ignored")
        << 0u << 0x0Cu << "<b><u>Warns</b> <i>(0xc)</i></u><br>Motor stop";
    QTest::newRow("both") << 0x8000u << 0x1u
                          << "<b><u>Errors</b> <i>(0x8000)</i></u><br>DRV setup<br>"
                             "<b><u>Warns</b> <i>(0x1)</i></u><br>Overtemp ESC";
}

void TestUiEsc::readOuts()
{
    QFETCH(uint, errors);
    QFETCH(uint, warnings);
    QFETCH(QString, html);
    // Static, so no page or filled state is involved.
    QCOMPARE(EscSettingsPage::errorsHtml(errors, warnings), html);
}

void TestUiEsc::motorHours_data()
{
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0u << "00:00:00";
    // 90061 s is 25 h 1 min 1 s, so hours run past 24 rather than wrapping into days, and 1234 h
    // shows four hour digits.
    QTest::newRow("90061") << 90061u << "25:01:01";
    QTest::newRow("many hours") << 3600u * 1234u + 59u << "1234:00:59";
}

void TestUiEsc::motorHours()
{
    QFETCH(uint, seconds);
    QFETCH(QString, text);
    m_page->on_fillMotorHours(seconds);
    QCOMPARE(w<QLineEdit>("lineEditMotorHours")->text(), text);
}

void TestUiEsc::emptyParamsDefaults()
{
    QSignalSpy pwm(m_page, &EscSettingsPage::setPwmInParamsRequested);
    QSignalSpy motion(m_page, &EscSettingsPage::setMotionParamsRequested);
    // Non-default motion values, including a read-only hardware address, give the reset something
    // to undo.
    m_page->on_fillMotionParams(motionWord(50, 90, 1, 1, 4, 1, 9, 500, 500), false);
    RUN_DATA data{};
    data.peakCurrent = 256 * 12 + 128; // 12.5 A
    // The average current is held in tenths: 73 shows as 7.3A.
    data.avgCurrent = 73;
    // Temperatures carry an offset of 50: 111 shows 61 °C and 45 shows -5 °C.
    data.maxTempEsc = 50 + 61;
    data.maxTempMotor = 50 - 5;
    m_page->on_fillData(data);
    QVERIFY(w<QTextBrowser>("textBrowserLastData")->toPlainText().contains("7.3A"));
    QVERIFY(w<QTextBrowser>("textBrowserLastData")->toPlainText().contains("12.5A"));
    QVERIFY(w<QTextBrowser>("textBrowserLastData")->toPlainText().contains("-5\u00b0C"));
    RESISTANCE res{0.1f, 0.2f, 0.3f, 0.123456f};
    // The fourth resistance must appear to six decimals.
    m_page->on_fillResistances(res);
    QVERIFY(w<QTextBrowser>("textBrowserRes")->toPlainText().contains("0.123456"));

    // The reset restores every widget default and clears both read-outs, and as an unforced change
    // it must emit no request.
    m_page->on_emptyParams();
    QCOMPARE(w<QSpinBox>("spinBoxPwmLow")->value(), 1000);
    QCOMPARE(w<QSpinBox>("spinBoxPwmCenter")->value(), 1500);
    QCOMPARE(w<QSpinBox>("spinBoxPwmHigh")->value(), 2000);
    QCOMPARE(w<QComboBox>("comboBoxControlType")->currentIndex(), 1);
    QCOMPARE(w<QSpinBox>("spinBoxSpeedNorm")->value(), 1000);
    QVERIFY(w<QCheckBox>("checkBoxAnalogControl")->isChecked());
    QVERIFY(!w<QCheckBox>("checkBoxDigitalControl")->isChecked());
    QCOMPARE(w<QSpinBox>("spinBoxAcceleration")->value(), 1000);
    QCOMPARE(w<QSlider>("horizontalSliderBreak")->value(), 0);
    QVERIFY(!w<QSpinBox>("spinBoxIndexDevice")->isReadOnly());
    QCOMPARE(w<QSpinBox>("spinBoxTimeToLeave")->value(), 150);
    QVERIFY(w<QTextBrowser>("textBrowserLastData")->toPlainText().isEmpty());
    QVERIFY(w<QTextBrowser>("textBrowserRes")->toPlainText().isEmpty());
    QCOMPARE(pwm.count(), 0);
    QCOMPARE(motion.count(), 0);
}

// The whole tool against the virtual controller: the window, the coordinator
// on its thread and the real serial port over a pseudo-terminal.
void TestUiEsc::deadZoneEditReachesVirtualController()
{
    // Settings and files the window writes land in this folder, which is removed when the test
    // returns.
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    // PortLister keeps this state for the whole process, so only the pseudo-terminal is listed,
    // and the end of the test removes it again.
    PortLister::setSystemPortsIncluded(false);
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());

    MainWindow window;
    window.show();
    auto *ui = window.form();
    // The connection state is read from the status button's text; 20 s covers port discovery and
    // the first exchange.
    QTRY_COMPARE_WITH_TIMEOUT(ui->pushButtonStateConnection->text(), QStringLiteral("Connected"),
                              20000);
    ui->toolButtonEscParams->click();
    // The coordinator may learn of the controller just after the window: its
    // process-update signal then applies the page that is shown.
    QTRY_COMPARE(window.appBase()->process(), int(AppBase::PROC_ESC_SETTINGS));

    auto *page = window.escSettingsPage();
    auto *dead = page->findChild<QSpinBox *>("spinBoxPwmDeadZone");
    auto *mark = page->findChild<QCheckBox *>("checkBoxSendPwmInput");
    // The read-back fills the page (and, forced, writes it back once).
    QTRY_VERIFY_WITH_TIMEOUT(mark->isChecked(), 20000);
    int stored = 0;
    pty.withModel([&](VirtualController &m) { stored = int(m.pwmInParams().deadZone); });
    // The page shows the dead zone as stored, unscaled.
    QCOMPARE(dead->value(), stored);

    // Picks a value the controller does not hold yet, so the edit has to be written.
    const int wanted = stored == 12 ? 13 : 12;
    dead->setValue(wanted);
    QVERIFY(!mark->isChecked());
    // While the word waits to be written the page cannot be left.
    ui->toolButtonFirmware->click();
    // Index 1 is the ESC settings page: the firmware press is refused and both navigation buttons
    // keep their checked state.
    QCOMPARE(ui->stackedWidgetMainDataArea->currentIndex(), 1);
    QVERIFY(ui->toolButtonEscParams->isChecked());
    QVERIFY(!ui->toolButtonFirmware->isChecked());
    QCOMPARE(ui->labelInfo->text(), QStringLiteral("Parameteres are send to the device, now"));
    // The mark returns once the write is confirmed; by then model and widget agree and the process
    // lock is released.
    QTRY_VERIFY_WITH_TIMEOUT(mark->isChecked(), 20000);
    pty.withModel([&](VirtualController &m) { stored = int(m.pwmInParams().deadZone); });
    QCOMPARE(stored, wanted);
    QCOMPARE(dead->value(), wanted);
    QVERIFY(!window.appBase()->processLocked());

    // Extra ports outlive the test, so this one is removed before the next test builds its own
    // list.
    PortLister::clearExtraPorts();
}

void TestUiEsc::storedGainsGoBackExactly_data()
{
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("kp");
    QTest::addColumn<int>("ki");
    // Raw Kp and Ki/Kff in controller units (x1024). Ki 92 shows as 0.0898, and 0.0898 x 1024
    // truncates to 91. 65535 shows as the cap 63.999, and 63.999 x 1024 = 65534.98 truncates to
    // 65534. Only by keeping the stored raw value can the page send 92 and 65535 back.
    QTest::newRow("speed, small Ki") << 1 << 4096 << 92;
    QTest::newRow("speed, Ki below 1") << 1 << 511 << 1023;
    QTest::newRow("voltage, largest") << 0 << 65535 << 65535;
    QTest::newRow("voltage, smallest") << 0 << 1 << 3;
    QTest::newRow("speed, Kff above 2") << 1 << 0 << 40000;
}

// The gains the window hands on become x 1024, truncated: a gain box still
// showing the stored value must hand back exactly that value.
void TestUiEsc::storedGainsGoBackExactly()
{
    QFETCH(int, control);
    QFETCH(int, kp);
    QFETCH(int, ki);
    // Narrows the gain to float, multiplies it by 1024 and truncates, giving the raw field a sent
    // gain becomes.
    const auto field = [](double gain) { return int(std::trunc(double(float(gain)) * 1024.0)); };
    m_page->on_fillPwmInParams(pwmWord(100, 150, 200, 15, 0, control, 0, 1, 500, 100), false);
    m_page->on_fillMotionParams(motionWord(20, 50, 0, 0, 1, 0, 3, kp, ki), false);
    QCOMPARE(w<QLabel>("labelCtrl_Ki_Kff")->text(),
             control ? QStringLiteral("Controller Kff") : QStringLiteral("Controller Ki"));
    // The box shows ki/1024 rounded to four decimals and capped at 63.999.
    QCOMPARE(w<QDoubleSpinBox>("doubleSpinBoxKi_Kff")->value(),
             qMin(63.999, std::round(ki / 1024.0 * 10000.0) / 10000.0));
    QSignalSpy sent(m_page, &EscSettingsPage::setMotionParamsRequested);
    // Editing an unrelated field sends the whole motion word, so both gains must come back as
    // stored: argument 7 is Kp, 8 is Ki or Kff.
    w<QSpinBox>("spinBoxTimeToLeave")->setValue(200);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(field(sent.last().at(7).toDouble()), kp);
    QCOMPARE(field(sent.last().at(8).toDouble()), ki);

    // An edited gain goes as entered, the other one still as stored.
    w<QDoubleSpinBox>("doubleSpinBoxKp")->setValue(1.5);
    // 1.5 x 1024 = 1536 exactly, so the entered value survives the conversion.
    QCOMPARE(field(sent.last().at(7).toDouble()), 1536);
    QCOMPARE(field(sent.last().at(8).toDouble()), ki);
    // The gains set by the tuning count as stored, too.
    m_page->on_fillController(kp, ki);
    w<QSpinBox>("spinBoxTimeToLeave")->setValue(250);
    QCOMPARE(field(sent.last().at(7).toDouble()), kp);
    QCOMPARE(field(sent.last().at(8).toDouble()), ki);
}

void TestUiEsc::marksAndCharacteristicFollow()
{
    // Both marks start fully checked.
    m_page->on_updateCheckBox(Qt::Checked, Qt::Checked);
    // A motion confirmation leaves the PWM-input mark as it is, and back.
    m_page->on_updateCheckBox(Qt::PartiallyChecked, Qt::Unchecked);
    QCOMPARE(w<QCheckBox>("checkBoxSendPwmInput")->checkState(), Qt::Checked);
    QCOMPARE(w<QCheckBox>("checkBoxSendMotion")->checkState(), Qt::Unchecked);
    m_page->on_updateCheckBox(Qt::Unchecked, Qt::PartiallyChecked);
    QCOMPARE(w<QCheckBox>("checkBoxSendPwmInput")->checkState(), Qt::Unchecked);
    QCOMPARE(w<QCheckBox>("checkBoxSendMotion")->checkState(), Qt::Unchecked);

    // Max Speed is the output range of a speed characteristic.
    m_page->on_fillPwmInParams(pwmWord(100, 150, 200, 15, 0, 1, 0, 1, 500, 100), false);
    auto *plot = w<QwtPlot>("qwtPlot");
    // Speed norm 500 shows as 5000, which becomes the left axis's upper bound; a later edit moves
    // the bound at once.
    QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), 5000.0);
    w<QSpinBox>("spinBoxSpeedNorm")->setValue(7000);
    QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), 7000.0);
}

namespace {

// The whole tool against one virtual controller on a pseudo-terminal, the
// ESC settings page shown.
struct ToolRig
{
    // Declared first, so the folder is destroyed last, after the port and the window.
    QTemporaryDir home;
    VirtualControllerPty pty;
    std::unique_ptr<MainWindow> window;

    // Leftover extra ports from an earlier test are cleared before this rig adds its own.
    explicit ToolRig(const VirtualControllerConfig &cfg = {}) : pty(cfg)
    {
        AppPaths::setApplicationDirectory(home.path());
        PortLister::setSystemPortsIncluded(false);
        PortLister::clearExtraPorts();
    }
    ~ToolRig()
    {
        // The window goes first, while its controller's port is still listed and the pty still
        // runs.
        window.reset();
        PortLister::clearExtraPorts();
    }

    // setup runs on the model after the port opens but before the window exists, so the first read
    // already returns what it set. Returns false on a start error or when either 20 s wait runs
    // out.
    bool start(const std::function<void(VirtualController &)> &setup = {})
    {
        QString error;
        pty.setPacing(false);
        if (!pty.start(&error)) {
            qWarning() << "virtual controller:" << error;
            return false;
        }
        if (setup)
            pty.withModel(setup);
        PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());
        window = std::make_unique<MainWindow>();
        window->show();
        if (!QTest::qWaitFor([&] { return connection() == QLatin1String("Connected"); }, 20000))
            return false;
        window->form()->toolButtonEscParams->click();
        return QTest::qWaitFor(
            [&] { return window->appBase()->process() == int(AppBase::PROC_ESC_SETTINGS); }, 20000);
    }

    QString connection() const { return window->form()->pushButtonStateConnection->text(); }
    EscSettingsPage *page() const { return window->escSettingsPage(); }
    template <typename T> T *w(const char *name) const { return page()->findChild<T *>(name); }
    bool mark(const char *name) const { return w<QCheckBox>(name)->checkState() == Qt::Checked; }
    // True while the set helper still has an exchange under way.
    bool running() const { return window->appBase()->getSetHelper()->isRunning(); }

    // Both groups show what the controller stores and nothing is on its way.
    bool settled() const
    {
        // Partially checked marks do not count as settled.
        return mark("checkBoxSendPwmInput") && mark("checkBoxSendMotion") && !running();
    }
    bool waitSettled() const
    {
        // 30 s covers the first reads, a possible forced write-back and its confirmation.
        return QTest::qWaitFor([&] { return settled(); }, 30000);
    }

    // Copies the word's first eight bytes into an integer, so whole words compare in one QCOMPARE
    // and a XOR shows every changed bit, reserved bits included.
    template <typename Word> static uint64_t bits(const Word &word)
    {
        uint64_t v = 0;
        std::memcpy(&v, &word, sizeof v);
        return v;
    }
    uint64_t pwmBits()
    {
        uint64_t v = 0;
        // Like every model access in these tests, the read goes through withModel.
        pty.withModel([&](VirtualController &m) { v = bits(m.pwmInParams()); });
        return v;
    }
    uint64_t motionBits()
    {
        uint64_t v = 0;
        pty.withModel([&](VirtualController &m) { v = bits(m.motionParams()); });
        return v;
    }
    // Counts the frames with this id that the model has handled. 0x44 and 0x46 are the motion and
    // PWM-input reads, and 0x45 and 0x47 the matching writes.
    int frames(uint8_t id)
    {
        int n = 0;
        pty.withModel([&](VirtualController &m) { n = m.framesHandled(id); });
        return n;
    }
};

// Stored words with values at the edges of what the controller accepts.
void edgeWords(VirtualController &m)
{
    // Both control sources are on and speed control is set; speed norm 4095 fills its 12-bit field
    // (mask 0xFFF << 36 below).
    m.setPwmInParams(pwmWord(80, 180, 220, 20, 0, 1, 1, 1, 4095, 100));
    // Kp 65535 fills its 16 bits and time to leave 63 its 6 bits, per the masks in
    // singleEditChangesOnlyThatField_data.
    SET_MOTION_PARAMS motion = motionWord(95, 70, 1, 1, 1, 0, 63, 65535, 92);
    m.setMotionParams(motion);
}

// Complete words a controller may hold that the page never writes: levels
// and a dead zone outside the widgets' ranges, bipolar input, brake 60, an
// acceleration off the slider's steps, reserved bits set.
SET_PWM_IN_PARAMS unusualPwmWord()
{
    // Bipolar input, speed control, digital only, scale 55, and levels 70 and 230 (700 and 2300 in
    // page units).
    SET_PWM_IN_PARAMS p = pwmWord(70, 150, 230, 3, 1, 1, 1, 0, 100, 55);
    // Reserved fields are non-zero, so a write built from widgets alone would show as changed
    // bits.
    p.reserved1 = 5;
    p.reserved2 = 0x101;
    return p;
}

SET_MOTION_PARAMS unusualMotionWord()
{
    // Acceleration 12 shows as 1200, which no slider position gives (positions step by 500 from
    // 1000), and brake 60 matches no slider position.
    SET_MOTION_PARAMS m = motionWord(12, 60, 1, 0, 1, 0, 7, 3000, 1500);
    m.reserved = 0x11;
    return m;
}

// Held by the virtual controller from power-up, as its command line sets them.
VirtualControllerConfig unusualConfig()
{
    VirtualControllerConfig cfg;
    // Stored as raw bits from power-up, so the controller holds them before the tool connects,
    // unlike edgeWords, which is set through the model after start.
    cfg.hasStoredPwmWord = true;
    cfg.storedPwmWord = ToolRig::bits(unusualPwmWord());
    cfg.hasStoredMotionWord = true;
    cfg.storedMotionWord = ToolRig::bits(unusualMotionWord());
    return cfg;
}

} // namespace

void TestUiEsc::singleEditChangesOnlyThatField_data()
{
    // Columns: the widget's object name, the value to set (cast per widget type; 0 or 1 for check
    // boxes), whether the widget belongs to the motion word, the bits its edit may change, and
    // which stored words to start from.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("motion");
    QTest::addColumn<quint64>("mask");
    QTest::addColumn<bool>("unusual");
    for (bool unusual : {false, true}) {
        const QByteArray tag = unusual ? "unusual words: " : "edge words: ";
        // The prefix keeps row names unique across both passes.
        auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow((tag + name).constData());
        };
        // 1000 in the page is 20 in the word, inside the 6-bit field at bit 21.
        row("time to leave") << "spinBoxTimeToLeave" << 1000.0 << true << (0x3Full << 21)
                             << unusual;
        // Unusual: 1200 rpm/s sits at position 0, between its steps.
        row("acceleration") << "horizontalSliderAcceleration" << double(unusual) << true << 0xFFull
                            << unusual;
        // Position 2 is brake 90 in fillsMotion's mapping, a change for both 70 and 60; the field
        // is bits 8 to 14.
        row("brake intensity") << "horizontalSliderBreak" << 2.0 << true << (0x7Full << 8)
                               << unusual;
        // 1.5 is 1536 in the Kp field, bits 32 to 47.
        row("Kp") << "doubleSpinBoxKp" << 1.5 << true << (0xFFFFull << 32) << unusual;
        // Both word sets use speed control, so this box edits Kff: 1.0 is 1024 in bits 48 to 63.
        row("Kff") << "doubleSpinBoxKi_Kff" << 1.0 << true << (0xFFFFull << 48) << unusual;
        // Flips the stored direction: edge words hold 1, unusual ones 0.
        row("reverse") << "checkBoxReverseDir" << double(unusual) << true << (1ull << 16)
                       << unusual;
        // 12 differs from both stored dead zones, 20 and 3.
        row("dead zone") << "spinBoxPwmDeadZone" << 12.0 << false << (0x1Full << 24) << unusual;
        // 5000 in the page is 500 in the word, bits 36 to 47.
        row("max speed") << "spinBoxSpeedNorm" << 5000.0 << false << (0xFFFull << 36) << unusual;
        // Edge words have both sources on, the unusual ones digital only.
        row("analog control") << "checkBoxAnalogControl" << double(unusual) << false << (1ull << 35)
                              << unusual;
    }
}

void TestUiEsc::singleEditChangesOnlyThatField()
{
    QFETCH(QString, widget);
    QFETCH(double, value);
    QFETCH(bool, motion);
    QFETCH(quint64, mask);
    QFETCH(bool, unusual);

    // Unusual words come from the config at power-up, edge words from the setup callback.
    ToolRig rig(unusual ? unusualConfig() : VirtualControllerConfig{});
    QVERIFY(rig.start(unusual ? std::function<void(VirtualController &)>() : edgeWords));
    // Any write-back after the first read must finish before the snapshot, or it would be counted
    // as part of the edit.
    QVERIFY(rig.waitSettled());
    const uint64_t pwmBefore = rig.pwmBits();
    const uint64_t motionBefore = rig.motionBits();
    // The fill and its write-back (release builds) changed nothing.
    SET_PWM_IN_PARAMS p = unusualPwmWord();
    SET_MOTION_PARAMS m = unusualMotionWord();
    if (!unusual) {
        // A standalone model given the same setter calls yields the words exactly as the model
        // stores them.
        VirtualController reference;
        edgeWords(reference);
        p = reference.pwmInParams();
        m = reference.motionParams();
    }
    QCOMPARE(pwmBefore, ToolRig::bits(p));
    QCOMPARE(motionBefore, ToolRig::bits(m));

    QWidget *target = rig.page()->findChild<QWidget *>(widget);
    QVERIFY(target);
    // Dispatches on widget type; a name matching none of the four leaves the page unchanged, and
    // the changed != 0 check then fails.
    if (auto *spin = qobject_cast<QSpinBox *>(target))
        spin->setValue(int(value));
    else if (auto *dspin = qobject_cast<QDoubleSpinBox *>(target))
        dspin->setValue(value);
    else if (auto *slider = qobject_cast<QSlider *>(target))
        slider->setValue(int(value));
    else if (auto *box = qobject_cast<QCheckBox *>(target))
        box->setChecked(value != 0.0);
    // The edit clears its group's mark at once, before any write.
    QVERIFY(!rig.mark(motion ? "checkBoxSendMotion" : "checkBoxSendPwmInput"));
    QVERIFY(rig.waitSettled());

    // XOR leaves exactly the bits the write changed.
    const uint64_t changed = motion ? rig.motionBits() ^ motionBefore : rig.pwmBits() ^ pwmBefore;
    QVERIFY(changed != 0);
    // Every bit outside the edited field, reserved ones included, must keep its stored value.
    QCOMPARE(changed & ~mask, 0ull);
    // The other group's word is untouched.
    QCOMPARE(motion ? rig.pwmBits() : rig.motionBits(), motion ? pwmBefore : motionBefore);
}

void TestUiEsc::unusualWordsKeptThroughShowExportBackup()
{
    ToolRig rig(unusualConfig());
    QVERIFY(rig.start());
    QVERIFY(rig.waitSettled());
    // Shown as far as the widgets can, and never written back on their own.
    QCOMPARE(rig.w<QComboBox>("comboBoxPwmType")->currentIndex(), 1);
    QCOMPARE(rig.w<QComboBox>("comboBoxControlType")->currentIndex(), 1);
    QVERIFY(rig.w<QCheckBox>("checkBoxDigitalControl")->isChecked());
    QVERIFY(!rig.w<QCheckBox>("checkBoxAnalogControl")->isChecked());
    // Speed norm 100 x 10; the acceleration below is 12 x 100.
    QCOMPARE(rig.w<QSpinBox>("spinBoxSpeedNorm")->value(), 1000);
    QCOMPARE(rig.w<QSpinBox>("spinBoxAcceleration")->value(), 1200);
    QVERIFY(rig.w<QWidget>("groupBoxPwmInput")->isEnabled());
    QVERIFY(rig.w<QWidget>("groupBoxMotion")->isEnabled());
    // Long enough for a write-back countdown to expire; neither write id may have arrived.
    QTest::qWait(1500);
    QCOMPARE(rig.frames(0x47) + rig.frames(0x45), 0);
    QCOMPARE(rig.pwmBits(), ToolRig::bits(unusualPwmWord()));
    QCOMPARE(rig.motionBits(), ToolRig::bits(unusualMotionWord()));

    // The export keeps its format and writes what the controller holds.
    const QString exported = rig.home.filePath(QStringLiteral("unusual.xml"));
    // Time to leave 7 is exported as 350 (x50), and no raw word element is added to the file's
    // format.
    QVERIFY(rig.window->exportParamsToFile(exported));
    QFile file(exported);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    for (const char *element :
         {"<dead_zone>3</dead_zone>", "<pwm_type>1</pwm_type>", "<control_type>1</control_type>",
          "<speed_norm>1000</speed_norm>", "<ttl>350</ttl>"})
        QVERIFY2(text.contains(element), element);
    QVERIFY(!text.contains("<word>"));

    // A backup holds both complete words and brings every field back.
    SettingsBackup *backup = rig.window->appBase()->getSettingsBackup();
    // The backup is written while the controller still holds the unusual words.
    QCOMPARE(backup->write(), SettingsBackup::Result::Written);
    // The controller is changed in fields the widgets show and in ones they cannot, so only the
    // backup's complete words can bring every bit back.
    SET_PWM_IN_PARAMS pwmChanged = unusualPwmWord();
    pwmChanged.controlType = 0;
    pwmChanged.analogControl = 1;
    pwmChanged.speedNorm = 300;
    pwmChanged.scale = 100;
    SET_MOTION_PARAMS motionChanged = unusualMotionWord();
    motionChanged.reverseDir = 1;
    motionChanged.brakeEnable = 0;
    motionChanged.timeToLeave = 20;
    motionChanged.Kp = 100;
    motionChanged.Ki = 200;
    rig.pty.withModel([&](VirtualController &m) {
        m.setPwmInParams(pwmChanged);
        m.setMotionParams(motionChanged);
    });
    QSignalSpy finished(backup, &SettingsBackup::restoreFinished);
    // Reporting a successful update is what makes a restore available, checked before restoring.
    backup->updateSucceeded();
    QVERIFY(backup->restoreOffered());
    backup->restore();
    // The restore completes later and reports through restoreFinished; 30 s covers both writes and
    // their confirmation.
    QVERIFY(finished.wait(30000));
    QCOMPARE(rig.pwmBits(), ToolRig::bits(unusualPwmWord()));
    QCOMPARE(rig.motionBits(), ToolRig::bits(unusualMotionWord()));
    // Argument 0 is a success flag and argument 1 the message; a message mentioning settings is
    // accepted only when the flag is set.
    const QString restoreText = finished.at(0).at(1).toString();
    QVERIFY2(!restoreText.contains(QStringLiteral("settings")) || finished.at(0).at(0).toBool(),
             qPrintable(restoreText));
}

void TestUiEsc::rejectedReadWritesNothing_data()
{
    // The read id the controller refuses, and the write id of the same group.
    QTest::addColumn<int>("readId");
    QTest::addColumn<int>("writeId");
    QTest::newRow("pwm in read refused") << 0x46 << 0x47;
    QTest::newRow("motion read refused") << 0x44 << 0x45;
}

void TestUiEsc::rejectedReadWritesNothing()
{
    QFETCH(int, readId);
    QFETCH(int, writeId);
    VirtualControllerConfig cfg;
    // The virtual controller rejects every frame with this id.
    cfg.refuseCommand = readId;
    ToolRig rig(cfg);
    QVERIFY(rig.start());
    const char *refusedMark = readId == 0x46 ? "checkBoxSendPwmInput" : "checkBoxSendMotion";
    const char *otherMark = readId == 0x46 ? "checkBoxSendMotion" : "checkBoxSendPwmInput";
    // Asked again a few times, then given up; the other items are read.
    QTRY_VERIFY_WITH_TIMEOUT(rig.frames(uint8_t(readId)) >= 3 && rig.frames(0x48) >= 1, 20000);
    // Waits until the other group is confirmed and the helper is idle.
    QTRY_VERIFY_WITH_TIMEOUT(rig.mark(otherMark) && !rig.running(), 30000);
    // Long enough for any write-back's countdown to run out twice.
    QTest::qWait(2000);
    QVERIFY(!rig.running());
    // No write ever goes out for the group that was never read.
    QCOMPARE(rig.frames(uint8_t(writeId)), 0);
    QVERIFY(!rig.mark(refusedMark));

    // The unread group is unknown: not editable, said so, and neither exported,
    // imported nor backed up as if read.
    const char *refusedGroup = readId == 0x46 ? "groupBoxPwmInput" : "groupBoxMotion";
    const char *otherGroup = readId == 0x46 ? "groupBoxMotion" : "groupBoxPwmInput";
    QVERIFY(!rig.w<QWidget>(refusedGroup)->isEnabled());
    QVERIFY(rig.w<QWidget>(otherGroup)->isEnabled());
    auto *state = rig.w<QLabel>("labelSettingsReadState");
    QVERIFY(!state->isHidden());
    QVERIFY(state->text().contains(readId == 0x46 ? "PWM-input" : "motion"));
    const QString exported = rig.home.filePath(QStringLiteral("unread.xml"));
    QVERIFY(!rig.window->exportParamsToFile(exported));
    QVERIFY(!QFile::exists(exported));
    // A minimal file touching only the motion group. Import is refused in both rows, including the
    // one where the motion group was read.
    QFile settings(rig.home.filePath(QStringLiteral("reverse.xml")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("<settings><motion><reverse>1</reverse></motion></settings>");
    settings.close();
    QVERIFY(!rig.window->importParamsFromFile(settings.fileName()));
    SettingsBackup *backup = rig.window->appBase()->getSettingsBackup();
    // No backup is made and no path is recorded.
    QCOMPARE(backup->write(), SettingsBackup::Result::Failed);
    QVERIFY(backup->backupPath().isEmpty());
    // Another countdown's time passes, and still no write.
    QTest::qWait(1200);
    QCOMPARE(rig.frames(uint8_t(writeId)), 0);
}

// The 'E' / 'G' of a poll answer is lost: the word is read back and, being
// what was sent, counts as stored; the page does not stay locked.
void TestUiEsc::lostStoreLetterEndsConfirmed()
{
    VirtualControllerConfig cfg;
    // The controller drops the store letter from its poll answers.
    cfg.loseStoreLetters = true;
    ToolRig rig(cfg);
    QVERIFY(rig.start());
    QVERIFY(rig.waitSettled());
    // Motion reads so far, to detect the read-back after the edit.
    const int reads = rig.frames(0x44);
    // 2000 in the page is 40 in the word (÷50).
    rig.w<QSpinBox>("spinBoxTimeToLeave")->setValue(2000);
    QVERIFY(rig.waitSettled());
    // Exactly one write, then more reads that confirm it without the letter.
    QCOMPARE(rig.frames(0x45), 1);
    QVERIFY(rig.frames(0x44) > reads);
    SET_MOTION_PARAMS stored{};
    rig.pty.withModel([&](VirtualController &m) { stored = m.motionParams(); });
    QCOMPARE(int(stored.timeToLeave), 40);
    QVERIFY(!rig.window->appBase()->processLocked());
}

void TestUiEsc::unplugWithPendingEditWritesNothing()
{
    ToolRig rig;
    QVERIFY(rig.start());
    QVERIFY(rig.waitSettled());
    VirtualControllerConfig cfg;
    // A second controller with a different serial number, started but not yet listed.
    cfg.serial = 987654;
    VirtualControllerPty next(cfg);
    next.setPacing(false);
    QString error;
    QVERIFY2(next.start(&error), qPrintable(error));
    SET_MOTION_PARAMS before{};
    // Its motion word before the tool sees it, to prove later that nothing was written.
    next.withModel([&](VirtualController &m) { before = m.motionParams(); });

    // Starts the motion write's countdown.
    rig.w<QSpinBox>("spinBoxTimeToLeave")->setValue(2500);
    // Unplugged while the edit waits for its countdown; another controller's
    // adapter is the one port left.
    const QString oldPort = rig.pty.portPath();
    rig.pty.stop();
    // The old path leaves the list so the tool cannot find it again.
    PortLister::removeExtraPort(oldPort);
    ComHelper *com = rig.window->appBase()->getComHelper();
    QTRY_VERIFY_WITH_TIMEOUT(!com->isConnected(), 20000);
    // The new port is listed only after the old connection is gone.
    PortLister::addExtraPort(next.portPath(), next.usbSerialNumber());
    // The model keeps its state over a closed port: the new controller's
    // settings being read tells that it was found.
    QTRY_VERIFY_WITH_TIMEOUT(
        next.isStarted() &&
            [&] {
                int reads = 0;
                next.withModel([&](VirtualController &m) { reads = m.framesHandled(0x44); });
                return reads > 0;
            }(),
        30000);
    // The new controller's words fill the page, replacing the pending edit.
    QVERIFY(rig.waitSettled());
    QTest::qWait(2000); // longer than a countdown
    QVERIFY(rig.waitSettled());
    int writes = -1;
    SET_MOTION_PARAMS after{};
    next.withModel([&](VirtualController &m) {
        writes = m.framesHandled(0x45);
        after = m.motionParams();
    });
    // No motion write reached the new controller, and its word is unchanged bit for bit.
    QCOMPARE(writes, 0);
    QCOMPARE(ToolRig::bits(after), ToolRig::bits(before));
    // The widget shows the new controller's value x 50, not the abandoned 2500.
    QCOMPARE(rig.w<QSpinBox>("spinBoxTimeToLeave")->value(), int(before.timeToLeave) * 50);
    // The window closes while next still runs: next is declared after rig, so without this reset
    // next would be destroyed first.
    rig.window.reset();
}

// QTEST_MAIN supplies main, creating the application object the widgets need and running every
// private slot; the moc include follows because the Q_OBJECT class lives in this file.
QTEST_MAIN(TestUiEsc)
#include "tst_ui_esc.moc"
