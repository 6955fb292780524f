#pragma once

#include "MotorModel.h"
#include "VirtualControllerConfig.h"
#include "device/DeviceTypes.h"

#include <cstdint>
#include <random>

// The virtual motor under the tool's duty command without the protocol in
// between: one telemetry sample per 50 ms tick, the controller in run mode
// with the given speed-loop gains. For benchmarks and tests of the tuning,
// which need thousands of passes faster than a link can carry them.
class MotorRig
{
public:
    static constexpr uint32_t TICK_US = 50000;

    explicit MotorRig(const VirtualControllerConfig &cfg = {});

    // Gains in the controller's units (x 1024).
    void setGains(uint16_t kpUnits, uint16_t kiUnits);
    uint16_t kpUnits() const { return m_kpUnits; }
    uint16_t kiUnits() const { return m_kiUnits; }
    // The tool's command: percent, and whether the tool drives at all.
    void drive(int16_t dutyPercent, bool enable);
    // One tick of model time; the sample the next poll would report.
    ONLINE_QUANTS_S tick();

    const VirtualControllerConfig &config() const { return m_cfg; }
    const MotorModel &model() const { return m_model; }

private:
    VirtualControllerConfig m_cfg;
    MotorModel m_model{&m_cfg};
    std::mt19937 m_noise;
    uint16_t m_kpUnits;
    uint16_t m_kiUnits;
};
