/*
 * Edits the motor controller's PWM-input and motion settings and shows what the controller
 * reports: resistances, run data, error logs and motor hours. The on_fill slots take a device
 * word, fill the widgets with signals blocked, keep the word and the shown values as the baseline,
 * and mark that group Known. Each edit then calls setPwmInParams or setMotionParams. These send
 * only for a Known group and build the outgoing values with SettingsRecord::keepUnchanged, so
 * fields the operator did not touch keep the values that were read. on_emptyParams or a failed
 * read leaves a group Unread or Failed, which disables it. The "Send to device" boxes are
 * indicators: cleared on each send and set again when the controller confirms.
 */
#include "EscSettingsPage.h"

#include "PwmInputPlot.h"
#include "base/Log.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Texts for the brake slider's three positions. on_fillMotionParams maps device intensities 50, 70
// and 90 to positions 0, 1 and 2.
const char *const BRAKE_TEXTS[] = {"50 %", "70 %", "90 %"};

// Gains are 16-bit fields x 1024: four decimals tell every stored value apart.
constexpr double GAIN_MAX = SettingsRecord::GAIN_MAX;
constexpr int GAIN_DECIMALS = 4;

// Reads a style sheet from the Qt resources; a missing resource gives an empty sheet.
QString loadStyle(const QString &name)
{
    QFile file(QStringLiteral(":/style/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QTextBrowser *makeBrowser(const char *name)
{
    auto *b = new QTextBrowser;
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumHeight(70);
    return b;
}

// Mouse events pass through the box and it takes no focus, so only code changes its state.
void makeIndicator(QCheckBox *box)
{
    // Shows the controller's confirmation; the operator does not toggle it.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    box->setFocusPolicy(Qt::NoFocus);
}

} // namespace

EscSettingsPage::EscSettingsPage(QWidget *parent) : QWidget(parent)
{
    buildUi();
    // Starts on defaults with both groups Unread, so nothing can be sent until a read fills them.
    on_emptyParams();
}

// Consulted only by drawPwmPlotQwt when the speed norm is 0. The source may be empty.
void EscSettingsPage::setMotorSpeedLimitSource(std::function<double()> source)
{
    m_motorSpeedLimit = std::move(source);
}

void EscSettingsPage::buildUi()
{
    auto spin = [](const char *name, int min, int max, int step, const QString &suffix = {}) {
        auto *s = new QSpinBox;
        s->setObjectName(QString::fromLatin1(name));
        s->setRange(min, max);
        s->setSingleStep(step);
        s->setSuffix(suffix);
        return s;
    };
    auto check = [this](const char *name, const char *text) {
        auto *c = new QCheckBox;
        c->setObjectName(QString::fromLatin1(name));
        m_tr.add(c, text);
        return c;
    };
    auto label = [this](const char *text) { return m_tr.add(new QLabel, text); };

    // PWM input
    auto *pwmGroup = m_tr.add(new QGroupBox, QT_TR_NOOP("PWM input"), "title");
    m_pwmGroup = pwmGroup;
    pwmGroup->setObjectName(QStringLiteral("groupBoxPwmInput"));
    auto *pwm = new QGridLayout(pwmGroup);
    // Device PWM fields are in 10 us units and are multiplied by 10 when filled: device 100 shows
    // as 1000 us.
    m_pwmLow = spin("spinBoxPwmLow", 800, 1200, 10, QStringLiteral(" us"));
    m_pwmCenter = spin("spinBoxPwmCenter", 1200, 1800, 10, QStringLiteral(" us"));
    m_pwmHigh = spin("spinBoxPwmHigh", 1800, 2200, 10, QStringLiteral(" us"));
    m_deadZone = spin("spinBoxPwmDeadZone", 5, 20, 1, QStringLiteral(" %"));
    m_pwmType = new QComboBox;
    m_pwmType->setObjectName(QStringLiteral("comboBoxPwmType"));
    m_pwmType->addItems({tr("Unipolar"), tr("Bipolar")});
    m_controlType = new QComboBox;
    m_controlType->setObjectName(QStringLiteral("comboBoxControlType"));
    m_controlType->addItems({tr("Voltage"), tr("Speed")});
    m_digitalControl = check("checkBoxDigitalControl", QT_TR_NOOP("Digital control"));
    m_analogControl = check("checkBoxAnalogControl", QT_TR_NOOP("Analog control"));
    // The device stores the speed norm in 10 rpm units, so the ceiling 40950 is 4095 × 10.
    m_speedNorm = spin("spinBoxSpeedNorm", 0, 40950, 10, QStringLiteral(" rpm"));
    m_scale = new QDoubleSpinBox;
    m_scale->setObjectName(QStringLiteral("doubleSpinBoxScale"));
    // The device stores the scale in hundredths: 127 shows as 1.27.
    m_scale->setRange(0.0, 1.27);
    m_scale->setSingleStep(0.01);
    m_scale->setDecimals(2);
    m_sendPwmInput = check("checkBoxSendPwmInput", QT_TR_NOOP("Send to device"));
    makeIndicator(m_sendPwmInput);
    int row = 0;
    pwm->addWidget(label(QT_TR_NOOP("Low")), row, 0);
    pwm->addWidget(m_pwmLow, row++, 1);
    pwm->addWidget(label(QT_TR_NOOP("Center")), row, 0);
    pwm->addWidget(m_pwmCenter, row++, 1);
    pwm->addWidget(label(QT_TR_NOOP("High")), row, 0);
    pwm->addWidget(m_pwmHigh, row++, 1);
    pwm->addWidget(label(QT_TR_NOOP("Dead zone")), row, 0);
    pwm->addWidget(m_deadZone, row++, 1);
    pwm->addWidget(label(QT_TR_NOOP("PWM type")), row, 0);
    pwm->addWidget(m_pwmType, row++, 1);
    pwm->addWidget(label(QT_TR_NOOP("Control type")), row, 0);
    pwm->addWidget(m_controlType, row++, 1);
    pwm->addWidget(label(QT_TR_NOOP("Max Speed")), row, 0);
    pwm->addWidget(m_speedNorm, row++, 1);
    pwm->addWidget(label(QT_TR_NOOP("Scale")), row, 0);
    pwm->addWidget(m_scale, row++, 1);
    pwm->addWidget(m_digitalControl, row++, 0, 1, 2);
    pwm->addWidget(m_analogControl, row++, 0, 1, 2);
    pwm->addWidget(m_sendPwmInput, row++, 0, 1, 2);
    pwm->setRowStretch(row, 1);

    // Motion
    auto *motionGroup = m_tr.add(new QGroupBox, QT_TR_NOOP("Motion"), "title");
    m_motionGroup = motionGroup;
    motionGroup->setObjectName(QStringLiteral("groupBoxMotion"));
    auto *motion = new QGridLayout(motionGroup);
    m_accelerationSlider = new QSlider(Qt::Horizontal);
    m_accelerationSlider->setObjectName(QStringLiteral("horizontalSliderAcceleration"));
    // Slider positions stand for acceleration steps. A fill computes (acc × 100 − 1000) / 500, so
    // device 10 (1000 rpm/s) gives position 0 and device 55 (5500 rpm/s) gives position 9.
    m_accelerationSlider->setRange(0, 18);
    m_acceleration = spin("spinBoxAcceleration", 1000, 10000, 500, QStringLiteral(" rpm/s"));
    // The spin box only shows the slider's value and cannot be edited.
    m_acceleration->setReadOnly(true);
    m_acceleration->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_brakeSlider = new QSlider(Qt::Horizontal);
    m_brakeSlider->setObjectName(QStringLiteral("horizontalSliderBreak"));
    m_brakeSlider->setRange(0, 2);
    m_brakeSlider->setPageStep(1);
    m_brakeSlider->setTickPosition(QSlider::TicksBelow);
    auto *brakeValue = new QLabel(QString::fromLatin1(BRAKE_TEXTS[0]));
    // sliderMoved and fills both end here: the label follows the slider even
    // while its signals are blocked.
    m_brakeValueUpdate = [this, brakeValue] {
        brakeValue->setText(QString::fromLatin1(BRAKE_TEXTS[qBound(0, m_brakeSlider->value(), 2)]));
    };
    m_brake = check("checkBoxBreak", QT_TR_NOOP("Brake"));
    m_reverseDir = check("checkBoxReverseDir", QT_TR_NOOP("Reverse direction"));
    m_deviceIndex = spin("spinBoxIndexDevice", 0, 7, 1);
    // The device stores this time in 50 ms units: 63 shows as 3150 ms.
    m_timeToLeave = spin("spinBoxTimeToLeave", 0, 3150, 50, QStringLiteral(" ms"));
    m_kp = new QDoubleSpinBox;
    m_kp->setObjectName(QStringLiteral("doubleSpinBoxKp"));
    m_kp->setDecimals(GAIN_DECIMALS);
    m_kp->setRange(0.0, GAIN_MAX);
    m_kp->setSingleStep(0.001);
    m_kiKff = new QDoubleSpinBox;
    m_kiKff->setObjectName(QStringLiteral("doubleSpinBoxKi_Kff"));
    m_kiKffLabel = new QLabel;
    m_kiKffLabel->setObjectName(QStringLiteral("labelCtrl_Ki_Kff"));
    m_sendMotion = check("checkBoxSendMotion", QT_TR_NOOP("Send to device"));
    makeIndicator(m_sendMotion);
    row = 0;
    motion->addWidget(label(QT_TR_NOOP("Acceleration")), row, 0);
    motion->addWidget(m_accelerationSlider, row, 1);
    motion->addWidget(m_acceleration, row++, 2);
    motion->addWidget(label(QT_TR_NOOP("Brake intensity")), row, 0);
    motion->addWidget(m_brakeSlider, row, 1);
    motion->addWidget(brakeValue, row++, 2);
    motion->addWidget(m_brake, row, 0);
    motion->addWidget(m_reverseDir, row++, 1, 1, 2);
    motion->addWidget(label(QT_TR_NOOP("Device address")), row, 0);
    motion->addWidget(m_deviceIndex, row++, 1, 1, 2);
    motion->addWidget(label(QT_TR_NOOP("Time to leave")), row, 0);
    motion->addWidget(m_timeToLeave, row++, 1, 1, 2);
    motion->addWidget(label(QT_TR_NOOP("Controller Kp")), row, 0);
    motion->addWidget(m_kp, row++, 1, 1, 2);
    motion->addWidget(m_kiKffLabel, row, 0);
    motion->addWidget(m_kiKff, row++, 1, 1, 2);
    motion->addWidget(m_sendMotion, row++, 0, 1, 3);
    motion->setRowStretch(row, 1);

    // Characteristic
    m_plot = new PwmInputPlot;
    m_plot->setObjectName(QStringLiteral("qwtPlot"));
    m_plot->setStyleSheet(loadStyle(QStringLiteral("blue.css")));
    m_plot->setMinimumSize(260, 200);
    auto *plotGroup = m_tr.add(new QGroupBox, QT_TR_NOOP("PWM input characteristic"), "title");
    auto *plotLayout = new QVBoxLayout(plotGroup);
    plotLayout->addWidget(m_plot);

    // Read-outs
    auto *readGroup = m_tr.add(new QGroupBox, QT_TR_NOOP("Controller data"), "title");
    auto *read = new QGridLayout(readGroup);
    auto button = [this](const char *name, const char *text) {
        auto *b = new QPushButton;
        b->setObjectName(QString::fromLatin1(name));
        m_tr.add(b, text);
        return b;
    };
    m_getRes = button("pushButtonGetRes", QT_TR_NOOP("Read resistances"));
    m_getData = button("pushButtonGetData", QT_TR_NOOP("Read run data"));
    m_getErrors = button("pushButtonGetErrors", QT_TR_NOOP("Read errors"));
    m_clearErrors = button("pushButtonClearErrors", QT_TR_NOOP("Clear errors"));
    m_res = makeBrowser("textBrowserRes");
    m_lastData = makeBrowser("textBrowserLastData");
    m_lastErrors = makeBrowser("textBrowserLastErrors");
    m_prevErrors = makeBrowser("textBrowserPrevErrors");
    m_allErrors = makeBrowser("textBrowserAllErrors");
    m_motorHours = new QLineEdit;
    m_motorHours->setObjectName(QStringLiteral("lineEditMotorHours"));
    m_motorHours->setReadOnly(true);
    read->addWidget(label(QT_TR_NOOP("Resistances")), 0, 0);
    read->addWidget(label(QT_TR_NOOP("Run data")), 0, 1);
    read->addWidget(m_res, 1, 0);
    read->addWidget(m_lastData, 1, 1);
    read->addWidget(m_getRes, 2, 0);
    read->addWidget(m_getData, 2, 1);
    read->addWidget(label(QT_TR_NOOP("Last Errors")), 3, 0);
    read->addWidget(label(QT_TR_NOOP("Previous Errors")), 3, 1);
    read->addWidget(label(QT_TR_NOOP("All Errors")), 3, 2);
    read->addWidget(m_lastErrors, 4, 0);
    read->addWidget(m_prevErrors, 4, 1);
    read->addWidget(m_allErrors, 4, 2);
    read->addWidget(m_getErrors, 5, 0);
    read->addWidget(m_clearErrors, 5, 1);
    auto *hours = new QHBoxLayout;
    hours->addWidget(label(QT_TR_NOOP("Motor hours")));
    hours->addWidget(m_motorHours);
    read->addLayout(hours, 2, 2);

    auto *top = new QHBoxLayout;
    top->addWidget(pwmGroup, 1);
    top->addWidget(motionGroup, 1);
    top->addWidget(plotGroup, 1);
    m_readState = new QLabel;
    m_readState->setObjectName(QStringLiteral("labelSettingsReadState"));
    m_readState->setWordWrap(true);
    m_readState->hide();
    auto *page = new QVBoxLayout(this);
    page->addWidget(m_readState);
    page->addLayout(top, 3);
    page->addWidget(readGroup, 2);

    // Edits go to the controller.
    for (QSpinBox *s : {m_pwmLow, m_pwmCenter, m_pwmHigh, m_deadZone}) {
        connect(s, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
            setPwmInParams();
            drawPwmPlotQwt();
        });
    }
    connect(m_speedNorm, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] {
        setPwmInParams();
        drawPwmPlotQwt();
    });
    connect(m_scale, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this] { setPwmInParams(); });
    connect(m_pwmType, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        applyPwmType(i);
        setPwmInParams();
        drawPwmPlotQwt();
    });
    connect(m_controlType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) {
                applyControlType(i);
                setPwmInParams();
                drawPwmPlotQwt();
                // The gain box now shows the new type's default: that is sent too.
                setMotionParams();
            });
    // At least one of the two control sources stays enabled.
    connect(m_digitalControl, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) {
            const QSignalBlocker block(m_analogControl);
            m_analogControl->setChecked(true);
        }
        setPwmInParams();
    });
    connect(m_analogControl, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) {
            const QSignalBlocker block(m_digitalControl);
            m_digitalControl->setChecked(true);
        }
        setPwmInParams();
    });

    // The read-only spin box follows the slider before the group is sent, so what is shown and
    // what is sent agree.
    connect(m_accelerationSlider, &QSlider::valueChanged, this, [this](int v) {
        m_acceleration->setValue(accelerationFromSlider(v));
        setMotionParams();
    });
    connect(m_brakeSlider, &QSlider::valueChanged, this, [this] {
        m_brakeValueUpdate();
        setMotionParams();
    });
    for (QCheckBox *c : {m_brake, m_reverseDir})
        connect(c, &QCheckBox::toggled, this, [this] { setMotionParams(); });
    for (QSpinBox *s : {m_deviceIndex, m_timeToLeave})
        connect(s, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { setMotionParams(); });
    for (QDoubleSpinBox *s : {m_kp, m_kiKff})
        connect(s, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
                [this] { setMotionParams(); });

    connect(m_getRes, &QPushButton::clicked, this, &EscSettingsPage::readResistanceRequested);
    connect(m_getData, &QPushButton::clicked, this, &EscSettingsPage::readDataLogRequested);
    connect(m_getErrors, &QPushButton::clicked, this, &EscSettingsPage::readErrorLogRequested);
    connect(m_clearErrors, &QPushButton::clicked, this, &EscSettingsPage::clearErrorLogRequested);

    // Sets the gain label, the gain range and the default gain for the control type the box starts
    // with.
    applyControlType(m_controlType->currentIndex());
}

// The item texts are replaced with the boxes' signals blocked, so a language change sends nothing.
// setGroupStates rebuilds the failure message in the new language.
void EscSettingsPage::retranslate()
{
    m_tr.retranslate();
    setGroupStates(m_pwmState, m_motionState);
    {
        const QSignalBlocker a(m_pwmType);
        const QSignalBlocker b(m_controlType);
        m_pwmType->setItemText(0, tr("Unipolar"));
        m_pwmType->setItemText(1, tr("Bipolar"));
        m_controlType->setItemText(0, tr("Voltage"));
        m_controlType->setItemText(1, tr("Speed"));
    }
    m_kiKffLabel->setText(m_controlType->currentIndex() == 0 ? tr("Controller Ki")
                                                              : tr("Controller Kff"));
    drawPwmPlotQwt();
}

void EscSettingsPage::applyPwmType(int index)
{
    // The centre pulse applies only to the bipolar type (index 1).
    m_pwmCenter->setEnabled(index != 0);
}

// Speed control uses the speed norm and voltage control uses the scale. The second gain resets,
// with signals blocked, to 1.25 for speed or 0 for voltage; the caller decides whether to send it.
void EscSettingsPage::applyControlType(int index)
{
    const bool speed = index != 0;
    m_speedNorm->setEnabled(speed);
    m_scale->setEnabled(!speed);
    const QSignalBlocker block(m_kiKff);
    applyGainLabel(index);
    m_kiKff->setValue(speed ? 1.25 : 0.0);
}

void EscSettingsPage::setPwmInParams()
{
    // Values that are not the controller's are never sent as if they were.
    if (m_pwmState != GroupState::Known)
        return;
    // Cleared here; on_updateCheckBox sets it again when the controller confirms.
    m_sendPwmInput->setChecked(false);
    const SettingsRecord asRead = asReadRecord();
    const SettingsRecord r = settingsRecord();
    // The word starts from the last word the device reported, so the bits this page does not edit
    // go back as they were read.
    SET_PWM_IN_PARAMS word = r.toPwmInParams(m_shownPwm);
    // A release controller build only accepts full scale, whatever is entered.
    if (r.scale != asRead.scale && !QLibraryInfo::isDebugBuild())
        word.scale = 100;
    Q_EMIT setPwmInParamsRequested(r.pwmLow, r.pwmCenter, r.pwmHigh, r.deadZone, r.pwmType != 0,
                                   r.controlType != 0, r.digitalControl, r.analogControl,
                                   r.speedNorm, r.scale);
    Q_EMIT pwmInWordRequested(word);
}

void EscSettingsPage::setMotionParams()
{
    // Same rule as the PWM group: only a group read from the controller is sent.
    if (m_motionState != GroupState::Known)
        return;
    m_sendMotion->setChecked(false);
    zrkLog("MAIN_WINDOW:") << "Index" << m_deviceIndex->value();
    const SettingsRecord asRead = asReadRecord();
    const SettingsRecord r = settingsRecord();
    SET_MOTION_PARAMS word = r.toMotionParams(m_shownMotion);
    // An entered gain is truncated to the word's x1024 units.
    auto gain = [](double value) { return uint64_t(qBound(0.0, value * 1024.0, 65535.0)); };
    // A gain that was not edited keeps the word's exact read value rather than going through the
    // double and back.
    if (r.kp != asRead.kp)
        word.Kp = gain(r.kp);
    if (r.ki != asRead.ki)
        word.Ki = gain(r.ki);
    // A negative intensity in the record means "no slider position", so the slider's current
    // position is sent.
    const int brakePosition = r.brakeIntensity >= 0 ? r.brakeIntensity : m_brakeSlider->value();
    Q_EMIT setMotionParamsRequested(SettingsRecord::accelerationSlider(r.acceleration),
                                    brakePosition, r.brakeEnable, r.reverseDir, r.deviceAddress,
                                    r.hwAddress, r.timeToLeave, r.kp, r.ki);
    Q_EMIT motionWordRequested(word);
}

void EscSettingsPage::blockPwmSignals(bool block)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_pwmLow, m_pwmCenter, m_pwmHigh, m_deadZone,
                                                      m_pwmType, m_controlType, m_digitalControl,
                                                      m_analogControl, m_speedNorm, m_scale})
        w->blockSignals(block);
}

void EscSettingsPage::blockMotionSignals(bool block)
{
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_accelerationSlider, m_acceleration, m_brakeSlider, m_brake, m_reverseDir,
             m_deviceIndex, m_timeToLeave, m_kp, m_kiKff})
        w->blockSignals(block);
}

// Device units are converted for display: PWM and speed norm × 10, scale ÷ 100 (pwmLow 100 gives
// 1000 us, scale 127 gives 1.27). The control type's gain label changes without resetting the
// gain, unlike applyControlType.
void EscSettingsPage::on_fillPwmInParams(SET_PWM_IN_PARAMS p, bool forced)
{
    blockPwmSignals(true);
    m_shownPwm = p;
    m_pwmLow->setValue(int(p.pwmLow) * 10);
    m_pwmCenter->setValue(int(p.pwmCenter) * 10);
    m_pwmHigh->setValue(int(p.pwmHigh) * 10);
    m_deadZone->setValue(int(p.deadZone));
    m_pwmType->setCurrentIndex(int(p.pwmType));
    applyPwmType(int(p.pwmType));
    m_controlType->setCurrentIndex(int(p.controlType));
    applyGainLabel(int(p.controlType)); // the gain itself comes with the motion word
    m_digitalControl->setChecked(p.digitalControl);
    m_analogControl->setChecked(p.analogControl);
    m_speedNorm->setValue(int(p.speedNorm) * 10);
    m_speedNorm->setEnabled(p.controlType == 1);
    m_scale->setEnabled(p.controlType == 0);
    m_scale->setValue(double(p.scale) / 100.0);
    blockPwmSignals(false);
    // Taken after the widgets have applied their limits, so the baseline is what is shown, not the
    // raw word.
    m_shownValues.takePwmIn(widgetRecord());
    setGroupStates(GroupState::Known, m_motionState);
    m_sendPwmInput->setChecked(true);
    drawPwmPlotQwt();
    // A forced fill sends the group straight back, now in the Known state.
    if (forced) {
        zrkLog("MAIN_WINDOW:") << "Forced setup Pwm In Params";
        setPwmInParams();
    }
}

void EscSettingsPage::on_fillMotionParams(SET_MOTION_PARAMS p, bool forced)
{
    blockMotionSignals(true);
    m_shownMotion = p;
    m_acceleration->setValue(int(p.acceleration) * 100);
    m_accelerationSlider->setValue((int(p.acceleration) * 100 - 1000) / 500);
    // Only 50, 70 and 90 map to slider positions. Any other intensity leaves the slider where it
    // was, and widgetRecord then reports that old position.
    switch (p.brakeIntense) {
    case 50:
        m_brakeSlider->setValue(0);
        break;
    case 70:
        m_brakeSlider->setValue(1);
        break;
    case 90:
        m_brakeSlider->setValue(2);
        break;
    default:
        break; // not a position of the slider: leave it
    }
    m_brakeValueUpdate();
    m_brake->setChecked(p.brakeEnable);
    m_reverseDir->setChecked(p.reverseDir);
    m_deviceIndex->setValue(int(p.deviceAddress));
    // A hardware-set address is shown but cannot be edited.
    m_deviceIndex->setReadOnly(p.hwAddress);
    m_deviceIndex->setButtonSymbols(p.hwAddress ? QAbstractSpinBox::NoButtons
                                                : QAbstractSpinBox::UpDownArrows);
    m_timeToLeave->setValue(int(p.timeToLeave) * 50);
    // Gains are stored × 1024: 1280 shows as 1.25.
    m_kp->setValue(double(p.Kp) / 1024.0);
    m_kiKff->setValue(double(p.Ki) / 1024.0);
    blockMotionSignals(false);
    m_shownValues.takeMotion(widgetRecord());
    setGroupStates(m_pwmState, GroupState::Known);
    m_sendMotion->setChecked(true);
    zrkLog("MAIN_WINDOW:") << "Motion fills" << int(p.acceleration);
    if (forced) {
        zrkLog("MAIN_WINDOW:") << "Forced setup Motion Params";
        setMotionParams();
    }
}

// Takes tuned gains in × 1024 units and updates the shown word and the baseline without sending.
// Values are saturated to 0..65535 and the fractions dropped, so Kp 1280.7 stores 1280 and shows
// 1.2507 before rounding to four decimals. Because the baseline matches, the next send treats
// these gains as unchanged.
void EscSettingsPage::on_fillController(double Kp, double Ki)
{
    blockMotionSignals(true);
    m_shownMotion.Kp = uint64_t(qBound(0.0, Kp, 65535.0)) & 0xFFFF;
    m_shownMotion.Ki = uint64_t(qBound(0.0, Ki, 65535.0)) & 0xFFFF;
    m_kp->setValue(Kp / 1024.0);
    m_kiKff->setValue(Ki / 1024.0);
    blockMotionSignals(false);
    m_shownValues.kp = m_kp->value();
    m_shownValues.ki = m_kiKff->value();
    zrkLog("MAIN_WINDOW:") << "Controller set params";
}

// Hours do not wrap at 24: 3725 s gives 01:02:05, and 360000 s gives 100:00:00.
QString EscSettingsPage::formatMotorHours(uint32_t seconds)
{
    const uint32_t h = seconds / 3600;
    const uint32_t m = (seconds / 60) % 60;
    const uint32_t s = seconds % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

void EscSettingsPage::on_fillMotorHours(uint32_t motorHours)
{
    const QString text = formatMotorHours(motorHours);
    m_motorHours->setText(text);
    zrkLog("MAIN_WINDOW:") << "Motor hours" << text;
}

// Each non-zero mask gets a heading with its hex value, followed by the decoded names; masks of 0
// add nothing, so two zeros give an empty string.
QString EscSettingsPage::errorsHtml(uint32_t errors, uint32_t warnings)
{
    QStringList lines;
    if (errors != 0) {
        lines << QStringLiteral("<b><u>Errors</b> <i>(0x") + QString::number(errors, 16)
                     + QStringLiteral(")</i></u>");
        lines << ParamsTypes::errorNames(errors);
    }
    if (warnings != 0) {
        lines << QStringLiteral("<b><u>Warns</b> <i>(0x") + QString::number(warnings, 16)
                     + QStringLiteral(")</i></u>");
        lines << ParamsTypes::warningNames(warnings);
    }
    return lines.join(QStringLiteral("<br>"));
}

void EscSettingsPage::on_fillErrors(ERROR_WARN_LOG log)
{
    m_lastErrors->setHtml(errorsHtml(log.lastErrors, log.lastWarnings));
    m_prevErrors->setHtml(errorsHtml(log.prevErrors, log.prevWarnings));
    m_allErrors->setHtml(errorsHtml(log.allErrors, log.allWarnings));
}

// Temperatures are stored offset by 50 (raw 75 gives 25 °C), the average current in tenths (123
// gives 12.3 A) and the peak current in 1/256 A (640 gives 2.5 A).
QString EscSettingsPage::runDataHtml(const RUN_DATA &data)
{
    const QString indent = QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;");
    QStringList lines;
    lines << QStringLiteral("<u>Max temp ESC</u>")
          << indent + QString::number(int(data.maxTempEsc) - 50) + QStringLiteral("\u00b0C");
    lines << QStringLiteral("<u>Max temp Motor</u>")
          << indent + QString::number(int(data.maxTempMotor) - 50) + QStringLiteral("\u00b0C");
    lines << QStringLiteral("<u>Avg current</u>")
          << indent + QString::number(double(data.avgCurrent) / 10.0, 'f', 1) + QStringLiteral("A");
    lines << QStringLiteral("<u>Max current</u>")
          << indent + QString::number(double(data.peakCurrent) / 256.0, 'f', 1)
                 + QStringLiteral("A");
    return lines.join(QStringLiteral("<br>"));
}

void EscSettingsPage::on_fillData(RUN_DATA data)
{
    m_lastData->setHtml(runDataHtml(data));
}

// Each resistance is shown with six decimals under its heading.
QString EscSettingsPage::resistancesHtml(const RESISTANCE &res)
{
    const QString indent = QStringLiteral("&nbsp;&nbsp;&nbsp;&nbsp;");
    const std::pair<const char *, float> rows[] = {
        {"<u>Phase A</u>", res.phaseA},
        {"<u>Phase B</u>", res.phaseB},
        {"<u>Phase C</u>", res.phaseC},
        {"<u>Global</u>", res.global},
    };
    QStringList lines;
    for (const auto &r : rows)
        lines << QString::fromLatin1(r.first) << indent + QString::number(double(r.second), 'f', 6);
    return lines.join(QStringLiteral("<br>"));
}

void EscSettingsPage::on_fillResistances(RESISTANCE res)
{
    m_res->clear();
    m_res->setHtml(resistancesHtml(res));
}

// Defaults are written with all signals blocked, so none of them is sent. applyControlType(1) sets
// the gain to 1.25, which is then overwritten with the box's minimum. The zeroed shown gains make
// the baseline match.
void EscSettingsPage::on_emptyParams()
{
    blockPwmSignals(true);
    blockMotionSignals(true);
    m_pwmLow->setValue(1000);
    m_pwmCenter->setValue(1500);
    m_pwmHigh->setValue(2000);
    m_deadZone->setValue(m_deadZone->minimum());
    m_pwmType->setCurrentIndex(0);
    applyPwmType(0);
    m_controlType->setCurrentIndex(1);
    applyControlType(1);
    m_speedNorm->setValue(1000);
    m_speedNorm->setEnabled(true);
    m_scale->setValue(0.0);
    m_analogControl->setChecked(true);
    m_digitalControl->setChecked(false);
    m_accelerationSlider->setValue(0);
    m_acceleration->setValue(1000);
    m_brakeSlider->setValue(0);
    m_brakeValueUpdate();
    m_brake->setChecked(false);
    m_reverseDir->setChecked(false);
    m_deviceIndex->setReadOnly(false);
    m_deviceIndex->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    m_deviceIndex->setValue(0);
    m_timeToLeave->setValue(150);
    m_kp->setValue(0.0);
    m_kiKff->setValue(m_kiKff->minimum());
    m_shownMotion.Kp = 0;
    m_shownMotion.Ki = 0;
    blockPwmSignals(false);
    blockMotionSignals(false);
    // Nothing shown now is the controller's: nothing may be sent until read.
    setGroupStates(GroupState::Unread, GroupState::Unread);
    m_lastErrors->clear();
    m_prevErrors->clear();
    m_allErrors->clear();
    m_lastData->clear();
    m_res->clear();
    drawPwmPlotQwt();
}

// Bit 0 stands for the PWM group and bit 1 for motion; a group whose bit is clear keeps its state.
// With items 0x02 only motion becomes Failed.
void EscSettingsPage::on_readFailed(uint16_t items)
{
    // Device::DATA_PWM_IN, Device::DATA_MOTION
    setGroupStates((items & 0x01) ? GroupState::Failed : m_pwmState,
                   (items & 0x02) ? GroupState::Failed : m_motionState);
}

// Only Known enables a group. Only Failed adds a message; Unread disables the group silently and
// the message label is hidden.
void EscSettingsPage::setGroupStates(GroupState pwm, GroupState motion)
{
    m_pwmState = pwm;
    m_motionState = motion;
    m_pwmGroup->setEnabled(pwm == GroupState::Known);
    m_motionGroup->setEnabled(motion == GroupState::Known);
    QStringList lines;
    if (pwm == GroupState::Failed)
        lines << tr("The PWM-input settings could not be read from the controller: they are "
                    "unknown and cannot be changed until a read succeeds.");
    if (motion == GroupState::Failed)
        lines << tr("The motion settings could not be read from the controller: they are "
                    "unknown and cannot be changed until a read succeeds.");
    m_readState->setText(lines.join(QLatin1Char('\n')));
    m_readState->setVisible(!lines.isEmpty());
}

void EscSettingsPage::on_updateCheckBox(int pwmIn, int motion)
{
    // PartiallyChecked stands for "leave this mark as it is".
    if (pwmIn != Qt::PartiallyChecked)
        m_sendPwmInput->setCheckState(Qt::CheckState(pwmIn));
    if (motion != Qt::PartiallyChecked)
        m_sendMotion->setCheckState(Qt::CheckState(motion));
}

void EscSettingsPage::setDeviceControlsEnabled(bool importExport, bool controlBoxes)
{
    Q_UNUSED(importExport)
    m_digitalControl->setEnabled(controlBoxes);
    m_analogControl->setEnabled(controlBoxes);
}

// Voltage control plots up to 100. Speed control plots up to the speed norm, or the motor's limit
// when the norm is 0, or 0 when no limit source is set. A dead zone of 10 % becomes 0.1.
void EscSettingsPage::drawPwmPlotQwt()
{
    const bool bipolar = m_pwmType->currentIndex() != 0;
    const bool speed = m_controlType->currentIndex() != 0;
    double max = 100.0;
    if (speed) {
        max = m_speedNorm->value();
        if (max == 0.0)
            max = m_motorSpeedLimit ? m_motorSpeedLimit() : 0.0;
    }
    m_plot->draw(bipolar, speed, max, m_deadZone->value() / 100.0);
}

// Both gain types share one range and precision; only the label and the step differ.
void EscSettingsPage::applyGainLabel(int controlType)
{
    const bool speed = controlType != 0;
    m_kiKffLabel->setText(speed ? tr("Controller Kff") : tr("Controller Ki"));
    m_kiKff->setDecimals(GAIN_DECIMALS);
    m_kiKff->setRange(0.0, GAIN_MAX);
    m_kiKff->setSingleStep(speed ? 0.01 : 0.001);
}

// The values the controller reported, rebuilt from the last words shown.
SettingsRecord EscSettingsPage::asReadRecord() const
{
    return SettingsRecord::fromDevice(m_shownPwm, m_shownMotion);
}

SettingsRecord EscSettingsPage::settingsRecord() const
{
    // Compares the widgets with m_shownValues and keeps the as-read value wherever a field was not
    // changed.
    return SettingsRecord::keepUnchanged(asReadRecord(), m_shownValues, widgetRecord());
}

SettingsRecord EscSettingsPage::widgetRecord() const
{
    SettingsRecord r;
    r.pwmLow = m_pwmLow->value();
    r.pwmCenter = m_pwmCenter->value();
    r.pwmHigh = m_pwmHigh->value();
    r.deadZone = m_deadZone->value();
    r.pwmType = m_pwmType->currentIndex();
    r.controlType = m_controlType->currentIndex();
    r.digitalControl = m_digitalControl->isChecked();
    r.analogControl = m_analogControl->isChecked();
    r.speedNorm = m_speedNorm->value();
    r.scale = m_scale->value();
    r.acceleration = SettingsRecord::accelerationFromSlider(m_accelerationSlider->value());
    r.brakeIntensity = m_brakeSlider->value();
    r.brakeEnable = m_brake->isChecked();
    r.reverseDir = m_reverseDir->isChecked();
    r.deviceAddress = m_deviceIndex->value();
    // The address counts as hardware-set exactly when its box is read-only, which the fills and
    // applySettingsRecord set.
    r.hwAddress = m_deviceIndex->isReadOnly();
    r.timeToLeave = m_timeToLeave->value();
    r.kp = m_kp->value();
    r.ki = m_kiKff->value();
    return r;
}

// Loads a record into the widgets and returns how many values the widgets changed. A pwmLow of 700
// becomes 800 and counts as one. Each group is sent only if its values differ from those before
// the call, and only when that group is Known.
int EscSettingsPage::applySettingsRecord(const SettingsRecord &r)
{
    const SettingsRecord before = widgetRecord();
    int clamped = 0;
    auto setInt = [&clamped](auto *widget, int value) {
        widget->setValue(value);
        clamped += widget->value() != value;
    };
    auto setReal = [&clamped](QDoubleSpinBox *widget, double value) {
        widget->setValue(value);
        // Rounding to the shown decimals is no clamp.
        clamped += std::abs(widget->value() - value) > 0.5 * std::pow(10.0, -widget->decimals());
    };
    auto setIndex = [&clamped](QComboBox *box, int index) {
        const int bounded = qBound(0, index, box->count() - 1);
        clamped += bounded != index;
        box->setCurrentIndex(bounded);
    };

    blockPwmSignals(true);
    blockMotionSignals(true);
    setInt(m_pwmLow, r.pwmLow);
    setInt(m_pwmCenter, r.pwmCenter);
    setInt(m_pwmHigh, r.pwmHigh);
    setInt(m_deadZone, r.deadZone);
    setIndex(m_pwmType, r.pwmType);
    applyPwmType(m_pwmType->currentIndex());
    setIndex(m_controlType, r.controlType);
    applyControlType(m_controlType->currentIndex());
    m_digitalControl->setChecked(r.digitalControl);
    // Forces analog on when digital is off, so one source stays on. The adjustment is not counted.
    m_analogControl->setChecked(r.analogControl || !r.digitalControl);
    setInt(m_speedNorm, r.speedNorm);
    setReal(m_scale, r.scale);

    // The record's acceleration goes through a slider position, so a clamp is counted on the
    // position and the spin box follows the slider.
    setInt(m_accelerationSlider, SettingsRecord::accelerationSlider(r.acceleration));
    m_acceleration->setValue(accelerationFromSlider(m_accelerationSlider->value()));
    // -1 means the record has no brake position; the slider keeps its current one.
    if (r.brakeIntensity != -1)
        setInt(m_brakeSlider, r.brakeIntensity);
    m_brakeValueUpdate();
    m_brake->setChecked(r.brakeEnable);
    m_reverseDir->setChecked(r.reverseDir);
    m_deviceIndex->setReadOnly(r.hwAddress);
    m_deviceIndex->setButtonSymbols(r.hwAddress ? QAbstractSpinBox::NoButtons
                                                : QAbstractSpinBox::UpDownArrows);
    setInt(m_deviceIndex, r.deviceAddress);
    setInt(m_timeToLeave, r.timeToLeave);
    setReal(m_kp, r.kp);
    setReal(m_kiKff, r.ki);
    blockPwmSignals(false);
    blockMotionSignals(false);

    // Compared with the widget state before the call, so a record that matches what is shown sends
    // nothing.
    const SettingsRecord after = widgetRecord();
    drawPwmPlotQwt();
    if (!after.samePwmIn(before))
        setPwmInParams();
    if (!after.sameMotion(before))
        setMotionParams();
    return clamped;
}
