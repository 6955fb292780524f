/*
 * Registers the link's types and each controller record that queued signals carry by value, under
 * the names the signal signatures use, so Qt can copy them between threads.
 */
#include "MetaTypes.h"

void registerZrkMetaTypes()
{
    registerLinkMetaTypes();
    qRegisterMetaType<Device_State_e>("Device_State_e");
    qRegisterMetaType<Device_FW_s>("Device_FW_s");
    qRegisterMetaType<SET_PWM_IN_PARAMS>("SET_PWM_IN_PARAMS");
    qRegisterMetaType<SET_MOTION_PARAMS>("SET_MOTION_PARAMS");
    qRegisterMetaType<MOTOR_TOTAL>("MOTOR_TOTAL");
    qRegisterMetaType<ONLINE_QUANTS_S>("ONLINE_QUANTS_S");
    qRegisterMetaType<Poll_Answer_s>("Poll_Answer_s");
}
