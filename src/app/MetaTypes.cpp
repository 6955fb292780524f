/*
 * Registers the fixed-width integers under their typedef names, the device records and ADB_MSG
 * with Qt's meta-type system, so queued signals can copy them between threads; call it once,
 * before such a connection first carries one.
 */
#include "MetaTypes.h"




void registerZrkMetaTypes()
{
    qRegisterMetaType<uint8_t>("uint8_t");
    qRegisterMetaType<int8_t>("int8_t");
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<int16_t>("int16_t");
    qRegisterMetaType<uint32_t>("uint32_t");
    qRegisterMetaType<Device_State_e>("Device_State_e");
    qRegisterMetaType<Device_FW_s>("Device_FW_s");
    qRegisterMetaType<SET_PWM_IN_PARAMS>("SET_PWM_IN_PARAMS");
    qRegisterMetaType<SET_MOTION_PARAMS>("SET_MOTION_PARAMS");
    qRegisterMetaType<MOTOR_TOTAL>("MOTOR_TOTAL");
    qRegisterMetaType<ONLINE_QUANTS_S>("ONLINE_QUANTS_S");
    qRegisterMetaType<Poll_Answer_s>("Poll_Answer_s");
    qRegisterMetaType<ADB_Protocol::ADB_MSG>("ADB_Protocol::ADB_MSG");
}
