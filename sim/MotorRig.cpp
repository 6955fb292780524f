/*
 * Drives a MotorModel straight from a duty command and gains, with no protocol in between. drive()
 * builds the whole Drive record from the config and the stored gains. tick() advances the model
 * one tick and returns its sample. setGains takes effect only at the next drive(), because the
 * gains are copied into the Drive there.
 */
#include "MotorRig.h"

#include "device/PingHelper.h"

MotorRig::MotorRig(const VirtualControllerConfig &cfg)
    : m_cfg(cfg), m_noise(cfg.seed), m_kpUnits(cfg.kp), m_kiUnits(cfg.ki)
{
    m_model.reset();
}

void MotorRig::setGains(uint16_t kpUnits, uint16_t kiUnits)
{
    m_kpUnits = kpUnits;
    m_kiUnits = kiUnits;
}

void MotorRig::drive(int16_t dutyPercent, bool enable)
{
    MotorModel::Drive d;
    // The controller stays in run mode between the tool's steps.
    d.enabled = true;
    d.reference = PingHelper::dutyToControllerUnits(enable ? dutyPercent : 0) / 16384.0;
    d.kp = m_kpUnits / 1024.0;
    d.ki = m_kiUnits / 1024.0;
    d.maxSpeedRpm = m_cfg.maxSpeedRpm;
    d.accelRpmPerS = m_cfg.acceleration * 100.0;
    d.maxCurrent = m_cfg.defaultMaxCurrent / 10.0;
    d.brakeFraction = 0.7;
    m_model.setDrive(d);
}

ONLINE_QUANTS_S MotorRig::tick()
{
    m_model.advance(TICK_US);
    ONLINE_QUANTS_S s = m_model.sample(0);
    // Noise is added only to a nonzero speed, so a still motor reads exactly zero. The draws come
    // from the generator seeded by the config, so runs with one seed repeat.
    if (s.speed != 0.0f && m_cfg.speedNoiseRpm > 0) {
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        s.speed += static_cast<float>(m_cfg.speedNoiseRpm * u(m_noise));
    }
    return s;
}
