/*
 * Builds and runs the live drive page: ten read-only telemetry fields, a two-curve Qwt plot of two
 * chosen quantities, the duty-cycle drive, the toggling sequence, the tuning buttons, the
 * recording switch and a review view for recorded files. Each telemetry sample goes to
 * on_telemetryUpdated, which keeps the newest sample, appends one point per curve and arms a
 * single-shot timer; redraw then fills the fields and, while "Live" is checked, hands the points
 * to the curves and rescales their axes. Operator actions leave only as signals, and duty values
 * pass the dead band through requestFor before dutyCycleRequested is emitted. Review mode hides
 * the choosers and the plot and shows the RecordingView in their place until showLive is called.
 */
#include "ControlPage.h"
#include "PlotStyle.h"
#include "RecordingView.h"
#include "base/AppPaths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_scale_engine.h>
#include <qwt_scale_widget.h>
#include <qwt_text.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Object names of the ten telemetry fields. Their order matches FIELD_LABELS and the field index
// that fieldText reads.
const char *const FIELD_NAMES[10] = {
    "lineEditSpeed", "lineEditVs", "lineEditVdc",  "lineEditPower", "lineEditTorque",
    "lineEditIs",    "lineEditRs", "lineEditFlux", "lineEditPwm",   "lineEditTemp"};
// Marked only for extraction here; m_tr translates them when labels are added and again on
// retranslate.
const char *const FIELD_LABELS[10] = {QT_TRANSLATE_NOOP("ControlPage", "Speed [rpm]"),
                                      QT_TRANSLATE_NOOP("ControlPage", "V [V]"),
                                      QT_TRANSLATE_NOOP("ControlPage", "V-Dc [V]"),
                                      QT_TRANSLATE_NOOP("ControlPage", "Power [W]"),
                                      QT_TRANSLATE_NOOP("ControlPage", "Torque [Nm]"),
                                      QT_TRANSLATE_NOOP("ControlPage", "I [A]"),
                                      QT_TRANSLATE_NOOP("ControlPage", "Rs [Ohm]"),
                                      QT_TRANSLATE_NOOP("ControlPage", "Flux [V/Hz]"),
                                      QT_TRANSLATE_NOOP("ControlPage", "Pwm [us]"),
                                      QT_TRANSLATE_NOOP("ControlPage", "Temp [°C]")};

using PlotStyle::CURVE_AXES;
using PlotStyle::CURVE_COLOURS;
using PlotStyle::CURVE_WIDTHS;
using PlotStyle::loadStyle;

// Expects field 0..9 in FIELD_NAMES order. Fields 0..7 are floats, shown with up to six
// significant digits, so 1234.5678 becomes "1234.57". Field 8 is pwm and any other index gives
// temp.
QString fieldText(const ONLINE_QUANTS_S &s, int field)
{
    const float values[8] = {s.speed, s.vs, s.vdc, s.power, s.torque, s.is, s.rs, s.flux};
    if (field < 8)
        return QString::number(double(values[field]), 'g', 6);
    return field == 8 ? QString::number(s.pwm) : QString::number(s.temp);
}

} // namespace

// The widgets must exist before the timers are wired, because redraw and on_changeSequence both
// use them.
ControlPage::ControlPage(QWidget *parent) : QWidget(parent)
{
    buildUi();
    // Single-shot and started only when idle: every sample arriving within REDRAW_MS of the first
    // one shares a single redraw.
    m_redrawTimer.setSingleShot(true);
    m_redrawTimer.setInterval(REDRAW_MS);
    connect(&m_redrawTimer, &QTimer::timeout, this, &ControlPage::redraw);
    m_sequenceTimer.setSingleShot(true);
    // Also single-shot; on_changeSequence rearms it after each step, so clearing m_toggling ends
    // the sequence at the next timeout.
    connect(&m_sequenceTimer, &QTimer::timeout, this, &ControlPage::on_changeSequence);
}

void ControlPage::buildUi()
{
    auto *layout = new QVBoxLayout(this);

    auto *values = new QGroupBox;
    m_tr.add(values, QT_TR_NOOP("Telemetry"), "title");
    auto *grid = new QGridLayout(values);
    // Two rows of five: field i puts its label in row (i/5)*2 and its edit in the row below. For i
    // = 7 the label goes to row 2 and the edit to row 3, both in column 2.
    for (int i = 0; i < 10; ++i) {
        auto *edit = new QLineEdit;
        edit->setObjectName(QString::fromLatin1(FIELD_NAMES[i]));
        edit->setReadOnly(true);
        edit->setFocusPolicy(Qt::NoFocus);
        m_fields[i] = edit;
        grid->addWidget(m_tr.add(new QLabel, FIELD_LABELS[i]), (i / 5) * 2, i % 5);
        grid->addWidget(edit, (i / 5) * 2 + 1, i % 5);
    }
    layout->addWidget(values);

    auto *plotBar = new QHBoxLayout;
    for (int c = 0; c < 2; ++c) {
        auto *box = new QComboBox;
        box->setObjectName(c == 0 ? QStringLiteral("comboBoxTelQuant_1")
                                  : QStringLiteral("comboBoxTelQuant_2"));
        for (int q = 0; q < DeviceTypes::ONLINE_QUANTS_COUNT; ++q)
            box->addItem(QString::fromLatin1(Online_Quants_Strings[q]));
        // The choosers start at indices 1 and 2, which quantity() reads as torque and speed. They
        // are set before any connection exists, so no change handler runs at start-up.
        box->setCurrentIndex(c + 1);
        m_choosers[c] = box;
        plotBar->addWidget(box);
    }
    m_pause = new QPushButton;
    m_pause->setObjectName(QStringLiteral("pushButtonPause"));
    m_pause->setCheckable(true);
    // Checked means live. redraw leaves the curves untouched while it is unchecked, but points
    // keep accumulating.
    m_pause->setChecked(true);
    m_tr.add(m_pause, QT_TR_NOOP("Live"));
    plotBar->addWidget(m_pause);
    m_recordingView = new RecordingView;
    // The RecordingView's own bar goes into this page's plot bar and stays hidden until review
    // mode shows it.
    m_reviewBar = m_recordingView->takeBar();
    m_reviewBar->hide();
    plotBar->addWidget(m_reviewBar, 1);
    plotBar->addStretch();
    m_openButton = new QPushButton;
    m_openButton->setObjectName(QStringLiteral("pushButtonOpenRecording"));
    m_tr.add(m_openButton, QT_TR_NOOP("Open recording…"));
    plotBar->addWidget(m_openButton);
    layout->addLayout(plotBar);

    // buildPlot reads the choosers' current indices to set up the axes, so it must come after they
    // exist.
    buildPlot();
    // Short enough that the drive controls and Stop stay in view on a 600-pixel screen.
    m_plot->setMinimumHeight(140);
    // Hidden rather than stacked: a hidden widget asks the page for no room.
    m_recordingView->hide();
    // The plot and the recording view both get stretch 1; showReview makes only one of them
    // visible at a time.
    layout->addWidget(m_plot, 1);
    layout->addWidget(m_recordingView, 1);

    auto *drive = new QGroupBox;
    m_tr.add(drive, QT_TR_NOOP("Drive"), "title");
    auto *driveLayout = new QGridLayout(drive);
    m_control = new QCheckBox;
    m_control->setObjectName(QStringLiteral("checkBoxDutyCycle"));
    m_tr.add(m_control, QT_TR_NOOP("Enable control"));
    m_slider = new QSlider(Qt::Horizontal);
    m_slider->setObjectName(QStringLiteral("horizontalSliderDutyCycle"));
    // The slider and the spin box share one range, so mirroring a value between them never clamps
    // it.
    m_slider->setRange(-100, 100);
    m_dutySpin = new QSpinBox;
    m_dutySpin->setObjectName(QStringLiteral("spinBoxDutyCycle"));
    m_dutySpin->setRange(-100, 100);
    m_dutySpin->setSuffix(QStringLiteral(" %"));
    m_deadBand = new QSpinBox;
    m_deadBand->setObjectName(QStringLiteral("spinBoxDeadBand"));
    m_deadBand->setRange(0, 50);
    auto button = [this](const char *name, const char *text) {
        auto *b = new QPushButton;
        b->setObjectName(QString::fromLatin1(name));
        m_tr.add(b, text);
        return b;
    };
    m_togglingButton = button("pushButtonToggling", QT_TR_NOOP("Toggling"));
    m_tuningButton = button("pushButtonTuning", QT_TR_NOOP("Tuning"));
    m_stopButton = button("pushButtonStop", QT_TR_NOOP("Stop"));
    m_stopRunningButton = button("pushButtonStopRunning", QT_TR_NOOP("Stop running"));
    m_tr.add(m_stopRunningButton,
             QT_TR_NOOP("Duty 0, drive off, and let the controller leave run mode"), "toolTip");
    driveLayout->addWidget(m_control, 0, 0);
    driveLayout->addWidget(m_slider, 0, 1, 1, 3);
    driveLayout->addWidget(m_dutySpin, 0, 4);
    driveLayout->addWidget(m_tr.add(new QLabel, QT_TR_NOOP("Dead Band")), 1, 0);
    driveLayout->addWidget(m_deadBand, 1, 1);
    driveLayout->addWidget(m_togglingButton, 1, 2);
    driveLayout->addWidget(m_tuningButton, 1, 3);
    driveLayout->addWidget(m_stopButton, 1, 4);
    driveLayout->addWidget(m_stopRunningButton, 2, 4);
    m_record = new QCheckBox;
    m_record->setObjectName(QStringLiteral("checkBoxRecord"));
    m_tr.add(m_record, QT_TR_NOOP("Record"));
    m_recordState = new QLabel;
    m_recordState->setObjectName(QStringLiteral("labelRecord"));
    m_recordState->setTextInteractionFlags(Qt::TextSelectableByMouse);
    driveLayout->addWidget(m_record, 2, 0);
    driveLayout->addWidget(m_recordState, 2, 1, 1, 3);
    layout->addWidget(drive);
    // Sets the record box and the state label to "not recording" before any state arrives from
    // outside.
    on_recordingState(false, QString());

    connect(m_choosers[0], QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ControlPage::on_comboBoxTelQuant_1_currentIndexChanged);
    connect(m_choosers[1], QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ControlPage::on_comboBoxTelQuant_2_currentIndexChanged);
    // Only switching Live on acts; switching it off just freezes the plot, because redraw checks
    // the button.
    connect(m_pause, &QPushButton::toggled, this, [this](bool live) {
        if (live)
            showLive();
    });
    connect(m_openButton, &QPushButton::clicked, this,
            &ControlPage::on_pushButtonOpenRecording_clicked);
    // A file that opened switches to review and unchecks Live with the button's signals blocked,
    // so no toggled handler runs.
    connect(m_recordingView, &RecordingView::opened, this, [this] {
        showReview(true);
        const QSignalBlocker block(m_pause);
        m_pause->setChecked(false);
    });
    connect(m_recordingView, &RecordingView::failed, this,
            [this](const QString &message) { Q_EMIT infoRequested(message, true); });
    connect(m_recordingView, &RecordingView::infoRequested, this, &ControlPage::infoRequested);
    connect(m_slider, &QSlider::valueChanged, this,
            &ControlPage::on_horizontalSliderDutyCycle_valueChanged);
    // The spin box sends only when editing ends, not at each keystroke or arrow step.
    connect(m_dutySpin, &QSpinBox::editingFinished, this,
            &ControlPage::on_spinBoxDutyCycle_editingFinished);
    connect(m_control, &QCheckBox::stateChanged, this,
            &ControlPage::on_checkBoxDutyCycle_stateChanged);
    connect(m_togglingButton, &QPushButton::clicked, this,
            &ControlPage::on_pushButtonToggling_clicked);
    connect(m_tuningButton, &QPushButton::clicked, this, &ControlPage::on_pushButtonTuning_clicked);
    connect(m_stopButton, &QPushButton::clicked, this, &ControlPage::on_pushButtonStop_clicked);
    connect(m_stopRunningButton, &QPushButton::clicked, this,
            &ControlPage::on_pushButtonStopRunning_clicked);
    // The box forwards the operator's wish. on_recordingState later sets it with signals blocked,
    // so a reported state is not echoed back as a request.
    connect(m_record, &QCheckBox::toggled, this, &ControlPage::recordingRequested);
}

void ControlPage::buildPlot()
{
    m_plot = new QwtPlot;
    m_plot->setObjectName(QStringLiteral("qwtPlotTelemtry"));
    // Deletes any items already on the plot before the two curves are attached.
    m_plot->detachItems(QwtPlotItem::Rtti_PlotItem, true);
    m_plot->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_plot->enableAxis(QwtPlot::xBottom, true);
    m_plot->enableAxis(QwtPlot::yLeft, true);
    m_plot->enableAxis(QwtPlot::yRight, true);
    m_plot->setStyleSheet(loadStyle(QStringLiteral("blue.css")));
    m_plot->setAxisTitle(QwtPlot::xBottom, QStringLiteral("s"));
    m_plot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("%"));
    m_plot->setAxisTitle(QwtPlot::yRight, QStringLiteral("%"));
    for (int axis : {QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight})
        m_plot->setAxisAutoScale(axis, true);
    // Floating keeps the time axis on the data's own bounds instead of widening it to the next
    // major tick.
    m_plot->axisScaleEngine(QwtPlot::xBottom)->setAttribute(QwtScaleEngine::Floating, true);
    // redraw calls replot itself, once per timer tick, after all of its changes.
    m_plot->setAutoReplot(false);
    // Two curve items for the life of the page; only their points change.
    for (int c = 0; c < 2; ++c) {
        m_curves[c] = new QwtPlotCurve;
        m_curves[c]->setPen(CURVE_COLOURS[c], CURVE_WIDTHS[c]);
        m_curves[c]->setAxes(QwtPlot::xBottom, CURVE_AXES[c]);
        m_curves[c]->attach(m_plot);
        setupAxis(c, m_choosers[c]->currentIndex());
    }
}

void ControlPage::retranslate()
{
    m_tr.retranslate();
    m_recordingView->retranslate();
    on_recordingState(m_recording, m_recordPath);
}

// Maps a chooser index to a sample field. Index 0 ("None") and any index above 10 give 0.0.
double ControlPage::quantity(const ONLINE_QUANTS_S &s, int index)
{
    switch (index) {
    case 1:
        return double(s.torque);
    case 2:
        return double(s.speed);
    case 3:
        return double(s.is);
    case 4:
        return double(s.vdc);
    case 5:
        return double(s.vs);
    case 6:
        return double(s.power);
    case 7:
        return double(s.pwm);
    case 8:
        return double(s.rs);
    case 9:
        return double(s.flux);
    case 10:
        return double(s.temp);
    default:
        return 0.0;
    }
}

// A value whose magnitude is below the band becomes 0; the edge passes. With band 5, 4 and -4 give
// 0, while 5 and -5 pass unchanged. Band 0 passes every value.
int16_t ControlPage::requestFor(int value, int deadBand)
{
    return std::abs(value) < deadBand ? int16_t(0) : int16_t(value);
}

// The result depends only on current and seed. Each draw is base + 0..99 - 50, i.e.
// base-50..base+49, and draws repeat until one lands in 11..89. From 20 a draw of 30 gives 0 and
// is rejected, while a draw of 60 gives 30 and is kept. From -100 the base becomes 11, giving
// draws of -39..60.
int ControlPage::nextToggle(int current, quint32 seed)
{
    QRandomGenerator random(seed);
    // From far below the band no draw can land in it: start from its edge.
    const int base = current < -38 ? 11 : (current > 138 ? 89 : current);
    for (;;) {
        const int v = base + int(random.generate() % 100u) - 50;
        if (v >= 11 && v <= 89)
            return v;
    }
}

// Only quantities 1..3 have a floor; every other quantity gets 0 and is auto-scaled.
double ControlPage::minimumSpan(int quantity)
{
    switch (quantity) {
    case 1:
        return 0.1; // torque, Nm
    case 2:
        return 100.0; // speed: +-50 rpm
    case 3:
        return 1.0; // stator current, A
    default:
        return 0.0;
    }
}

// When the points span less than the floor, the axis is fixed around their middle. Speed points
// from 1000 to 1020 span 20, which is under 100, so the axis becomes 960..1060. With no points low
// and high stay 0, and speed shows -50..50.
void ControlPage::scaleAxis(int c)
{
    const QwtPlot::Axis axis = CURVE_AXES[c];
    const double span = minimumSpan(m_choosers[c]->currentIndex());
    const QPolygonF &points = m_points[c];
    double low = 0.0;
    double high = 0.0;
    if (!points.isEmpty()) {
        low = high = points.first().y();
        for (const QPointF &p : points) {
            low = std::min(low, p.y());
            high = std::max(high, p.y());
        }
    }
    if (span > 0.0 && high - low < span) {
        const double middle = (low + high) / 2.0;
        m_plot->setAxisScale(axis, middle - span / 2.0, middle + span / 2.0);
    } else {
        m_plot->setAxisAutoScale(axis, true);
    }
}

// Titles the axis "name[unit]" in the curve's colour and hides it for index 0. The palette colours
// the scale's text and ticks to match the curve.
void ControlPage::setupAxis(int c, int q)
{
    const QwtPlot::Axis axis = CURVE_AXES[c];
    QwtText title(QString::fromLatin1(Online_Quants_Strings[q]) + QStringLiteral("[") +
                  QString::fromUtf8(Online_Quants_Units[q]) + QStringLiteral("]"));
    title.setColor(CURVE_COLOURS[c]);
    m_plot->setAxisTitle(axis, title);
    m_plot->enableAxis(axis, q != 0);
    QwtScaleWidget *scale = m_plot->axisWidget(axis);
    QPalette palette = scale->palette();
    palette.setColor(QPalette::WindowText, CURVE_COLOURS[c]);
    palette.setColor(QPalette::Text, CURVE_COLOURS[c]);
    scale->setPalette(palette);
}

// Clearing is checked before the quantity: a new run (count below 2, or time going backwards)
// empties even a "None" curve. The window holds PLOT_POINTS points, dropping the oldest first. At
// 50 ms a sample that is a 2.5 s window, so sample 51 pushes out sample 1.
void ControlPage::appendPoint(int c, double x)
{
    QPolygonF &points = m_points[c];
    // A new run counts its samples from 1 again: its curve starts afresh.
    if (!points.isEmpty() && (m_sampleCount < 2 || x < points.last().x()))
        points.clear();
    const int q = m_choosers[c]->currentIndex();
    if (q <= 0)
        return;
    if (points.size() >= PLOT_POINTS)
        points.remove(0);
    points.append(QPointF(x, quantity(m_newest, q)));
}

void ControlPage::on_telemetryUpdated(ONLINE_QUANTS_S sample, quint32 sampleCount)
{
    m_newest = sample;
    m_sampleCount = sampleCount;
    m_haveSample = true;
    // Time in seconds from the run's first sample: count 1 gives 0 s, count 21 gives (20 × 50) /
    // 1000 = 1.0 s.
    const double x = (double(sampleCount) - 1.0) * SAMPLE_MS / 1000.0;
    appendPoint(0, x);
    appendPoint(1, x);
    if (!m_redrawTimer.isActive())
        m_redrawTimer.start();
}

// The numeric fields update even while the plot is frozen. Only a plot redraw increments
// m_redraws, which redrawCount reports.
void ControlPage::redraw()
{
    if (m_haveSample) {
        for (int i = 0; i < 10; ++i)
            m_fields[i]->setText(fieldText(m_newest, i));
    }
    if (!m_pause->isChecked())
        return;
    for (int c = 0; c < 2; ++c) {
        m_curves[c]->setSamples(m_points[c]);
        scaleAxis(c);
    }
    m_plot->replot();
    ++m_redraws;
}

// Points of the old quantity would be wrong on the new axis, so they are dropped. The redraw
// happens at once rather than waiting for the timer.
void ControlPage::on_comboBoxTelQuant_1_currentIndexChanged(int index)
{
    m_points[0].clear();
    setupAxis(0, index);
    redraw();
}

void ControlPage::on_comboBoxTelQuant_2_currentIndexChanged(int index)
{
    m_points[1].clear();
    setupAxis(1, index);
    redraw();
}

// The dead band applies to every request, and the enable flag follows the control box.
void ControlPage::sendDuty(int value)
{
    Q_EMIT dutyCycleRequested(requestFor(value, m_deadBand->value()), m_control->isChecked());
}

void ControlPage::on_horizontalSliderDutyCycle_valueChanged(int value)
{
    {
        // The spin box's signals are blocked so that mirroring the value cannot start a second
        // request.
        const QSignalBlocker block(m_dutySpin);
        m_dutySpin->setValue(value);
    }
    sendDuty(value);
}

void ControlPage::on_spinBoxDutyCycle_editingFinished()
{
    const int value = m_dutySpin->value();
    {
        // The slider's signals are blocked; otherwise its valueChanged slot would send this value
        // a second time.
        const QSignalBlocker block(m_slider);
        m_slider->setValue(value);
    }
    sendDuty(value);
}

// Both inputs go back to 0 silently, so exactly one request leaves: duty 0 with the box's new
// state.
void ControlPage::on_checkBoxDutyCycle_stateChanged(int state)
{
    // A sequence must not resume by itself when control is switched on again.
    if (state != Qt::Checked)
        m_toggling = false;
    {
        const QSignalBlocker block(m_slider);
        m_slider->setValue(0);
    }
    {
        const QSignalBlocker block(m_dutySpin);
        m_dutySpin->setValue(0);
    }
    Q_EMIT dutyCycleRequested(0, state == Qt::Checked);
}

void ControlPage::on_pushButtonToggling_clicked()
{
    // A sequence needs an enabled, checked control box; tuning disables it. The first step follows
    // after TOGGLING_START_MS.
    if (!m_control->isEnabled() || !m_control->isChecked())
        return;
    m_toggling = true;
    m_sequenceTimer.start(TOGGLING_START_MS);
}

// Each step moves the slider without blocking its signals. The slider slot then mirrors the spin
// box and sends the duty, so the sequence drives the controller the same way a hand move does.
void ControlPage::on_changeSequence()
{
    if (!m_toggling)
        return;
    const quint32 seed = quint32(QDateTime::currentSecsSinceEpoch());
    m_slider->setValue(nextToggle(m_slider->value(), seed));
    m_sequenceTimer.start(TOGGLING_STEP_MS);
}

// The dead band and the buttons are not affected here.
void ControlPage::setDriveControlsEnabled(bool on)
{
    m_control->setEnabled(on);
    m_slider->setEnabled(on);
    m_dutySpin->setEnabled(on);
}

void ControlPage::on_pushButtonTuning_clicked()
{
    // Unchecking first runs the stateChanged slot, which ends toggling and sends duty 0 with the
    // drive off. That request leaves before startTestRequested.
    m_control->setChecked(false);
    setDriveControlsEnabled(false);
    m_tuningButton->setEnabled(false); // until the tuning ends
    Q_EMIT startTestRequested();
}

void ControlPage::on_pushButtonStop_clicked()
{
    setDriveControlsEnabled(true);
    m_tuningButton->setEnabled(true);
    // The slider is not blocked, so a duty-0 request leaves with the box's current enable state
    // before stopTestRequested.
    m_slider->setValue(0);
    Q_EMIT stopTestRequested();
    m_toggling = false;
}

void ControlPage::on_pushButtonStopRunning_clicked()
{
    // The signals leave in this order: stop the test, duty 0 with the drive off, then leave run
    // mode. Unchecking the box may emit one more duty-0 request before them.
    m_toggling = false;
    m_control->setChecked(false);
    setDriveControlsEnabled(true);
    m_tuningButton->setEnabled(true);
    Q_EMIT stopTestRequested();
    Q_EMIT dutyCycleRequested(0, false);
    Q_EMIT stopRunningRequested();
}

void ControlPage::driveOff()
{
    m_toggling = false;
    // Exactly one duty-0 request leaves either way: through the stateChanged slot when the box was
    // checked, or directly when it was not.
    if (m_control->isChecked())
        m_control->setChecked(false);
    else
        Q_EMIT dutyCycleRequested(0, false);
}

// The code argument is ignored. An empty message only resets the control without telling the
// operator.
void ControlPage::on_resetControl(QString msg, uint8_t)
{
    m_control->setChecked(false);
    if (!msg.isEmpty())
        Q_EMIT infoRequested(msg, false);
}

void ControlPage::on_testFinished()
{
    setDriveControlsEnabled(true);
    m_tuningButton->setEnabled(true);
}

void ControlPage::on_typeOfController(bool emptyMotor)
{
    // The box is created once and reused. m_choiceBox is a QPointer, so it becomes null if the box
    // is ever deleted and the next call builds a new one.
    if (!m_choiceBox) {
        m_choiceBox = new QMessageBox(this);
        m_choiceBox->setObjectName(QStringLiteral("choiceBox"));
        m_choiceBox->setIcon(QMessageBox::Question);
        m_choiceBox->setFont(QFont(QStringLiteral("Ubuntu-Medium")));
        m_choiceBox->addButton(tr("Default"), QMessageBox::AcceptRole);
        m_choiceBox->addButton(tr("Approx."), QMessageBox::RejectRole);
        connect(m_choiceBox, &QMessageBox::finished, this, [this] {
            // "Default" is 0; "Approx." or closing the box is 1.
            const bool isDefault =
                m_choiceBox->clickedButton() != nullptr &&
                m_choiceBox->buttonRole(m_choiceBox->clickedButton()) == QMessageBox::AcceptRole;
            Q_EMIT controllerChosen(isDefault ? 0 : 1);
        });
    }
    m_choiceBox->setText(
        emptyMotor ? tr("Controller params tuninig is stopped because motor has not propeler or "
                        "propeler is inconvenient. You can set approximation of params or "
                        "default params")
                   : QStringLiteral("Controller params tuninig is stopped. You can set "
                                    "approximation of params or default params"));
    // open() returns at once; the answer arrives through the finished connection as
    // controllerChosen.
    m_choiceBox->open();
}

// The state is stored so that retranslate can rebuild the label text in the new language.
void ControlPage::on_recordingState(bool recording, QString filePath)
{
    m_recording = recording;
    m_recordPath = filePath;
    {
        const QSignalBlocker block(m_record);
        m_record->setChecked(recording);
    }
    if (!recording)
        m_recordState->setText(tr("Samples are not recorded"));
    else if (filePath.isEmpty())
        m_recordState->setText(tr("Recording: the file is named when the motor runs"));
    else
        m_recordState->setText(tr("Recording to %1").arg(filePath));
}

void ControlPage::on_pushButtonOpenRecording_clicked()
{
    // Only one open dialog at a time: a second click just raises it.
    if (m_openDialog) {
        m_openDialog->raise();
        return;
    }
    auto *dialog = new QFileDialog(this, tr("Open recording"),
                                   AppPaths::subDirectory(QStringLiteral("ZRK_Records")),
                                   tr("Recordings (*.csv);;All files (*)"));
    dialog->setObjectName(QStringLiteral("openRecordingDialog"));
    // With WA_DeleteOnClose the dialog deletes itself, and the QPointer then resets m_openDialog
    // to null.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    connect(dialog, &QFileDialog::fileSelected, this, &ControlPage::openRecording);
    m_openDialog = dialog;
    dialog->open();
}

void ControlPage::openRecording(const QString &fileName)
{
    Q_EMIT infoRequested(tr("Opening %1…").arg(QFileInfo(fileName).fileName()), false);
    // The RecordingView answers with opened, which switches to review, or with failed, which only
    // shows a message.
    m_recordingView->open(fileName);
}

void ControlPage::showReview(bool on)
{
    m_reviewing = on;
    for (QComboBox *chooser : m_choosers)
        chooser->setVisible(!on);
    m_plot->setVisible(!on);
    m_recordingView->setVisible(on);
    m_reviewBar->setVisible(on);
}

bool ControlPage::isReviewing() const
{
    return m_reviewing;
}

// Points kept arriving while in review, so redrawing at once shows the live window up to date.
void ControlPage::showLive()
{
    showReview(false);
    {
        const QSignalBlocker block(m_pause);
        m_pause->setChecked(true);
    }
    redraw();
}
