// The ESC settings page on its own: words filled in, edits sent and marked,
// read-outs and defaults, the gain boxes and the characteristic.

#include "EscSettingsPage.h"
#include "ui/EscWords.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTextBrowser>
#include <QtTest>

#include <cmath>

#include <qwt_plot.h>
#include <qwt_scale_div.h>

// Qt Test cases drive an EscSettingsPage through its fill slots and its child widgets, which they
// find by object name, and watch its two request signals with QSignalSpy. init builds a fresh page
// and fills both words with values equal to the page defaults, and cleanup deletes it, so each
// case starts from the same state with nothing sent. The cases check that a fill turns stored
// units into shown units, that an edit turns them back and emits one request while clearing the
// matching send mark, and that only a forced fill emits. Other cases cover the static error
// read-out, the motor-hours text, the reset to defaults, the exact return of stored controller
// gains and the plot's y-axis range.
class TestUiEscPage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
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
    void storedGainsGoBackExactly_data();
    void storedGainsGoBackExactly();
    void marksAndCharacteristicFollow();

private:
    // Looks up a child widget by object name and type. A wrong name or type returns null, and the
    // calling line then dereferences it.
    template <typename T> T *w(const char *name) { return m_page->findChild<T *>(name); }
    EscSettingsPage *m_page = nullptr;
};

void TestUiEscPage::init()
{
    // A new page for each case keeps widget state and spy connections from one case out of the
    // next.
    m_page = new EscSettingsPage;
    // Words as a controller sends them, equal to the page's defaults: an
    // unread page sends nothing.
    m_page->on_fillPwmInParams(pwmWord(100, 150, 200, 5, 0, 1, 0, 1, 100, 0), false);
    // Acceleration 10 and time 3 appear as 1000 and 150, the same values that on_emptyParams
    // restores later.
    m_page->on_fillMotionParams(motionWord(10, 50, 0, 0, 0, 0, 3, 0, 0), false);
}

void TestUiEscPage::cleanup()
{
    delete m_page;
    m_page = nullptr;
}

void TestUiEscPage::fillsPwmInput_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("centerEnabled");
    QTest::addColumn<bool>("normEnabled");
    QTest::addColumn<double>("shownScale");
    // In the first row both the center box and the speed-norm box are disabled, and in the second
    // both are enabled. Stored scale 85 shows as 0.85.
    QTest::newRow("unipolar, voltage") << 0 << 0 << 85 << false << false << 0.85;
    QTest::newRow("bipolar, speed") << 1 << 1 << 100 << true << true << 1.0;
}

void TestUiEscPage::fillsPwmInput()
{
    QFETCH(int, type);
    QFETCH(int, control);
    QFETCH(int, scale);
    QFETCH(bool, centerEnabled);
    QFETCH(bool, normEnabled);
    QFETCH(double, shownScale);
    QSignalSpy sent(m_page, &EscSettingsPage::setPwmInParamsRequested);
    // Stored fields are tenths of the shown values: 95 shows as 950, 152 as 1520 and 812 as 8120,
    // while dead zone 12 shows unchanged. The false flag means the fill alone must not emit.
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
    QVERIFY(w<QCheckBox>("checkBoxSendPwmInput")->isChecked());
    QCOMPARE(sent.count(), 0);

    // What an edit sends back is the same word: the conversions are inverse.
    w<QSpinBox>("spinBoxPwmHigh")->setValue(2060);
    QCOMPARE(sent.count(), 1);
    // Arguments follow the word's field order. Type and control go out as bools, and scale goes
    // out as the shown fraction.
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
    // Sending clears the send mark that the fill set.
    QVERIFY(!w<QCheckBox>("checkBoxSendPwmInput")->isChecked());
}

void TestUiEscPage::fillsMotion_data()
{
    QTest::addColumn<int>("accel");
    QTest::addColumn<int>("brake");
    QTest::addColumn<int>("hw");
    QTest::addColumn<int>("sliderAccel");
    QTest::addColumn<int>("sliderBrake");
    // Acceleration maps to slider steps of 500 starting at 1000: 10 (1000) is step 0, 35 (3500) is
    // step 5 and 100 (10000) is step 18. Brake 50, 70 and 90 give positions 0, 1 and 2.
    QTest::newRow("slowest, 50 %") << 10 << 50 << 0 << 0 << 0;
    QTest::newRow("fastest, 90 %, hardware address") << 100 << 90 << 1 << 18 << 2;
    QTest::newRow("70 %") << 35 << 70 << 0 << 5 << 1;
    // Brake 60 matches no position, so the slider keeps position 1 from the setup fill.
    // Acceleration 20 (2000) is step 2.
    QTest::newRow("brake 60 leaves the slider") << 20 << 60 << 0 << 2 << 1;
}

void TestUiEscPage::fillsMotion()
{
    QFETCH(int, accel);
    QFETCH(int, brake);
    QFETCH(int, hw);
    QFETCH(int, sliderAccel);
    QFETCH(int, sliderBrake);
    // Start from brake position 1, so "unchanged" is visible.
    m_page->on_fillMotionParams(motionWord(10, 70, 0, 0, 0, 0, 3, 0, 0), false);
    QSignalSpy sent(m_page, &EscSettingsPage::setMotionParamsRequested);
    // After accel and brake come the brake flag, reverse, device index 5, the hardware flag, time
    // 20 shown as 1000 (x50), Kp 2048 shown as 2.0 (divided by 1024), and Ki/Kff 1536.
    m_page->on_fillMotionParams(motionWord(accel, brake, 1, 1, 5, hw, 20, 2048, 1536), false);
    QCOMPARE(w<QSlider>("horizontalSliderAcceleration")->value(), sliderAccel);
    QCOMPARE(w<QSpinBox>("spinBoxAcceleration")->value(), accel * 100);
    QCOMPARE(w<QSlider>("horizontalSliderBreak")->value(), sliderBrake);
    QVERIFY(w<QCheckBox>("checkBoxBreak")->isChecked());
    QVERIFY(w<QCheckBox>("checkBoxReverseDir")->isChecked());
    QCOMPARE(w<QSpinBox>("spinBoxIndexDevice")->value(), 5);
    // An address set by hardware makes the index box read-only.
    QCOMPARE(w<QSpinBox>("spinBoxIndexDevice")->isReadOnly(), hw != 0);
    QCOMPARE(w<QSpinBox>("spinBoxTimeToLeave")->value(), 1000);
    QCOMPARE(w<QDoubleSpinBox>("doubleSpinBoxKp")->value(), 2.0);
    QVERIFY(w<QCheckBox>("checkBoxSendMotion")->isChecked());
    QCOMPARE(sent.count(), 0);

    // Moving the slider shows the rate and sends the slider position.
    const int target = sliderAccel == 18 ? 0 : 18;
    w<QSlider>("horizontalSliderAcceleration")->setValue(target);
    // Step 18 shows 18*500+1000 = 10000, and step 0 shows 1000.
    QCOMPARE(w<QSpinBox>("spinBoxAcceleration")->value(), target * 500 + 1000);
    QCOMPARE(sent.count(), 1);
    // The word carries the slider step, not the shown rate. The time goes back as the shown 1000.
    QCOMPARE(sent.first().at(0).toInt(), target);
    QCOMPARE(sent.first().at(4).toInt(), 5);
    QCOMPARE(sent.first().at(5).toBool(), hw != 0);
    QCOMPARE(sent.first().at(6).toInt(), 1000);
    QVERIFY(!w<QCheckBox>("checkBoxSendMotion")->isChecked());
}

void TestUiEscPage::fillSendsNothingForcedFillSendsOnce()
{
    QSignalSpy pwm(m_page, &EscSettingsPage::setPwmInParamsRequested);
    QSignalSpy motion(m_page, &EscSettingsPage::setMotionParamsRequested);
    const auto p = pwmWord(100, 150, 200, 15, 0, 1, 0, 1, 500, 100);
    const auto m = motionWord(20, 50, 0, 0, 1, 0, 3, 100, 200);
    m_page->on_fillPwmInParams(p, false);
    m_page->on_fillMotionParams(m, false);
    QCOMPARE(pwm.count(), 0);
    QCOMPARE(motion.count(), 0);
    // With force set, the same unchanged words are sent, once for each word.
    m_page->on_fillPwmInParams(p, true);
    m_page->on_fillMotionParams(m, true);
    QCOMPARE(pwm.count(), 1);
    QCOMPARE(motion.count(), 1);
}

void TestUiEscPage::editSendsAndClearsMark()
{
    // Sets both send marks directly, without any edit.
    m_page->on_updateCheckBox(Qt::Checked, Qt::Checked);
    QVERIFY(w<QCheckBox>("checkBoxSendMotion")->isChecked());
    // Partially checked motion mark leaves the motion indicator alone.
    m_page->on_updateCheckBox(Qt::Unchecked, Qt::PartiallyChecked);
    QVERIFY(!w<QCheckBox>("checkBoxSendPwmInput")->isChecked());
    QVERIFY(w<QCheckBox>("checkBoxSendMotion")->isChecked());
    QSignalSpy motion(m_page, &EscSettingsPage::setMotionParamsRequested);
    // Any edit to a motion field sends the motion word and clears its mark.
    w<QCheckBox>("checkBoxReverseDir")->setChecked(true);
    QCOMPARE(motion.count(), 1);
    QVERIFY(!w<QCheckBox>("checkBoxSendMotion")->isChecked());
}

void TestUiEscPage::controlBoxesNeverBothOff()
{
    auto *digital = w<QCheckBox>("checkBoxDigitalControl");
    auto *analog = w<QCheckBox>("checkBoxAnalogControl");
    // Digital is already checked from init. Checking analog and then unchecking it must force
    // digital back on, and the next lines check the same rule the other way round.
    digital->setChecked(false);
    analog->setChecked(true);
    analog->setChecked(false);
    QVERIFY(digital->isChecked());
    digital->setChecked(false);
    QVERIFY(analog->isChecked());
}

void TestUiEscPage::controlTypeSwitchesGainBox()
{
    auto *combo = w<QComboBox>("comboBoxControlType");
    auto *box = w<QDoubleSpinBox>("doubleSpinBoxKi_Kff");
    auto *label = w<QLabel>("labelCtrl_Ki_Kff");
    QSignalSpy motion(m_page, &EscSettingsPage::setMotionParamsRequested);
    // init filled control 1, so index 0 is a real change and fires the switch.
    combo->setCurrentIndex(0);
    QCOMPARE(label->text(), QStringLiteral("Controller Ki"));
    QCOMPARE(box->value(), 0.0);
    QVERIFY(!w<QSpinBox>("spinBoxSpeedNorm")->isEnabled());
    QVERIFY(w<QDoubleSpinBox>("doubleSpinBoxScale")->isEnabled());
    // The box shows the new default, so the motion word is sent with it.
    QCOMPARE(motion.count(), 1);
    // Argument 8 is the Ki/Kff gain, reset here to the Ki default of 0.
    QCOMPARE(motion.last().at(8).toDouble(), 0.0);
    combo->setCurrentIndex(1);
    QCOMPARE(label->text(), QStringLiteral("Controller Kff"));
    // Switching to speed control resets the box to the Kff default 1.25 and sends it.
    QCOMPARE(box->value(), 1.25);
    QCOMPARE(motion.count(), 2);
    QCOMPARE(motion.last().at(8).toDouble(), 1.25);
    // Either way the box holds every gain the controller may store.
    for (auto *gain : {box, w<QDoubleSpinBox>("doubleSpinBoxKp")}) {
        QCOMPARE(gain->minimum(), 0.0);
        // 63.999 is the largest four-decimal value the boxes accept. The largest 16-bit field,
        // 65535/1024 = 63.99902, rounds down to it.
        QCOMPARE(gain->maximum(), 63.999);
        QCOMPARE(gain->decimals(), 4);
    }
    QVERIFY(w<QSpinBox>("spinBoxSpeedNorm")->isEnabled());
    QVERIFY(!w<QDoubleSpinBox>("doubleSpinBoxScale")->isEnabled());
}

void TestUiEscPage::readOuts_data()
{
    // Each named set bit adds a line under a heading that shows the mask in lower-case hex. Errors
    // come before warnings, and a zero mask adds no section, so two zeros give an empty string.
    QTest::addColumn<uint>("errors");
    QTest::addColumn<uint>("warnings");
    QTest::addColumn<QString>("html");
    QTest::newRow("none") << 0u << 0u << QString();
    QTest::newRow("errors") << 0x0405u << 0u
                            << "<b><u>Errors</b> <i>(0x405)</i></u><br>Hw<br>Undervoltage<br>Phase A";
    // 0xC has two bits set, but only one name appears.
    QTest::newRow("warnings, unnamed bit ignored")
        << 0u << 0x0Cu << "<b><u>Warns</b> <i>(0xc)</i></u><br>Motor stop";
    QTest::newRow("both") << 0x8000u << 0x1u
                          << "<b><u>Errors</b> <i>(0x8000)</i></u><br>DRV setup<br>"
                             "<b><u>Warns</b> <i>(0x1)</i></u><br>Overtemp ESC";
}

void TestUiEscPage::readOuts()
{
    QFETCH(uint, errors);
    QFETCH(uint, warnings);
    QFETCH(QString, html);
    // errorsHtml is static, so this case needs none of the page's filled state.
    QCOMPARE(EscSettingsPage::errorsHtml(errors, warnings), html);
}

void TestUiEscPage::motorHours_data()
{
    QTest::addColumn<uint>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0u << "00:00:00";
    // 90061 = 25*3600 + 61, which gives 25:01:01. Hours do not wrap at 24.
    QTest::newRow("90061") << 90061u << "25:01:01";
    // The hours field grows to as many digits as it needs.
    QTest::newRow("many hours") << 3600u * 1234u + 59u << "1234:00:59";
}

void TestUiEscPage::motorHours()
{
    QFETCH(uint, seconds);
    QFETCH(QString, text);
    m_page->on_fillMotorHours(seconds);
    QCOMPARE(w<QLineEdit>("lineEditMotorHours")->text(), text);
}

void TestUiEscPage::emptyParamsDefaults()
{
    QSignalSpy pwm(m_page, &EscSettingsPage::setPwmInParamsRequested);
    QSignalSpy motion(m_page, &EscSettingsPage::setMotionParamsRequested);
    // Fills non-default values so that the reset below has something to undo.
    m_page->on_fillMotionParams(motionWord(50, 90, 1, 1, 4, 1, 9, 500, 500), false);
    RUN_DATA data{};
    data.peakCurrent = 256 * 12 + 128; // 12.5 A
    // Average current is in tenths, so 73 shows as 7.3A. Peak current uses a whole-amp high byte
    // and a 1/256 low byte, so 128 adds 0.5.
    data.avgCurrent = 73;
    data.maxTempEsc = 50 + 61;
    // Temperatures carry an offset of 50, so 45 shows as -5°C.
    data.maxTempMotor = 50 - 5;
    m_page->on_fillData(data);
    QVERIFY(w<QTextBrowser>("textBrowserLastData")->toPlainText().contains("7.3A"));
    QVERIFY(w<QTextBrowser>("textBrowserLastData")->toPlainText().contains("12.5A"));
    QVERIFY(w<QTextBrowser>("textBrowserLastData")->toPlainText().contains("-5\u00b0C"));
    RESISTANCE res{0.1f, 0.2f, 0.3f, 0.123456f};
    m_page->on_fillResistances(res);
    QVERIFY(w<QTextBrowser>("textBrowserRes")->toPlainText().contains("0.123456"));

    // The reset restores defaults and clears both read-outs without emitting, even though many
    // widget values change.
    m_page->on_emptyParams();
    QCOMPARE(w<QSpinBox>("spinBoxPwmLow")->value(), 1000);
    QCOMPARE(w<QSpinBox>("spinBoxPwmCenter")->value(), 1500);
    QCOMPARE(w<QSpinBox>("spinBoxPwmHigh")->value(), 2000);
    // The default is speed control (index 1) with only analog control on.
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

void TestUiEscPage::storedGainsGoBackExactly_data()
{
    QTest::addColumn<int>("control");
    QTest::addColumn<int>("kp");
    QTest::addColumn<int>("ki");
    // Both gains are stored fields divided by 1024, and the four-decimal box cannot show them all
    // exactly. For example, 92/1024 = 0.08984375 shows as 0.0898, which times 1024 would truncate
    // to 91.
    QTest::newRow("speed, small Ki") << 1 << 4096 << 92;
    QTest::newRow("speed, Ki below 1") << 1 << 511 << 1023;
    // 65535/1024 = 63.99902 shows as 63.999, which would come back as 65534.
    QTest::newRow("voltage, largest") << 0 << 65535 << 65535;
    QTest::newRow("voltage, smallest") << 0 << 1 << 3;
    QTest::newRow("speed, Kff above 2") << 1 << 0 << 40000;
}

// The gains the window hands on become x 1024, truncated: a gain box still
// showing the stored value must hand back exactly that value.
void TestUiEscPage::storedGainsGoBackExactly()
{
    QFETCH(int, control);
    QFETCH(int, kp);
    QFETCH(int, ki);
    // Mirrors the receiving side: the gain passes through float, is multiplied by 1024 and is
    // truncated toward zero.
    const auto field = [](double gain) { return int(std::trunc(double(float(gain)) * 1024.0)); };
    m_page->on_fillPwmInParams(pwmWord(100, 150, 200, 15, 0, control, 0, 1, 500, 100), false);
    m_page->on_fillMotionParams(motionWord(20, 50, 0, 0, 1, 0, 3, kp, ki), false);
    QCOMPARE(w<QLabel>("labelCtrl_Ki_Kff")->text(),
             control ? QStringLiteral("Controller Kff") : QStringLiteral("Controller Ki"));
    // The box shows the field divided by 1024, rounded to four decimals and capped at 63.999.
    QCOMPARE(w<QDoubleSpinBox>("doubleSpinBoxKi_Kff")->value(),
             qMin(63.999, std::round(ki / 1024.0 * 10000.0) / 10000.0));
    QSignalSpy sent(m_page, &EscSettingsPage::setMotionParamsRequested);
    // An edit to an unrelated motion field sends both gains, and they must be the stored fields,
    // not the rounded box values.
    w<QSpinBox>("spinBoxTimeToLeave")->setValue(200);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(field(sent.last().at(7).toDouble()), kp);
    QCOMPARE(field(sent.last().at(8).toDouble()), ki);

    // An edited gain goes as entered, the other one still as stored.
    w<QDoubleSpinBox>("doubleSpinBoxKp")->setValue(1.5);
    // 1.5 * 1024 = 1536 exactly, while Ki/Kff still goes out as its stored field.
    QCOMPARE(field(sent.last().at(7).toDouble()), 1536);
    QCOMPARE(field(sent.last().at(8).toDouble()), ki);
    // The gains set by the tuning count as stored, too.
    m_page->on_fillController(kp, ki);
    w<QSpinBox>("spinBoxTimeToLeave")->setValue(250);
    QCOMPARE(field(sent.last().at(7).toDouble()), kp);
    QCOMPARE(field(sent.last().at(8).toDouble()), ki);
}

void TestUiEscPage::marksAndCharacteristicFollow()
{
    // Starts with both marks set.
    m_page->on_updateCheckBox(Qt::Checked, Qt::Checked);
    // A motion confirmation leaves the PWM-input mark as it is, and back.
    m_page->on_updateCheckBox(Qt::PartiallyChecked, Qt::Unchecked);
    // The PWM mark is kept by PartiallyChecked, and the motion mark is cleared by Unchecked.
    QCOMPARE(w<QCheckBox>("checkBoxSendPwmInput")->checkState(), Qt::Checked);
    QCOMPARE(w<QCheckBox>("checkBoxSendMotion")->checkState(), Qt::Unchecked);
    // In the mirror case, the already cleared motion mark stays off and the PWM mark is cleared.
    m_page->on_updateCheckBox(Qt::Unchecked, Qt::PartiallyChecked);
    QCOMPARE(w<QCheckBox>("checkBoxSendPwmInput")->checkState(), Qt::Unchecked);
    QCOMPARE(w<QCheckBox>("checkBoxSendMotion")->checkState(), Qt::Unchecked);

    // Max Speed is the output range of a speed characteristic.
    m_page->on_fillPwmInParams(pwmWord(100, 150, 200, 15, 0, 1, 0, 1, 500, 100), false);
    // Speed norm 500 shows as 5000, which becomes the upper bound of the left axis.
    auto *plot = w<QwtPlot>("qwtPlot");
    QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), 5000.0);
    w<QSpinBox>("spinBoxSpeedNorm")->setValue(7000);
    // Editing the speed-norm box redraws the characteristic with the new bound.
    QCOMPARE(plot->axisScaleDiv(QwtPlot::yLeft).upperBound(), 7000.0);
}

// Runs each test slot between init and cleanup inside a QApplication, which the widgets need.
QTEST_MAIN(TestUiEscPage)
#include "tst_ui_esc_page.moc"
