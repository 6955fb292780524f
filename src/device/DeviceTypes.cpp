/*
 * Display names and units of the telemetry quantities, in two arrays indexed alike by quantity
 * index.
 */
#include "DeviceTypes.h"

const char *const Online_Quants_Strings[DeviceTypes::ONLINE_QUANTS_COUNT] = {
    "None", "Torque", "Speed", "I", "V-Dc", "V", "Power", "Pwm", "Rs", "Flux", "Temp",
};

const char *const Online_Quants_Units[DeviceTypes::ONLINE_QUANTS_COUNT] = {
    "", "Nm", "rpm", "A", "V", "V", "W", "us", "Ohm", "V/Hz", "\u00b0C",
};
