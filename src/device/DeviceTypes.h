#pragma once

// Records shared with the controller. Their byte images travel over the link
// unchanged, so every layout is fixed and checked at compile time.

#include <QMetaType>
#include <QString>
#include <cstddef>
#include <cstdint>

enum Device_State_e : uint32_t {
    DEVICE_NONE = 0,
    DEVICE_CONNECTED = 1,
    DEVICE_RUNNING = 2,
    DEVICE_BOOT_RUN = 3,
    DEVICE_BOOT_CONNECTED = 4,
};

struct Device_FW_s
{
    uint8_t fw_h = 0;
    uint8_t fw_m = 0;
    uint8_t fw_l = 0;
};

struct SET_PWM_IN_PARAMS
{
    uint64_t pwmLow : 8;        // us / 10
    uint64_t pwmCenter : 8;     // us / 10
    uint64_t pwmHigh : 8;       // us / 10
    uint64_t deadZone : 5;      // percent
    uint64_t reserved1 : 3;
    uint64_t pwmType : 1;       // 0 unipolar, 1 bipolar
    uint64_t controlType : 1;   // 0 voltage, 1 speed
    uint64_t digitalControl : 1;
    uint64_t analogControl : 1;
    uint64_t speedNorm : 12;    // rpm / 10
    uint64_t scale : 7;         // percent
    uint64_t reserved2 : 9;
};

struct SET_MOTION_PARAMS
{
    uint64_t acceleration : 8;  // rpm/s / 100
    uint64_t brakeIntense : 7;  // percent
    uint64_t brakeEnable : 1;
    uint64_t reverseDir : 1;
    uint64_t deviceAddress : 3;
    uint64_t hwAddress : 1;
    uint64_t timeToLeave : 6;   // value / 50
    uint64_t reserved : 5;
    uint64_t Kp : 16;           // gain x 1024
    uint64_t Ki : 16;           // gain x 1024
};

struct MOTOR_Ident_Params
{
    float Rs;
    float Ls_d;
    float Ls_q;
    float Flux;
};

struct _MOTOR_User_Params_
{
    uint16_t voltage_scale;     // 0.1 V
    uint16_t maxFrequency;      // Hz
    uint16_t maxMotorCurrent;   // 0.1 A
    uint8_t polePairs;
    uint8_t validData;
    uint32_t fluxFrequency : 8; // Hz
    uint32_t indResCurrent : 12; // 0.01 A
    uint32_t idCurrent : 12;    // 0.01 A
};

// The identified parameters followed directly by the user parameters, flat so
// that every field is reached by its own name.
struct MOTOR_TOTAL
{
    float Rs;
    float Ls_d;
    float Ls_q;
    float Flux;
    uint16_t voltage_scale;
    uint16_t maxFrequency;
    uint16_t maxMotorCurrent;
    uint8_t polePairs;
    uint8_t validData;
    uint32_t fluxFrequency : 8;
    uint32_t indResCurrent : 12;
    uint32_t idCurrent : 12;
};

// One telemetry sample.
struct ONLINE_QUANTS_S
{
    uint16_t reserved;
    float torque;   // Nm
    float speed;    // rpm
    float is;       // A
    float vdc;      // V
    float vs;       // V
    float power;    // W
    float rs;       // Ohm
    float flux;     // V/Hz
    int16_t temp;   // degC
    uint32_t pwm;   // us
};

// Status items of a 0x23 or 0x70 answer, each with its presence flag.
struct Poll_Answer_s
{
    bool hasIdentState = false;
    uint8_t identState = 0; // high nibble estimator state, low nibble control state
    bool hasSavedId = false;
    uint8_t savedId = 0;    // 'A', 'E' or 'G': the record the controller just stored
    bool hasPredict = false;
    uint8_t predict = 0;
    bool hasStallCode = false;
    uint8_t stallCode = 0;
    bool hasErrorCode = false;
    uint8_t errorCode = 0;
};

static_assert(sizeof(Device_FW_s) == 3, "Device_FW_s layout");
static_assert(sizeof(SET_PWM_IN_PARAMS) == 8, "SET_PWM_IN_PARAMS layout");
static_assert(sizeof(SET_MOTION_PARAMS) == 8, "SET_MOTION_PARAMS layout");
static_assert(sizeof(MOTOR_Ident_Params) == 16, "MOTOR_Ident_Params layout");
static_assert(sizeof(_MOTOR_User_Params_) == 12, "_MOTOR_User_Params_ layout");
static_assert(sizeof(MOTOR_TOTAL) == 28, "MOTOR_TOTAL layout");
static_assert(offsetof(MOTOR_TOTAL, voltage_scale) == sizeof(MOTOR_Ident_Params),
              "MOTOR_TOTAL user part follows the identified part");
static_assert(offsetof(MOTOR_TOTAL, polePairs) == 16 + offsetof(_MOTOR_User_Params_, polePairs),
              "MOTOR_TOTAL user part layout");

namespace DeviceTypes {
constexpr int ONLINE_QUANTS_COUNT = 11;
}

// Quantity names and units, indexed by quantity index (7 is pwm).
extern const char *const Online_Quants_Strings[DeviceTypes::ONLINE_QUANTS_COUNT];
extern const char *const Online_Quants_Units[DeviceTypes::ONLINE_QUANTS_COUNT];

Q_DECLARE_METATYPE(Device_State_e)
Q_DECLARE_METATYPE(Device_FW_s)
Q_DECLARE_METATYPE(SET_PWM_IN_PARAMS)
Q_DECLARE_METATYPE(SET_MOTION_PARAMS)
Q_DECLARE_METATYPE(MOTOR_TOTAL)
Q_DECLARE_METATYPE(ONLINE_QUANTS_S)
Q_DECLARE_METATYPE(Poll_Answer_s)
