/*
 * Simulates a motor controller on a serial line: bytes go in through receive(), model time moves
 * only through advance(), and the bytes the controller sends back are collected with takeOutput().
 * Answers are queued with a model-time due stamp, so output appears only once advance() has moved
 * the clock past that stamp. The mode chooses which side reads incoming bytes: the framed
 * application protocol or the raw-byte bootloader. The bootloader, motor model and identification
 * all share this object's configuration, settings and random source, and the identification part
 * holds pointers to them, which is why copying is deleted.
 */
#pragma once

#include "MotorModel.h"
#include "VirtualBootloader.h"
#include "VirtualControllerConfig.h"
#include "VirtualIdentification.h"
#include "device/DeviceTypes.h"
#include "link/ADB_Protocol.h"

#include <QByteArray>
#include <QVector>
#include <cstddef>
#include <cstdint>
#include <random>

// The controller as seen from the serial line: its application firmware (frame
// protocol), its bootloader (raw bytes), the motor it drives and the line's
// echo. Pure: no I/O, no threads, no timers; time moves only with advance().
class VirtualController
{
public:
    // Resetting is the switch between firmware and bootloader; the mode to take up afterwards is
    // kept in m_modeAfterReset.
    enum class Mode { Application, Bootloader, Resetting };

    using IdentPhase = VirtualIdentification::IdentPhase;

    explicit VirtualController(const VirtualControllerConfig &cfg = {});
    // Its parts point at its configuration and settings.
    VirtualController(const VirtualController &) = delete;
    VirtualController &operator=(const VirtualController &) = delete;

    void receive(const uint8_t *data, size_t n);
    void receive(const QByteArray &bytes);
    void advance(uint32_t microseconds);
    QByteArray takeOutput();
    VirtualControllerConfig &config() { return m_cfg; }
    const VirtualControllerConfig &config() const { return m_cfg; }

    // Inspection.
    uint64_t nowUs() const { return m_nowUs; }
    // Model time at which delayed output is next due; UINT64_MAX when none is.
    uint64_t nextOutputDueUs() const;
    Mode mode() const { return m_mode; }
    bool inBootloader() const { return m_mode == Mode::Bootloader; }
    bool isRunning() const { return m_running; }
    bool isIdentifying() const { return m_identification.isActive(); }
    bool identificationFailed() const { return m_identification.isFailed(); }
    bool isSilent() const;
    // Only the low eight bits of the motion word's device address field are returned.
    uint8_t address() const { return static_cast<uint8_t>(m_motion.deviceAddress); }
    SET_PWM_IN_PARAMS pwmInParams() const { return m_pwmIn; }
    SET_MOTION_PARAMS motionParams() const { return m_motion; }
    _MOTOR_User_Params_ userParams() const { return m_user; }
    MOTOR_Ident_Params identParams() const { return m_ident; }
    uint8_t estimatorState() const { return m_identification.estimatorState(); }
    uint8_t controlState() const { return m_identification.controlState(); }
    int16_t dutyCommand() const { return m_duty; }
    bool controlEnabled() const { return m_controlFlag; }
    // The last control poll received, as sent (kept after run mode ends).
    bool lastControlEnabled() const { return m_lastControlEnabled; }
    int16_t lastControlDuty() const { return m_lastControlDuty; }
    const MotorModel &motor() const { return m_motor; }
    const VirtualBootloader &bootloader() const { return m_boot; }
    const QByteArray &flash() const { return m_boot.flash(); }
    uint32_t motorSeconds() const;
    ONLINE_QUANTS_S telemetry() const;
    int framesHandled() const { return m_framesHandled; }
    // The counter array has 256 entries, so every uint8_t id indexes it without a range check.
    int framesHandled(uint8_t msgId) const { return m_framesById[msgId]; }
    int answersDropped() const { return m_answersDropped; }
    // Telemetry answers that left for the line (dropped ones not counted).
    int telemetryAnswers() const { return m_telemetryAnswers; }
    QVector<IdentPhase> identSequence() const { return m_identification.sequence(); }

    // Stored settings, for tests that need a given starting point.
    void setMotionParams(const SET_MOTION_PARAMS &p) { m_motion = p; }
    void setPwmInParams(const SET_PWM_IN_PARAMS &p) { m_pwmIn = p; }
    void setUserParams(const _MOTOR_User_Params_ &p) { m_user = p; }
    void setIdentParams(const MOTOR_Ident_Params &p) { m_ident = p; }

    static bool isMotionAcceptable(const SET_MOTION_PARAMS &p);
    static bool isPwmInAcceptable(const SET_PWM_IN_PARAMS &p);
    // These overloads take the settings currently held as well, so that acceptance can depend on
    // them as well as on the new values.
    static bool isMotionAcceptable(const SET_MOTION_PARAMS &p, const SET_MOTION_PARAMS &held);
    static bool isPwmInAcceptable(const SET_PWM_IN_PARAMS &p, const SET_PWM_IN_PARAMS &held);
    static bool isUserAcceptable(const _MOTOR_User_Params_ &p);

private:
    // An answer waiting for the line: its bytes leave once model time reaches due.
    struct Pending
    {
        uint64_t due;
        QByteArray bytes;
    };
    // A record write with the model time it completes and the letter that identifies it.
    struct Store
    {
        uint64_t due;
        char letter;
    };

    void handleFrame(const ADB_Protocol::ADB_MSG &msg);
    void answer(uint8_t id, const QByteArray &payload);
    void answerRaw(const QByteArray &bytes, uint32_t delayUs);
    // The default delay is read from the configuration at each call, so a change made between two
    // advance() calls applies to the next answer.
    void answerRaw(const QByteArray &bytes) { answerRaw(bytes, m_cfg.answerDelayUs); }
    QByteArray statusBlock();
    void storeRecord(char letter);
    void applyDrive();
    double pwmInputFraction() const;
    void enterBootloader();
    void enterApplication();
    void processEvents();
    uint64_t nextEventUs(uint64_t limit) const;
    double random01();

    VirtualControllerConfig m_cfg;
    // Both the controller and the identification draw from this one generator, so the order of
    // draws decides every noise value and fault.
    std::mt19937 m_rng;
    uint64_t m_nowUs = 0;
    Mode m_mode = Mode::Application;
    Mode m_modeAfterReset = Mode::Application;
    uint64_t m_resetEndUs = 0;

    ADB_Protocol m_protocol;
    ADB_Protocol::ADB_SETTINGS m_protocolSettings;
    VirtualBootloader m_boot;
    MotorModel m_motor;

    QByteArray m_out;
    QVector<Pending> m_pending;
    QVector<Store> m_stores;
    // Letters of records already stored.
    QByteArray m_savedLetters;

    SET_PWM_IN_PARAMS m_pwmIn{};
    SET_MOTION_PARAMS m_motion{};
    _MOTOR_User_Params_ m_user{};
    MOTOR_Ident_Params m_ident{};
    uint32_t m_errors[6] = {};

    bool m_running = false;
    bool m_controlFlag = false;
    int16_t m_duty = 0;
    uint64_t m_lastControlUs = 0;
    bool m_lastControlEnabled = false;
    int16_t m_lastControlDuty = 0;
    bool m_stalled = false;
    uint64_t m_blockedSinceUs = 0;
    bool m_errorLogged = false;

    // Declared after every member whose address it takes. It must stay below them so that it is
    // built after them and its pointers refer to live members of this object.
    VirtualIdentification m_identification{&m_cfg, &m_user, &m_ident, &m_motor, &m_rng};

    int m_framesHandled = 0;
    // Zero at construction; each handled frame presumably adds one at its message id.
    int m_framesById[256] = {};
    int m_answersDropped = 0;
    int m_telemetryAnswers = 0;
};
