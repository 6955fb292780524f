#pragma once

#include "device/DeviceTypes.h"
#include "TrTexts.h"
#include "params/ParamsTypes.h"
#include "params/SettingsRecord.h"

#include <functional>

#include <QWidget>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTextBrowser;
class PwmInputPlot;

// Page 1: the controller's PWM-input and motion settings, gains and read-outs.
// Edits leave as the two "send" signals; values read back arrive through the
// on_fill... slots, which never send unless asked to (forced).
class EscSettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit EscSettingsPage(QWidget *parent = nullptr);

    // Output range of the PWM-input characteristic when speed control has no
    // norm: the motor's top speed, or 0 without a device.
    void setMotorSpeedLimitSource(std::function<double()> source);

    static QString formatMotorHours(uint32_t seconds);
    static int accelerationFromSlider(int sliderValue) { return sliderValue * 500 + 1000; }
    static QString errorsHtml(uint32_t errors, uint32_t warnings);
    static QString resistancesHtml(const RESISTANCE &res);
    static QString runDataHtml(const RUN_DATA &data);

    void drawPwmPlotQwt();
    void retranslate();

Q_SIGNALS:
    void setPwmInParamsRequested(int low, int center, int high, int deadZone, bool bipolar,
                                 bool speedControl, bool digitalControl, bool analogControl,
                                 int speedNorm, double scale);
    void setMotionParamsRequested(int acceleration, int brakeIntense, bool brakeEnable,
                                  bool reverseDir, int deviceAddress, bool hwAddress,
                                  int timeToLeave, double Kp, double Ki);
    // The complete words to store: what the operator changed, every other
    // field exactly as the controller sent it.
    void pwmInWordRequested(SET_PWM_IN_PARAMS word);
    void motionWordRequested(SET_MOTION_PARAMS word);
    void readResistanceRequested();
    void readDataLogRequested();
    void readErrorLogRequested();
    void clearErrorLogRequested();

public Q_SLOTS:
    void on_fillPwmInParams(SET_PWM_IN_PARAMS pwmInParams, bool forced);
    void on_fillMotionParams(SET_MOTION_PARAMS motionParams, bool forced);
    void on_fillController(double Kp, double Ki);
    void on_fillMotorHours(uint32_t motorHours);
    void on_fillErrors(ERROR_WARN_LOG log);
    void on_fillData(RUN_DATA data);
    void on_fillResistances(RESISTANCE res);
    void on_emptyParams();
    // A read was given up (Device::DataBit): that group is unknown.
    void on_readFailed(uint16_t items);
    void on_updateCheckBox(int pwmIn, int motion);
    void setDeviceControlsEnabled(bool importExport, bool controlBoxes);

private:
    void buildUi();
    void setPwmInParams();
    void setMotionParams();
    void applyPwmType(int index);
    void applyControlType(int index);
    void blockPwmSignals(bool block);
    void blockMotionSignals(bool block);

    std::function<double()> m_motorSpeedLimit;
    std::function<void()> m_brakeValueUpdate;

    QSpinBox *m_pwmLow = nullptr;
    QSpinBox *m_pwmCenter = nullptr;
    QSpinBox *m_pwmHigh = nullptr;
    QSpinBox *m_deadZone = nullptr;
    QComboBox *m_pwmType = nullptr;
    QComboBox *m_controlType = nullptr;
    QCheckBox *m_digitalControl = nullptr;
    QCheckBox *m_analogControl = nullptr;
    QSpinBox *m_speedNorm = nullptr;
    QDoubleSpinBox *m_scale = nullptr;
    QCheckBox *m_sendPwmInput = nullptr;

    QSlider *m_accelerationSlider = nullptr;
    QSpinBox *m_acceleration = nullptr;
    QSlider *m_brakeSlider = nullptr;
    QCheckBox *m_brake = nullptr;
    QCheckBox *m_reverseDir = nullptr;
    QSpinBox *m_deviceIndex = nullptr;
    QSpinBox *m_timeToLeave = nullptr;
    QDoubleSpinBox *m_kp = nullptr;
    QDoubleSpinBox *m_kiKff = nullptr;
    QLabel *m_kiKffLabel = nullptr;
    QCheckBox *m_sendMotion = nullptr;

    QTextBrowser *m_res = nullptr;
    QTextBrowser *m_lastData = nullptr;
    QTextBrowser *m_lastErrors = nullptr;
    QTextBrowser *m_prevErrors = nullptr;
    QTextBrowser *m_allErrors = nullptr;
    QLineEdit *m_motorHours = nullptr;
    QPushButton *m_getRes = nullptr;
    QPushButton *m_getData = nullptr;
    QPushButton *m_getErrors = nullptr;
    QPushButton *m_clearErrors = nullptr;
    PwmInputPlot *m_plot = nullptr;
    TrTexts m_tr{"EscSettingsPage"};

    // Gain label, range and step of the control type; the value stays.
    void applyGainLabel(int controlType);
    // The words last shown as read from the controller, and the widgets'
    // values right after each group was filled from them.
    SET_PWM_IN_PARAMS m_shownPwm{};
    SET_MOTION_PARAMS m_shownMotion{};
    SettingsRecord m_shownValues;
    enum class GroupState { Unread, Known, Failed };
    GroupState m_pwmState = GroupState::Unread;
    GroupState m_motionState = GroupState::Unread;
    QWidget *m_pwmGroup = nullptr;
    QWidget *m_motionGroup = nullptr;
    QLabel *m_readState = nullptr;
    void setGroupStates(GroupState pwm, GroupState motion);
    SettingsRecord asReadRecord() const;

public:
    // The widgets' values as they stand.
    SettingsRecord widgetRecord() const;
    // The page's values (the motor is not the page's): what the operator
    // changed, every other value as the controller sent it.
    SettingsRecord settingsRecord() const;
    // Both groups show words read from the controller.
    bool settingsKnown() const
    {
        return m_pwmState == GroupState::Known && m_motionState == GroupState::Known;
    }
    // Shows the record's values, each clamped by its widget, and hands each
    // group that changed to the controller once. Returns how many values the
    // widgets clamped.
    int applySettingsRecord(const SettingsRecord &record);
};
