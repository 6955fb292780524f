#pragma once

#include "VirtualControllerConfig.h"
#include "device/DeviceTypes.h"

#include <cstdint>
#include <vector>

// Physics of the motor on the controller's output: a fast current loop limited
// by the bus voltage, the rotor with its load, the controller's speed loop on
// its estimator's late and low-passed speed, the battery's sag and the heating
// of controller and motor. Pure: time advances only through advance().
class MotorModel
{
public:
    // What the controller's firmware commands, taken from its stored settings.
    struct Drive
    {
        bool enabled = false;        // output stage on
        double reference = 0.0;      // duty command as a fraction of full scale, -1..1
        bool speedMode = true;       // speed loop; otherwise the duty sets the voltage
        double kp = 4.0;             // proportional gain (per unit speed error -> per unit current)
        double ki = 0.09;            // integral gain
        double maxSpeedRpm = 10000;  // speed at full scale
        double accelRpmPerS = 10000; // reference ramp
        double maxCurrent = 20.0;    // A
        double brakeFraction = 0.7;  // braking current allowed, fraction of maxCurrent
        bool reverse = false;
    };

    // The integral gain acts per unit error and second times this factor.
    static constexpr double INTEGRAL_RATE = 190.0;
    // The proportional term sees this share of the reference, so that a step
    // of the command does not kick the current to its limit.
    static constexpr double SETPOINT_WEIGHT = 0.5;
    static constexpr double STEP_S = 100e-6;      // physics step
    static constexpr int SPEED_LOOP_DIVIDER = 10; // speed loop every 1 ms

    explicit MotorModel(const VirtualControllerConfig *cfg);

    void setDrive(const Drive &drive) { m_drive = drive; }
    const Drive &drive() const { return m_drive; }
    // Identification turns the shaft at a commanded speed with a set current.
    void setForcedSpeed(bool on, double rpm = 0.0, double current = 0.0);

    void advance(uint32_t microseconds);
    void reset();

    double speedRpm() const;
    // What the controller's estimator makes of the speed: its speed loop and
    // its telemetry see this, not the shaft.
    double estimatedSpeedRpm() const { return m_speedEstOut; }
    double current() const { return m_iq; }
    double torque() const;
    double busVoltage() const { return m_vbus; }
    double phaseVoltage() const { return m_vq < 0 ? -m_vq : m_vq; }
    double power() const { return m_power; }
    double tempEsc() const { return m_tempEsc; }
    double tempMotor() const { return m_tempMotor; }
    double estimatedRs() const;
    double referenceRpm() const { return m_refRpm; }

    // Run statistics since the last clear.
    double peakCurrent() const { return m_peakCurrent; }
    double averageCurrent() const;
    double maxTempEsc() const { return m_maxTempEsc; }
    double maxTempMotor() const { return m_maxTempMotor; }
    uint64_t spinningMicroseconds() const { return m_spinningUs; }

    ONLINE_QUANTS_S sample(uint32_t pwmInputUs) const;

private:
    void step();
    void speedLoop();

    const VirtualControllerConfig *m_cfg;
    Drive m_drive;
    bool m_forced = false;
    double m_forcedRpm = 0.0;
    double m_forcedCurrent = 0.0;

    double m_omega = 0.0;             // rad/s mechanical
    double m_speedEst = 0.0;          // rpm, the estimator's low-passed speed
    double m_speedEstOut = 0.0;       // the same, as late as the estimator reports it
    std::vector<double> m_speedDelay; // one entry per physics step
    size_t m_speedDelayPos = 0;
    double m_iq = 0.0; // A
    double m_iqRef = 0.0;
    double m_vq = 0.0;       // V, phase
    double m_integral = 0.0; // per unit
    double m_refRpm = 0.0;   // ramped reference
    double m_vbus = 0.0;
    double m_power = 0.0;
    double m_tempEsc = 25.0;
    double m_tempMotor = 25.0;
    uint32_t m_remainderUs = 0;
    int m_loopCounter = 0;

    double m_peakCurrent = 0.0;
    double m_currentSum = 0.0;
    uint64_t m_currentSamples = 0;
    double m_maxTempEsc = 25.0;
    double m_maxTempMotor = 25.0;
    uint64_t m_spinningUs = 0;
};
