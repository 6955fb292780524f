#pragma once

#include "MotorModel.h"
#include "VirtualControllerConfig.h"
#include "device/DeviceTypes.h"

#include <QVector>
#include <cstdint>
#include <random>

// The controller's motor identification: the estimator's phases in turn, each
// driving the motor its own way, a failure where the configuration predicts
// one, and the identified values at the end. Pure: time comes from the
// controller, which owns the settings, the stored motor values and the motor.
class VirtualIdentification
{
public:
    // Estimator states reported during an identification (high nibble of the
    // poll's first status byte); the low nibble is the control state.
    enum : uint8_t {
        EST_ERROR = 0,
        EST_IDLE = 1,
        EST_ROVERL = 2,
        EST_RS = 3,
        EST_RAMPUP = 4,
        EST_IDRATED = 5,
        EST_RATEDFLUX_OL = 6,
        EST_RATEDFLUX = 7,
        EST_RAMPDOWN = 8,
        EST_LOCKROTOR = 9,
        EST_LS = 10,
        EST_RR = 11,
        EST_MOTORIDENTIFIED = 12,
        CTRL_ERROR = 0,
        CTRL_IDLE = 1,
        CTRL_ONLINE = 3,
    };

    struct IdentPhase
    {
        uint8_t estState;
        uint32_t durationMs; // before scaling by identSpeed
    };

    // user: the settings it runs with; result: where the identified values go.
    VirtualIdentification(const VirtualControllerConfig *cfg, const _MOTOR_User_Params_ *user,
                          MOTOR_Ident_Params *result, MotorModel *motor, std::mt19937 *rng);

    void start(uint64_t nowUs);
    void stop();
    // Enters the phases due by nowUs; a finished identification is reported
    // for a while, then the estimator is idle again.
    void advanceTo(uint64_t nowUs);
    // The earlier of limit and the next change.
    uint64_t nextEventUs(uint64_t limit) const;
    // The identified values were read: reporting the finish may end.
    void resultCollected(uint64_t nowUs);
    QVector<IdentPhase> sequence() const;

    bool isActive() const { return m_active; }
    bool isFailed() const { return m_failed; }
    // Running or just finished: the poll's status carries the states.
    bool isReported() const { return m_active || m_done; }
    uint8_t estimatorState() const { return m_estState; }
    uint8_t controlState() const { return m_ctrlState; }
    uint8_t error() const { return m_error; }
    void setError(uint8_t error) { m_error = error; }
    // The predicted failure, told once.
    uint8_t pendingPredict() const { return m_pendingPredict; }
    void clearPendingPredict() { m_pendingPredict = 0; }

private:
    void enterPhase(int index, uint64_t nowUs);
    void finish(uint64_t nowUs);
    uint64_t scaledMs(uint32_t ms) const;
    double random01();

    const VirtualControllerConfig *m_cfg;
    const _MOTOR_User_Params_ *m_user;
    MOTOR_Ident_Params *m_result;
    MotorModel *m_motor;
    std::mt19937 *m_rng;

    bool m_active = false;
    bool m_failed = false;
    bool m_done = false;
    int m_index = 0;
    uint64_t m_phaseEndUs = 0;
    uint64_t m_doneUntilUs = 0;
    QVector<IdentPhase> m_phases;
    uint8_t m_estState = EST_IDLE;
    uint8_t m_ctrlState = CTRL_IDLE;
    uint8_t m_error = 0;
    uint8_t m_pendingPredict = 0;
    uint8_t m_failInState = 0;
    int m_predictBaseline = -1;
};
