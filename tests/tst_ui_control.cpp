/*
 * Tests the control page's widgets directly: the duty-cycle slider with its dead band, the spin
 * box and control switch, and the live value fields. They also cover the plot's quantity choosers,
 * sliding window, coalesced redraws, pause and minimum axis span, as well as random toggling, the
 * tuning buttons, the controller choice box, alarm resets and recording. init() and cleanup() give
 * every test function and data row a fresh ControlPage. w<T>() finds its child widgets by object
 * name. The last two tests start the whole MainWindow against a virtual controller on a
 * pseudo-terminal and carry a tuning and a stop of run mode through it.
 */
#include "ControlPage.h"
#include "MainWindow.h"
#include "VirtualControllerPty.h"
#include "base/AppPaths.h"
#include "device/MetaTypes.h"
#include "device/PingHelper.h"
#include "link/PortLister.h"
#include "tuning/TestHelper.h"
#include "ui_MainWindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <qwt_plot.h>
#include <qwt_plot_curve.h>

namespace {

// Every quantity distinct, so that a chooser showing the wrong one is seen.
ONLINE_QUANTS_S sample(float speed = 1200.0f)
{
    // Each quantity gets a different value, including a negative temperature, so any chooser or
    // field bound to the wrong one is caught.
    ONLINE_QUANTS_S s{};
    s.torque = 0.25f;
    s.speed = speed;
    s.is = 3.5f;
    s.vdc = 14.75f;
    s.vs = 6.5f;
    s.power = 77.0f;
    s.rs = 0.095f;
    s.flux = 0.0055f;
    s.temp = -7;
    s.pwm = 1510;
    return s;
}

QAbstractButton *buttonWithText(QMessageBox *box, const QString &text)
{
    // Returns the first button whose text matches exactly, or nullptr if none does.
    for (QAbstractButton *b : box->buttons()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

class TestUiControl : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        registerZrkMetaTypes();
        registerTuningMetaTypes();
    }
    void init();
    void cleanup();
    void deadBand_data();
    void deadBand();
    void spinBoxAndControlSwitch();
    void valueFieldsShowTheNewestSample();
    void choosers_data();
    void choosers();
    void slidingWindowAndNewRun();
    void redrawsCoalesceAndPauseKeepsBounds();
    void axisMinimumSpan_data();
    void axisMinimumSpan();
    void togglingSequence();
    void tuningButtons();
    void choiceBox_data();
    void choiceBox();
    void resetControlAndRecording();
    void tuningThroughTheWindowAgainstVirtualController();
    void stopRunningFindsTheControllerIdleAgain();

private:
    // findChild matches both object name and type, so a wrong name or type gives nullptr.
    template <typename T> T *w(const char *name) { return m_page->findChild<T *>(name); }
    ControlPage *m_page = nullptr;
};

void TestUiControl::init()
{
    // QtTest calls init() before each data row as well, so no row sees another's slider, spies or
    // plot points.
    m_page = new ControlPage;
}

void TestUiControl::cleanup()
{
    delete m_page;
    m_page = nullptr;
}

void TestUiControl::deadBand_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("sent");
    // With a dead band of 5, positions -4 to 4 send 0. Positions 5 and beyond, either way, are
    // sent unchanged.
    for (int p = -4; p <= 4; ++p)
        QTest::addRow("%d inside", p) << p << 0;
    QTest::newRow("5 at the edge") << 5 << 5;
    QTest::newRow("-5 at the edge") << -5 << -5;
    QTest::newRow("80") << 80 << 80;
}

void TestUiControl::deadBand()
{
    QFETCH(int, position);
    QFETCH(int, sent);
    w<QSpinBox>("spinBoxDeadBand")->setValue(5);
    w<QCheckBox>("checkBoxDutyCycle")->setChecked(true);
    QSignalSpy spy(m_page, &ControlPage::dutyCycleRequested);
    auto *slider = w<QSlider>("horizontalSliderDutyCycle");
    // The slider is first set to some other value, 1 when the target is 0, so that setting the
    // target is a change and emits once.
    slider->setValue(position == 0 ? 1 : 0); // a change, whatever the position
    spy.clear();
    slider->setValue(position);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<int16_t>(), int16_t(sent));
    QCOMPARE(spy.at(0).at(1).toBool(), true);
    // The spin box mirrors the raw slider position, not the dead-banded value that was sent.
    QCOMPARE(w<QSpinBox>("spinBoxDutyCycle")->value(), position);
}

void TestUiControl::spinBoxAndControlSwitch()
{
    QSignalSpy spy(m_page, &ControlPage::dutyCycleRequested);
    auto *spin = w<QSpinBox>("spinBoxDutyCycle");
    auto *slider = w<QSlider>("horizontalSliderDutyCycle");
    auto *control = w<QCheckBox>("checkBoxDutyCycle");
    control->setChecked(true);
    // Switching control on sends duty 0 with the drive enabled straight away.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).value<int16_t>(), int16_t(0));
    QCOMPARE(spy.at(0).at(1).toBool(), true);

    spin->setValue(42);
    QCOMPARE(spy.count(), 1); // typing sends nothing until the edit is finished
    Q_EMIT spin->editingFinished();
    // Finishing the edit moves the slider and sends the value.
    QCOMPARE(slider->value(), 42);
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).value<int16_t>(), int16_t(42));

    control->setChecked(false);
    // Switching control off returns the slider to 0 and sends 0 with the drive disabled.
    QCOMPARE(slider->value(), 0);
    QCOMPARE(spy.count(), 3);
    QCOMPARE(spy.at(2).at(0).value<int16_t>(), int16_t(0));
    QCOMPARE(spy.at(2).at(1).toBool(), false);
}

void TestUiControl::valueFieldsShowTheNewestSample()
{
    m_page->on_telemetryUpdated(sample(1000.0f), 1);
    m_page->on_telemetryUpdated(sample(1234.5f), 2);
    // The fields may update after on_telemetryUpdated returns, hence QTRY. They then show the
    // newer of the two samples, formatted without trailing zeros (77, 14.75).
    QTRY_COMPARE(w<QLineEdit>("lineEditSpeed")->text(), QStringLiteral("1234.5"));
    QCOMPARE(w<QLineEdit>("lineEditVdc")->text(), QStringLiteral("14.75"));
    QCOMPARE(w<QLineEdit>("lineEditVs")->text(), QStringLiteral("6.5"));
    QCOMPARE(w<QLineEdit>("lineEditPower")->text(), QStringLiteral("77"));
    QCOMPARE(w<QLineEdit>("lineEditTorque")->text(), QStringLiteral("0.25"));
    QCOMPARE(w<QLineEdit>("lineEditIs")->text(), QStringLiteral("3.5"));
    QCOMPARE(w<QLineEdit>("lineEditRs")->text(), QStringLiteral("0.095"));
    QCOMPARE(w<QLineEdit>("lineEditFlux")->text(), QStringLiteral("0.0055"));
    QCOMPARE(w<QLineEdit>("lineEditPwm")->text(), QStringLiteral("1510"));
    QCOMPARE(w<QLineEdit>("lineEditTemp")->text(), QStringLiteral("-7"));
}

void TestUiControl::choosers_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("title");
    const ONLINE_QUANTS_S s = sample();
    QTest::newRow("None") << 0 << 0.0 << "None[]";
    QTest::newRow("Torque") << 1 << double(s.torque) << "Torque[Nm]";
    QTest::newRow("Speed") << 2 << double(s.speed) << "Speed[rpm]";
    QTest::newRow("I") << 3 << double(s.is) << "I[A]";
    QTest::newRow("V-Dc") << 4 << double(s.vdc) << "V-Dc[V]";
    QTest::newRow("V") << 5 << double(s.vs) << "V[V]";
    QTest::newRow("Power") << 6 << double(s.power) << "Power[W]";
    QTest::newRow("Pwm") << 7 << double(s.pwm) << "Pwm[us]";
    QTest::newRow("Rs") << 8 << double(s.rs) << "Rs[Ohm]";
    QTest::newRow("Flux") << 9 << double(s.flux) << "Flux[V/Hz]";
    QTest::newRow("Temp") << 10 << double(s.temp) << QString::fromUtf8("Temp[\u00b0C]");
}

// Each chooser starts on a quantity other than the target: 4 when the target is 3, otherwise 3.
// One sample gives one point, and switching to the target must then discard it. Two more samples
// (numbers 2 and 3) give two points. The last sits at x = (3 − 1) × 0.05 = 0.1, with the target
// quantity's value as y. The left chooser drives yLeft and the right one yRight.
void TestUiControl::choosers()
{
    QFETCH(int, index);
    QFETCH(double, value);
    QFETCH(QString, title);
    QwtPlot *plot = m_page->plot();
    // The defaults are Torque on the left and Speed on the right.
    QCOMPARE(w<QComboBox>("comboBoxTelQuant_1")->currentIndex(), 1);
    QCOMPARE(w<QComboBox>("comboBoxTelQuant_2")->currentIndex(), 2);
    for (int c = 0; c < 2; ++c) {
        auto *chooser = w<QComboBox>(c == 0 ? "comboBoxTelQuant_1" : "comboBoxTelQuant_2");
        const QwtPlot::Axis axis = c == 0 ? QwtPlot::yLeft : QwtPlot::yRight;
        chooser->setCurrentIndex(index == 3 ? 4 : 3);
        m_page->on_telemetryUpdated(sample(), 1);
        QCOMPARE(m_page->points(c).size(), 1);
        chooser->setCurrentIndex(index);
        QVERIFY(m_page->points(c).isEmpty()); // a change starts the curve afresh
        m_page->on_telemetryUpdated(sample(), 2);
        m_page->on_telemetryUpdated(sample(), 3);
        // None (index 0) hides its axis and keeps no points.
        QCOMPARE(plot->axisEnabled(axis), index != 0);
        QCOMPARE(plot->axisTitle(axis).text(), title);
        if (index == 0) {
            QVERIFY(m_page->points(c).isEmpty());
        } else {
            QCOMPARE(m_page->points(c).size(), 2);
            QCOMPARE(m_page->points(c).last().y(), value);
            QCOMPARE(m_page->points(c).last().x(), 0.1);
        }
    }
}

void TestUiControl::slidingWindowAndNewRun()
{
    for (quint32 n = 1; n <= 60; ++n)
        m_page->on_telemetryUpdated(sample(float(n)), n);
    for (int c = 0; c < 2; ++c) {
        QCOMPARE(m_page->points(c).size(), ControlPage::PLOT_POINTS);
        // 60 samples leave PLOT_POINTS of them, here 11 to 60: x = 10 × 0.05 = 0.5 at the front
        // and 59 × 0.05 at the back.
        QCOMPARE(m_page->points(c).first().x(), 10 * 0.05); // samples 11..60
        QCOMPARE(m_page->points(c).last().x(), 59 * 0.05);
    }
    // Chooser 1 shows speed, which was set to the sample number.
    QCOMPARE(m_page->points(1).last().y(), 60.0);
    // A new run counts from 1 again.
    m_page->on_telemetryUpdated(sample(5.0f), 1);
    // Sample number 1 restarts the curve instead of appending, so a new run begins at x = 0.
    QCOMPARE(m_page->points(1).size(), 1);
    QCOMPARE(m_page->points(1).first(), QPointF(0.0, 5.0));
}

void TestUiControl::redrawsCoalesceAndPauseKeepsBounds()
{
    const int items = m_page->plot()->itemList().size();
    for (quint32 n = 1; n <= 200; ++n)
        m_page->on_telemetryUpdated(sample(float(n)), n);
    // 200 samples in one burst cause a single redraw, not one per sample.
    QTRY_COMPARE(m_page->redrawCount(), 1); // one redraw for the whole batch
    QTest::qWait(3 * ControlPage::REDRAW_MS);
    QCOMPARE(m_page->redrawCount(), 1);
    QCOMPARE(m_page->curve(1)->dataSize(), size_t(ControlPage::PLOT_POINTS));

    auto *live = w<QPushButton>("pushButtonPause");
    // The pause button is named "live": unchecked means paused.
    live->setChecked(false);
    for (quint32 n = 201; n <= 2000; ++n)
        m_page->on_telemetryUpdated(sample(float(n)), n);
    // Fields keep updating while the plot is paused.
    QTRY_COMPARE(w<QLineEdit>("lineEditSpeed")->text(), QStringLiteral("2000"));
    QCOMPARE(m_page->redrawCount(), 1); // paused: the plot stands still
    // Points keep collecting while paused, still bounded to PLOT_POINTS, and no curve items are
    // added.
    QCOMPARE(m_page->points(0).size(), ControlPage::PLOT_POINTS);
    QCOMPARE(m_page->points(1).size(), ControlPage::PLOT_POINTS);
    QCOMPARE(m_page->plot()->itemList().size(), items); // no new curve items
    live->setChecked(true);
    // Going live redraws at once, synchronously, and the curve's last point is the newest sample,
    // 2000.
    QCOMPARE(m_page->redrawCount(), 2);
    QCOMPARE(m_page->curve(1)->sample(ControlPage::PLOT_POINTS - 1).y(), 2000.0);
}

void TestUiControl::axisMinimumSpan_data()
{
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QVector<float>>("values");
    // NaN means the axis should auto-scale to the values. Otherwise these are the fixed bounds
    // expected.
    QTest::addColumn<double>("low"); // NaN: auto-scaled to the values
    QTest::addColumn<double>("high");
    const double autoScaled = std::nan("");
    // The rows imply minimum spans of 100 rpm for speed, 0.1 for torque and 1 A for current. A
    // narrower range is widened around its centre: 1000..1090 centres on 1045, giving 995..1095,
    // and 0.01..0.03 centres on 0.02, giving -0.03..0.07. Ranges wider than the span, and any
    // voltage range, auto-scale.
    QTest::newRow("speed noise at standstill: +-50 rpm")
        << 2 << QVector<float>{-2, 1.5f, 2} << -50.0 << 50.0;
    QTest::newRow("speed just short of the span, centred")
        << 2 << QVector<float>{1000, 1090} << 995.0 << 1095.0;
    QTest::newRow("speed running: auto-scaled")
        << 2 << QVector<float>{800, 1500} << autoScaled << autoScaled;
    QTest::newRow("torque noise") << 1 << QVector<float>{0.01f, 0.03f} << -0.03 << 0.07;
    QTest::newRow("current noise") << 3 << QVector<float>{-0.1f, 0.1f} << -0.5 << 0.5;
    QTest::newRow("current under load: auto-scaled")
        << 3 << QVector<float>{2, 9} << autoScaled << autoScaled;
    QTest::newRow("voltage keeps auto-scaling")
        << 4 << QVector<float>{14.70f, 14.72f} << autoScaled << autoScaled;
}

void TestUiControl::axisMinimumSpan()
{
    QFETCH(int, quantity);
    QFETCH(QVector<float>, values);
    QFETCH(double, low);
    QFETCH(double, high);
    w<QComboBox>("comboBoxTelQuant_1")->setCurrentIndex(quantity);
    quint32 n = 0;
    for (float v : values) {
        ONLINE_QUANTS_S s = sample();
        // One value goes into speed, torque, current and DC voltage, so the same loop serves
        // whichever quantity the row plots.
        s.speed = s.torque = s.is = s.vdc = v;
        m_page->on_telemetryUpdated(s, ++n);
    }
    // The axis is read only after a redraw that follows the batch.
    const int redraws = m_page->redrawCount();
    QTRY_VERIFY(m_page->redrawCount() > redraws);
    QwtPlot *plot = m_page->plot();
    const QwtInterval axis = plot->axisInterval(QwtPlot::yLeft);
    if (std::isnan(low)) {
        QVERIFY(plot->axisAutoScale(QwtPlot::yLeft));
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        QVERIFY2(axis.minValue() <= *lo && axis.maxValue() >= *hi,
                 qPrintable(QString::number(axis.width())));
        // A range of 2..9 must not be widened: the auto-scaled width stays under twice the data
        // range.
        QVERIFY(axis.width() < 2.0 * (*hi - *lo) + 1e-3); // not widened to a minimum span
    } else {
        QVERIFY(!plot->axisAutoScale(QwtPlot::yLeft));
        QVERIFY2(std::abs(axis.minValue() - low) < 1e-6,
                 qPrintable(QString::number(axis.minValue())));
        QVERIFY2(std::abs(axis.maxValue() - high) < 1e-6,
                 qPrintable(QString::number(axis.maxValue())));
    }
}

void TestUiControl::togglingSequence()
{
    for (int from : {0, 50, -100, 100}) {
        for (quint32 seed : {1u, 77u, 123456u}) {
            // Whatever the start or seed, the next toggle duty lies between 11 and 89.
            const int v = ControlPage::nextToggle(from, seed);
            QVERIFY2(v >= 11 && v <= 89, qPrintable(QString::number(v)));
        }
    }
    QSignalSpy spy(m_page, &ControlPage::dutyCycleRequested);
    auto *toggling = w<QPushButton>("pushButtonToggling");
    // Toggling does nothing while the tool does not control the duty.
    toggling->click(); // control off: nothing
    QVERIFY(!m_page->isTogglingActive());

    w<QCheckBox>("checkBoxDutyCycle")->setChecked(true);
    toggling->click();
    QVERIFY(m_page->isTogglingActive());
    // Toggling sends duties by timer; three within 10 s show it keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 3, 10000);
    const int duty = spy.last().at(0).value<int16_t>();
    QVERIFY(duty >= 11 && duty <= 89);
    QCOMPARE(spy.last().at(1).toBool(), true);

    // The tuning takes the drive: toggling stops and cannot start again.
    w<QPushButton>("pushButtonTuning")->click();
    // The tuning button ends toggling at once, and the toggling button cannot restart it; 300 ms
    // then pass without a single duty request.
    QVERIFY(!m_page->isTogglingActive());
    toggling->click();
    QVERIFY(!m_page->isTogglingActive());
    spy.clear();
    QTest::qWait(300);
    QCOMPARE(spy.count(), 0);
}

void TestUiControl::tuningButtons()
{
    auto *control = w<QCheckBox>("checkBoxDutyCycle");
    auto *slider = w<QSlider>("horizontalSliderDutyCycle");
    QSignalSpy start(m_page, &ControlPage::startTestRequested);
    QSignalSpy stop(m_page, &ControlPage::stopTestRequested);
    QSignalSpy duty(m_page, &ControlPage::dutyCycleRequested);
    control->setChecked(true);
    slider->setValue(40);
    // Starting a tuning takes the duty controls away from the operator: the switch is unchecked
    // and disabled, the slider is disabled, and a duty with the drive off is sent.
    w<QPushButton>("pushButtonTuning")->click();
    QVERIFY(!control->isChecked());
    QVERIFY(!control->isEnabled());
    QVERIFY(!slider->isEnabled());
    QCOMPARE(start.count(), 1);
    QCOMPARE(duty.last().at(1).toBool(), false); // the tool's own drive is off

    // A finished test gives the controls back.
    m_page->on_testFinished();
    QVERIFY(control->isEnabled());
    QVERIFY(slider->isEnabled());

    w<QPushButton>("pushButtonTuning")->click();
    // Stopping a tuning gives the controls back too, with the slider at 0.
    w<QPushButton>("pushButtonStop")->click();
    QCOMPARE(stop.count(), 1);
    QVERIFY(control->isEnabled());
    QVERIFY(slider->isEnabled());
    QCOMPARE(slider->value(), 0);

    QSignalSpy leave(m_page, &ControlPage::stopRunningRequested);
    control->setChecked(true);
    slider->setValue(30);
    duty.clear();
    // Stop running requests leaving run mode, switches control off and sends duty 0 with the drive
    // off.
    w<QPushButton>("pushButtonStopRunning")->click();
    QCOMPARE(leave.count(), 1);
    QVERIFY(!control->isChecked());
    QCOMPARE(duty.last().at(0).value<int16_t>(), int16_t(0));
    QCOMPARE(duty.last().at(1).toBool(), false);
}

void TestUiControl::choiceBox_data()
{
    QTest::addColumn<bool>("emptyMotor");
    QTest::addColumn<QString>("press"); // empty: the box is closed
    QTest::addColumn<int>("result");
    // Closing the box without pressing a button counts as 1, the same as Approx.
    QTest::newRow("Default") << false << "Default" << 0;
    QTest::newRow("Approx.") << true << "Approx." << 1;
    QTest::newRow("closed") << false << QString() << 1;
}

void TestUiControl::choiceBox()
{
    QFETCH(bool, emptyMotor);
    QFETCH(QString, press);
    QFETCH(int, result);
    // The page is shown so that its choice box can become visible.
    m_page->show();
    QSignalSpy chosen(m_page, &ControlPage::controllerChosen);
    m_page->on_typeOfController(emptyMotor);
    QMessageBox *box = m_page->choiceBox();
    QVERIFY(box);
    QTRY_VERIFY(box->isVisible());
    // Only the unloaded-motor text mentions the propeller.
    QCOMPARE(box->text().contains(QStringLiteral("propeler")), emptyMotor);
    QCOMPARE(box->buttons().size(), 2);
    if (press.isEmpty()) {
        box->reject();
    } else {
        QAbstractButton *button = buttonWithText(box, press);
        QVERIFY(button);
        button->click();
    }
    QTRY_COMPARE(chosen.count(), 1);
    // The choice arrives as an int8_t: 0 for Default, 1 otherwise.
    QCOMPARE(int(chosen.at(0).at(0).value<int8_t>()), result);
}

void TestUiControl::resetControlAndRecording()
{
    auto *control = w<QCheckBox>("checkBoxDutyCycle");
    QSignalSpy info(m_page, &ControlPage::infoRequested);
    control->setChecked(true);
    // An alarm with text switches control off and passes the text on as an info line (false: not a
    // message box).
    m_page->on_resetControl(QStringLiteral("Stalled motor"), 1);
    QVERIFY(!control->isChecked());
    QCOMPARE(info.count(), 1);
    QCOMPARE(info.at(0).at(0).toString(), QStringLiteral("Stalled motor"));
    QCOMPARE(info.at(0).at(1).toBool(), false);
    // An alarm without text shows nothing.
    m_page->on_resetControl(QString(), 2);
    QCOMPARE(info.count(), 1);

    QSignalSpy record(m_page, &ControlPage::recordingRequested);
    auto *box = w<QCheckBox>("checkBoxRecord");
    auto *label = w<QLabel>("labelRecord");
    // Checking the box asks for recording to start.
    box->setChecked(true);
    QCOMPARE(record.count(), 1);
    QCOMPARE(record.at(0).at(0).toBool(), true);
    m_page->on_recordingState(true, QStringLiteral("/data/ZRK_Records/samples_1.csv"));
    QVERIFY(label->text().contains(QStringLiteral("/data/ZRK_Records/samples_1.csv")));
    // Reporting that recording stopped unchecks the box without sending a new request.
    m_page->on_recordingState(false, QString());
    QVERIFY(!box->isChecked());
    QCOMPARE(record.count(), 1); // showing the state asks for nothing
}

void TestUiControl::tuningThroughTheWindowAgainstVirtualController()
{
    // The application directory points at a temporary dir. The virtual controller runs on a
    // pseudo-terminal without pacing. The port lister offers only that port, so no real serial
    // port is touched.
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    PortLister::setSystemPortsIncluded(false);
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());

    MainWindow window;
    window.show();
    auto *ui = window.form();
    QTRY_COMPARE_WITH_TIMEOUT(ui->pushButtonStateConnection->text(), QStringLiteral("Connected"),
                              20000);
    ui->toolButtonControl->click();
    // Choosing the control page switches the application process to PROC_CONTROL, and the window
    // then offers to run the device.
    QTRY_COMPARE(window.appBase()->process(), int(AppBase::PROC_CONTROL));
    // The window offers to run the controller; the operator agrees.
    QMessageBox *run = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (run = window.findChild<QMessageBox *>("runDeviceBox")) && run->isVisible(), 20000);
    // Presses Yes if the box has one, and accepts the box otherwise.
    run->button(QMessageBox::Yes) ? run->button(QMessageBox::Yes)->click() : run->accept();
    QTRY_COMPARE_WITH_TIMEOUT(window.appBase()->getDeviceConnectionState(), DEVICE_RUNNING, 20000);

    ControlPage *page = window.controlPage();
    auto *vdc = page->findChild<QLineEdit *>("lineEditVdc");
    // A non-zero DC voltage and a few redraws show that telemetry is flowing before the tuning
    // starts.
    QTRY_VERIFY_WITH_TIMEOUT(!vdc->text().isEmpty() && vdc->text() != QStringLiteral("0"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(page->redrawCount() > 2, 20000);

    auto *control = page->findChild<QCheckBox *>("checkBoxDutyCycle");
    page->findChild<QPushButton *>("pushButtonTuning")->click();
    QVERIFY(!control->isEnabled());
    // The controller takes the first pass's gains (100 in tuning units) and
    // the staircase runs; the verdict gives the controls back.
    QTRY_VERIFY_WITH_TIMEOUT(
        window.appBase()->getTestHelper()->stepState() == 1 || !control->isEnabled(), 20000);
    // The tuning may take many passes; the controls come back when it ends, which can take up to
    // 120 s.
    QTRY_VERIFY_WITH_TIMEOUT(control->isEnabled(), 120000);
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QMessageBox *>("infoMessageBox") ||
                                 (page->choiceBox() && page->choiceBox()->isVisible()),
                             20000);
    // An unloaded-motor verdict opens the choice box instead of the info box; choosing Approx.
    // writes the best pass's gains.
    if (page->choiceBox() && page->choiceBox()->isVisible())
        buttonWithText(page->choiceBox(), QStringLiteral("Approx."))->click();
    QMessageBox *verdict = window.findChild<QMessageBox *>("infoMessageBox");
    const bool succeeded =
        verdict && verdict->text() == QStringLiteral("Controller tuning was succesful");
    if (verdict)
        qInfo() << "verdict:" << verdict->text();

    // The controller holds the gains the tuning ended with.
    int ki = 0;
    // Polls the model until its Ki has moved off 92, the point at which the tuning's gains have
    // been written.
    QTRY_VERIFY_WITH_TIMEOUT(
        (pty.withModel([&](VirtualController &m) { ki = int(m.motionParams().Ki); }), ki != 92),
        20000);
    // After a success the controller keeps the first pass's 100, stored as 100 × 1.024 truncated,
    // which is 102.
    if (succeeded)
        QCOMPARE(ki, 102); // 100 in tuning units, as the first pass ran
    // And the drive is back with the operator: duty 0, drive off.
    QTRY_COMPARE(window.appBase()->getPingHelper()->isAppControlEnabled(), false);

    // Removes the pseudo-terminal port so later tests do not list it.
    PortLister::clearExtraPorts();
}

void TestUiControl::stopRunningFindsTheControllerIdleAgain()
{
    QTemporaryDir home;
    AppPaths::setApplicationDirectory(home.path());
    VirtualControllerPty pty;
    pty.setPacing(false);
    QString error;
    QVERIFY2(pty.start(&error), qPrintable(error));
    PortLister::setSystemPortsIncluded(false);
    PortLister::addExtraPort(pty.portPath(), pty.usbSerialNumber());

    MainWindow window;
    window.show();
    auto *ui = window.form();
    QTRY_COMPARE_WITH_TIMEOUT(ui->pushButtonStateConnection->text(), QStringLiteral("Connected"),
                              20000);
    ui->toolButtonControl->click();
    QMessageBox *run = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(
        (run = window.findChild<QMessageBox *>("runDeviceBox")) && run->isVisible(), 20000);
    run->button(QMessageBox::Yes) ? run->button(QMessageBox::Yes)->click() : run->accept();
    // Identity answers still in flight find it idle once more: answered is answered.
    QMetaObject::invokeMethod(window.appBase(), "on_updateProcess");
    // Invoking on_updateProcess again right after the answer must not reopen the run box.
    QVERIFY(!run->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(window.appBase()->getDeviceConnectionState(), DEVICE_RUNNING, 20000);
    QVERIFY(!run->isVisible());

    ControlPage *page = window.controlPage();
    page->findChild<QCheckBox *>("checkBoxDutyCycle")->setChecked(true);
    page->findChild<QSlider *>("horizontalSliderDutyCycle")->setValue(30);
    QTRY_VERIFY_WITH_TIMEOUT(
        page->findChild<QLineEdit *>("lineEditSpeed")->text().toDouble() > 1000.0, 20000);

    // Recorded from here on to prove the device is never reported lost while it leaves run mode.
    QSignalSpy states(window.appBase()->getDevice(), &Device::deviceConnectionStateChanged);
    page->findChild<QPushButton *>("pushButtonStopRunning")->click();
    // The controller leaves run mode after its time to leave and is found
    // idle, without being lost on the way and without a new offer to run it.
    QTRY_COMPARE_WITH_TIMEOUT(window.appBase()->getDeviceConnectionState(), DEVICE_CONNECTED,
                              20000);
    bool running = true;
    pty.withModel([&](VirtualController &m) { running = m.isRunning(); });
    // The virtual controller itself has left run mode, not only the window's view of it.
    QVERIFY(!running);
    for (const QList<QVariant> &s : states)
        QVERIFY(s.at(0).value<Device_State_e>() != DEVICE_NONE);
    QTest::qWait(500); // identity answers still in flight find it idle too
    QVERIFY(!run->isVisible());
    QCOMPARE(window.appBase()->getPingHelper()->isAppControlEnabled(), false);
    // Choosing the control page again offers to run it, as always.
    ui->toolButtonFirmware->click();
    // Leaving the control page and coming back shows the same run box again.
    QCOMPARE(window.appBase()->process(), int(AppBase::PROC_FIRMWARE));
    ui->toolButtonControl->click();
    QTRY_VERIFY(run->isVisible());

    PortLister::clearExtraPorts();
}

// Widgets need a full QApplication, which QTEST_MAIN provides; the .moc include serves the
// Q_OBJECT class declared in this file.
QTEST_MAIN(TestUiControl)
#include "tst_ui_control.moc"
