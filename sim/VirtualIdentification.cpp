/*
 * Plays out a motor identification as a timed sequence of estimator states, driving the motor
 * model at a forced speed in each. At the end it writes noisy copies of the configured motor
 * parameters as the result. start resets state and enters the first phase; the caller asks
 * nextEventUs for the next due time and calls advanceTo, which steps through each phase whose end
 * has passed. After finish the identified state is reported until its report time runs out or
 * resultCollected ends it. predictError and ctrlErrorInState stop the sequence in a chosen state.
 */
#include "VirtualIdentification.h"

#include <algorithm>
#include <cmath>

namespace {

// Taking min with this leaves any limit unchanged, so a stage with no end adds no wake-up.
constexpr uint64_t NEVER = ~uint64_t(0);
constexpr uint32_t IDENT_DONE_REPORT_MS = 10000;

} // namespace

VirtualIdentification::VirtualIdentification(const VirtualControllerConfig *cfg,
                                             const _MOTOR_User_Params_ *user,
                                             MOTOR_Ident_Params *result, MotorModel *motor,
                                             std::mt19937 *rng)
    : m_cfg(cfg), m_user(user), m_result(result), m_motor(motor), m_rng(rng)
{
}

// Converts milliseconds into microseconds shortened by identSpeed: 7500 ms at identSpeed 100 gives
// 75000 us. A non-positive speed counts as 1.
uint64_t VirtualIdentification::scaledMs(uint32_t ms) const
{
    const double speed = m_cfg->identSpeed > 0 ? m_cfg->identSpeed : 1.0;
    return static_cast<uint64_t>(std::llround(ms * 1000.0 / speed));
}

double VirtualIdentification::random01()
{
    // Divides a 32-bit engine output by 2^32, giving a value in [0, 1).
    return static_cast<double>((*m_rng)()) / 4294967296.0;
}

QVector<VirtualIdentification::IdentPhase> VirtualIdentification::sequence() const
{
    return {
        {EST_IDLE, 1000},
        {EST_ROVERL, 7500},
        {EST_RS, 10000},
        {EST_RAMPUP, static_cast<uint32_t>(m_user->fluxFrequency) * 200u + 5000u},
        {EST_IDRATED, 3000},
        {EST_RATEDFLUX_OL, 8000},
        {EST_RATEDFLUX, 17600},
        {EST_LOCKROTOR, 2000},
        {EST_LS, 15000},
        {EST_RR, 5000},
        {EST_RAMPDOWN, 2000},
        {EST_MOTORIDENTIFIED, 0},
    };
}

void VirtualIdentification::start(uint64_t nowUs)
{
    m_phases = sequence();
    m_active = true;
    m_failed = false;
    m_done = false;
    m_error = 0;
    m_ctrlState = CTRL_ONLINE;
    m_pendingPredict = 0;
    m_failInState = 0;

    // A predicted failure holds until the setting it depends on was corrected.
    const uint8_t s = m_cfg->predictError;
    // The baseline is taken at the first predicted start and is never reset by start or stop. For
    // EST_RAMPUP the fix is indResCurrent reaching 1.5 times that baseline (baseline 10 needs 15);
    // for EST_RATEDFLUX it is any change of fluxFrequency.
    if (s == EST_RAMPUP || s == EST_RATEDFLUX) {
        const int value = s == EST_RAMPUP ? int(m_user->indResCurrent) : int(m_user->fluxFrequency);
        if (m_predictBaseline < 0)
            m_predictBaseline = value;
        const bool corrected =
            s == EST_RAMPUP ? value >= ((m_predictBaseline * 3) >> 1) : value != m_predictBaseline;
        if (!corrected) {
            m_pendingPredict = s;
            m_failInState = s;
        }
    }
    enterPhase(0, nowUs);
}

void VirtualIdentification::enterPhase(int index, uint64_t nowUs)
{
    m_index = index;
    const IdentPhase phase = m_phases.at(index);
    m_estState = phase.estState;
    // polePairs is clamped to at least 1, so fluxFrequency 20 with 7 pole pairs gives about 171.4
    // rpm.
    const double fluxRpm = m_user->fluxFrequency * 60.0 / std::max<int>(1, m_user->polePairs);
    const double idCurrent = m_user->idCurrent / 100.0;

    // Failures are checked before EST_MOTORIDENTIFIED, so they take precedence. Setting the end
    // time to NEVER halts advanceTo while m_active stays set.
    if (m_failInState && phase.estState == m_failInState) {
        // The estimator gives up where the prediction said it would.
        m_failed = true;
        m_error = m_failInState;
        m_estState = EST_ERROR;
        m_ctrlState = CTRL_ERROR;
        m_phaseEndUs = NEVER;
        m_motor->setForcedSpeed(false);
        return;
    }
    if (m_cfg->ctrlErrorInState && phase.estState == m_cfg->ctrlErrorInState) {
        // The control loop fails while the estimator still reports its state.
        m_failed = true;
        m_ctrlState = CTRL_ERROR;
        m_phaseEndUs = NEVER;
        m_motor->setForcedSpeed(false);
        return;
    }
    if (phase.estState == EST_MOTORIDENTIFIED) {
        finish(nowUs);
        return;
    }
    switch (phase.estState) {
    case EST_RAMPUP:
        m_motor->setForcedSpeed(true, fluxRpm, idCurrent);
        break;
    case EST_IDRATED:
    case EST_RATEDFLUX_OL:
    case EST_RATEDFLUX:
    case EST_LOCKROTOR:
    case EST_LS:
    case EST_RR:
        // The speed alternates by phase index: index 4 runs at 0.9 of fluxRpm, and index 5 at
        // 1.15.
        m_motor->setForcedSpeed(true, fluxRpm * (index % 2 ? 1.15 : 0.9), idCurrent);
        break;
    case EST_RAMPDOWN:
        m_motor->setForcedSpeed(true, 0.0, idCurrent * 0.5);
        break;
    default:
        m_motor->setForcedSpeed(true, 0.0, m_user->indResCurrent / 100.0);
        break;
    }
    // identMinStateMs is a floor on each phase. EST_RS at identSpeed 1000 lasts 10000 us, but a
    // floor of 50 ms makes it 50000 us.
    m_phaseEndUs =
        nowUs + std::max(scaledMs(phase.durationMs), uint64_t(m_cfg->identMinStateMs) * 1000u);
}

void VirtualIdentification::finish(uint64_t nowUs)
{
    auto noisy = [this](float v) {
        // Scales by a factor drawn from [1 - noise, 1 + noise). With noise 0.1 and a draw of 0.75,
        // the factor is 1.05.
        return static_cast<float>(v * (1.0 + m_cfg->identNoise * (2.0 * random01() - 1.0)));
    };
    m_result->Rs = noisy(m_cfg->motorRs);
    m_result->Ls_d = noisy(m_cfg->motorLsD);
    m_result->Ls_q = noisy(m_cfg->motorLsQ);
    m_result->Flux = noisy(m_cfg->motorFlux);
    m_motor->setForcedSpeed(false);
    m_active = false;
    m_done = true;
    m_estState = EST_MOTORIDENTIFIED;
    m_ctrlState = CTRL_ONLINE;
    m_phaseEndUs = NEVER;
    m_doneUntilUs =
        nowUs + std::max(scaledMs(IDENT_DONE_REPORT_MS), uint64_t(m_cfg->identMinStateMs) * 1000u);
}

void VirtualIdentification::stop()
{
    if (m_active || m_done)
        m_motor->setForcedSpeed(false);
    m_active = false;
    m_done = false;
    m_failed = false;
    m_phaseEndUs = NEVER;
    m_estState = EST_IDLE;
    m_ctrlState = CTRL_IDLE;
    m_pendingPredict = 0;
}

void VirtualIdentification::resultCollected(uint64_t nowUs)
{
    if (m_done && !m_active)
        m_doneUntilUs = nowUs;
}

uint64_t VirtualIdentification::nextEventUs(uint64_t limit) const
{
    uint64_t next = limit;
    if (m_active)
        next = std::min(next, m_phaseEndUs);
    if (m_done)
        next = std::min(next, m_doneUntilUs);
    return next;
}

void VirtualIdentification::advanceTo(uint64_t nowUs)
{
    // Loops so that one late call can cross several phases; each phase it enters starts at nowUs,
    // not at the previous phase's end.
    while (m_active && nowUs >= m_phaseEndUs) {
        if (m_index + 1 < m_phases.size())
            enterPhase(m_index + 1, nowUs);
        else
            finish(nowUs);
    }
    if (m_done && nowUs >= m_doneUntilUs) {
        m_done = false;
        m_estState = EST_IDLE;
        m_ctrlState = CTRL_IDLE;
    }
}
