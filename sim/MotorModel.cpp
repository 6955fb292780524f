/*
 * Steps the motor physics in fixed 100 µs steps: advance() adds the requested time to the
 * remainder carried from its last call and runs step() once per whole step. step() calls
 * speedLoop() every tenth step, which ramps the reference and sets the current reference. It then
 * moves the q-axis current toward its target within the bus-voltage limit, integrates the rotor
 * speed against load and friction, and updates the delayed speed estimate, bus sag, temperatures
 * and run statistics. Configuration values are read through m_cfg on every step; sample() packs
 * the state into telemetry without changing it.
 */
#include "MotorModel.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double PI = 3.14159265358979323846;
// About 9.549, so 100 rad/s is about 955 rpm.
constexpr double RPM_PER_RAD_S = 60.0 / (2.0 * PI);
constexpr double CURRENT_TAU_S = 0.5e-3; // closed current loop
constexpr double ESC_THERMAL_TAU_S = 60.0;
// At equilibrium a steady 20 A lifts the controller 0.1 * 400 = 40 degC above ambient.
constexpr double ESC_HEATING = 0.1; // degC per A^2 at equilibrium
constexpr double MOTOR_THERMAL_TAU_S = 120.0;
constexpr double MOTOR_HEATING = 0.12;
constexpr double COPPER_TEMPCO = 0.0039; // per degC

double clampValue(double v, double lo, double hi)
{
    return std::min(std::max(v, lo), hi);
}

} // namespace

MotorModel::MotorModel(const VirtualControllerConfig *cfg) : m_cfg(cfg)
{
    // Battery voltage and ambient temperature come from the configuration, so cfg must point to a
    // live object here and on every step.
    reset();
}

void MotorModel::reset()
{
    m_omega = 0.0;
    m_speedEst = m_speedEstOut = 0.0;
    m_speedDelay.clear();
    m_speedDelayPos = 0;
    m_iq = m_iqRef = m_vq = 0.0;
    m_integral = 0.0;
    m_refRpm = 0.0;
    m_vbus = m_cfg->batteryVoltage;
    m_power = 0.0;
    m_tempEsc = m_tempMotor = m_cfg->ambientTemp;
    m_maxTempEsc = m_maxTempMotor = m_cfg->ambientTemp;
    m_peakCurrent = m_currentSum = 0.0;
    m_currentSamples = 0;
    m_remainderUs = 0;
    m_loopCounter = 0;
    m_forced = false;
}

void MotorModel::setForcedSpeed(bool on, double rpm, double current)
{
    m_forced = on;
    m_forcedRpm = rpm;
    m_forcedCurrent = current;
    // Leaving identification restarts the speed loop from the shaft's present speed, with no
    // integral left over and no jump of the ramped reference.
    if (!on) {
        m_integral = 0.0;
        m_refRpm = speedRpm();
    }
    // The estimator locks onto the field the identification turns.
    if (on) {
        m_speedEst = m_speedEstOut = speedRpm();
        // Filling the delay line with the same value keeps older estimates from coming out of it
        // later.
        std::fill(m_speedDelay.begin(), m_speedDelay.end(), m_speedEst);
    }
}

double MotorModel::speedRpm() const
{
    return m_omega * RPM_PER_RAD_S;
}

double MotorModel::torque() const
{
    // Flux over 2π gives lambda; torque is 1.5 * pole pairs * lambda * iq.
    const double lambda = m_cfg->motorFlux / (2.0 * PI);
    return 1.5 * m_cfg->polePairs * lambda * m_iq;
}

double MotorModel::estimatedRs() const
{
    // Rs grows 0.39 % per degC above 25; at 75 degC it is 1 + 0.0039 * 50 = 1.195 times the
    // configured value.
    return m_cfg->motorRs * (1.0 + COPPER_TEMPCO * (m_tempMotor - 25.0));
}

double MotorModel::averageCurrent() const
{
    // Returns 0 before any driven step rather than dividing by zero.
    return m_currentSamples ? m_currentSum / static_cast<double>(m_currentSamples) : 0.0;
}

void MotorModel::advance(uint32_t microseconds)
{
    const uint32_t stepUs = static_cast<uint32_t>(STEP_S * 1e6);
    // With a 100 µs step, a remainder of 30 plus 250 µs gives 280: two steps run and 80 µs carry
    // over.
    uint64_t total = static_cast<uint64_t>(m_remainderUs) + microseconds;
    while (total >= stepUs) {
        step();
        total -= stepUs;
    }
    m_remainderUs = static_cast<uint32_t>(total);
}

void MotorModel::speedLoop()
{
    const Drive &d = m_drive;
    // The floor of 1 rpm keeps the per-unit divisions below finite.
    const double maxSpeed = std::max(1.0, d.maxSpeedRpm);
    double target = clampValue(d.reference, -1.0, 1.0) * maxSpeed;
    if (d.reverse)
        target = -target;
    if (!d.enabled)
        target = 0.0;

    // The reference follows the command at the configured acceleration.
    const double dt = STEP_S * SPEED_LOOP_DIVIDER;
    // The loop runs every 1 ms, so at 10000 rpm/s the reference moves at most 10 rpm per call.
    const double maxStep = std::max(1.0, d.accelRpmPerS) * dt;
    m_refRpm += clampValue(target - m_refRpm, -maxStep, maxStep);

    // When disabled, the reference still ramps toward zero, but the integral and current reference
    // are cleared.
    if (!d.enabled) {
        m_integral = 0.0;
        m_iqRef = 0.0;
        return;
    }
    if (!d.speedMode)
        return; // the voltage follows the duty directly in step()

    const double speed = m_speedEstOut;
    const double error = (m_refRpm - speed) / maxSpeed;
    // With maxSpeed 10000, reference 5000 and speed 0, kp 4 gives 4 * 2500 / 10000 = 1.0, while
    // the error is 0.5.
    const double proportional = d.kp * (SETPOINT_WEIGHT * m_refRpm - speed) / maxSpeed;
    m_integral += d.ki * INTEGRAL_RATE * error * dt;
    // The integral stops growing once the output is at its limit (no wind-up).
    m_integral = clampValue(m_integral, -1.0 - proportional, 1.0 - proportional);
    const double out = clampValue(proportional + m_integral, -1.0, 1.0);
    m_iqRef = out * d.maxCurrent;
}

void MotorModel::step()
{
    const VirtualControllerConfig &c = *m_cfg;
    const double dt = STEP_S;
    const double lambda = c.motorFlux / (2.0 * PI);
    const double kt = 1.5 * c.polePairs * lambda;
    // The floors on rs and ls keep the later divisions and the time constant finite.
    const double rs = std::max(1e-4, estimatedRs());
    const double ls = std::max(1e-7, static_cast<double>(c.motorLsQ));
    const double backEmf = lambda * c.polePairs * m_omega;
    // Per-phase limit; a 24 V bus gives about 13.86 V.
    const double vmax = std::max(0.0, m_vbus) / std::sqrt(3.0);

    if (++m_loopCounter >= SPEED_LOOP_DIVIDER) {
        m_loopCounter = 0;
        speedLoop();
    }

    const bool driven = m_forced || m_drive.enabled;
    if (m_forced) {
        // Identification: the estimator turns the field at its own pace.
        const double rate = 3000.0 * dt;
        double rpm = speedRpm();
        rpm += clampValue(m_forcedRpm - rpm, -rate, rate);
        m_omega = rpm / RPM_PER_RAD_S;
        m_iq = m_forcedCurrent;
        m_vq = rs * m_iq + lambda * c.polePairs * m_omega;
    } else if (driven) {
        double target;
        if (m_drive.speedMode) {
            target = m_iqRef;
            // Braking against the rotation is limited, or off for a freewheeling drive.
            const double brake = clampValue(m_drive.brakeFraction, 0.0, 1.0) * m_drive.maxCurrent;
            // With maxCurrent 20 and brakeFraction 0.7, at most 14 A may oppose a rotation faster
            // than 1 rad/s.
            if (m_omega > 1.0 && target < -brake)
                target = -brake;
            if (m_omega < -1.0 && target > brake)
                target = brake;
        } else {
            // Duty mode: the ramped reference sets a fraction of vmax, and the current is what
            // that voltage drives against back-EMF through rs.
            const double frac =
                clampValue(m_refRpm / std::max(1.0, m_drive.maxSpeedRpm), -1.0, 1.0);
            target = (frac * vmax - backEmf) / rs;
            target = clampValue(target, -m_drive.maxCurrent, m_drive.maxCurrent);
        }
        // The current loop cannot push more than the bus voltage allows.
        const double hi = (vmax - backEmf) / rs;
        const double lo = (-vmax - backEmf) / rs;
        target = clampValue(target, std::min(lo, hi), std::max(lo, hi));
        const double tau = std::max(CURRENT_TAU_S, ls / rs);
        // First-order approach; with tau 0.5 ms and a 0.1 ms step the current closes about 18 % of
        // the gap per step.
        m_iq = target + (m_iq - target) * std::exp(-dt / tau);
        m_vq = clampValue(rs * m_iq + backEmf, -vmax, vmax);
    } else {
        // Output stage off: the motor coasts, no current.
        m_iq = 0.0;
        m_vq = 0.0;
    }

    // A stall holds the rotor only while it is driven; an undriven rotor coasts normally.
    if (c.stall && driven) {
        m_omega = 0.0;
    } else if (!m_forced) {
        const double te = kt * m_iq;
        const double friction = c.frictionTorque;
        const double inertia = c.rotorInertia + (c.propeller ? c.propellerInertia : 0.0);
        double load = c.viscousDamping * m_omega;
        if (c.propeller)
            load += c.propellerLoad * m_omega * std::fabs(m_omega);
        // Below 0.5 rad/s the rotor stays held while net torque does not exceed friction.
        if (std::fabs(m_omega) < 0.5 && std::fabs(te - load) <= friction) {
            m_omega = 0.0; // held by static friction
        } else {
            // At standstill friction takes the sign of the driving torque, so it opposes the start
            // of motion.
            const double sign = m_omega > 0 ? 1.0 : (m_omega < 0 ? -1.0 : (te > 0 ? 1.0 : -1.0));
            const double accel = (te - load - sign * friction) / std::max(1e-9, inertia);
            const double next = m_omega + accel * dt;
            // Friction stops the rotor; it never reverses it.
            if (!driven && ((m_omega > 0 && next < 0) || (m_omega < 0 && next > 0)))
                m_omega = 0.0;
            else
                m_omega = next;
        }
    }

    // With a 5 ms filter each step closes 0.1 / 5 = 2 % of the gap; a filter no longer than a step
    // passes the speed through.
    const double filterS = std::max(0.0f, c.speedFilterMs) * 1e-3;
    if (filterS > dt)
        m_speedEst += (speedRpm() - m_speedEst) * dt / filterS;
    else
        m_speedEst = speedRpm();
    // The delay is rounded to whole steps: 2 ms gives 20 steps, 0.04 ms gives none.
    const size_t delaySteps = static_cast<size_t>(std::max(0.0f, c.speedDelayMs) * 1e-3 / dt + 0.5);
    if (delaySteps == 0) {
        m_speedEstOut = m_speedEst;
    } else {
        if (m_speedDelay.size() != delaySteps) {
            m_speedDelay.assign(delaySteps, m_speedEst);
            m_speedDelayPos = 0;
        }
        // Read before write, so the output is the estimate from delaySteps steps earlier.
        m_speedEstOut = m_speedDelay[m_speedDelayPos];
        m_speedDelay[m_speedDelayPos] = m_speedEst;
        m_speedDelayPos = (m_speedDelayPos + 1) % delaySteps;
    }

    // Electrical power drawn from the bus and the battery's sag.
    m_power = 1.5 * m_vq * m_iq;
    // Negative power lowers the bus current sign, so regeneration lifts the bus above the battery
    // voltage.
    const double ibus = m_power / std::max(1.0, m_vbus);
    m_vbus = std::max(0.0, c.batteryVoltage - c.batteryResistance * ibus);

    const double i2 = m_iq * m_iq;
    m_tempEsc += ((c.ambientTemp + ESC_HEATING * i2) - m_tempEsc) * dt / ESC_THERMAL_TAU_S;
    m_tempMotor += ((c.ambientTemp + MOTOR_HEATING * i2) - m_tempMotor) * dt / MOTOR_THERMAL_TAU_S;
    m_maxTempEsc = std::max(m_maxTempEsc, m_tempEsc);
    m_maxTempMotor = std::max(m_maxTempMotor, m_tempMotor);

    // Current statistics count driven steps only; spinning time below counts any step above 1
    // rad/s.
    if (driven) {
        const double absI = std::fabs(m_iq);
        m_peakCurrent = std::max(m_peakCurrent, absI);
        m_currentSum += absI;
        ++m_currentSamples;
    }
    if (std::fabs(m_omega) > 1.0)
        m_spinningUs += static_cast<uint64_t>(dt * 1e6);
}

ONLINE_QUANTS_S MotorModel::sample(uint32_t pwmInputUs) const
{
    ONLINE_QUANTS_S s{};
    s.torque = static_cast<float>(torque());
    s.speed = static_cast<float>(m_speedEstOut);
    s.is = static_cast<float>(m_iq);
    s.vdc = static_cast<float>(m_vbus);
    s.vs = static_cast<float>(phaseVoltage());
    // Regenerative power is reported as zero; the temperature is rounded to the nearest degree.
    s.power = static_cast<float>(std::max(0.0, m_power));
    s.rs = static_cast<float>(estimatedRs());
    s.flux = m_cfg->motorFlux;
    s.temp = static_cast<int16_t>(std::lround(m_tempEsc));
    s.pwm = pwmInputUs;
    return s;
}
