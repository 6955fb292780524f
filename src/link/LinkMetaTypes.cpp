/*
 * Registers the integer widths and the ADB frame with Qt's meta-type system under the names the
 * link's queued signals use.
 */
#include "LinkMetaTypes.h"

void registerLinkMetaTypes()
{
    qRegisterMetaType<uint8_t>("uint8_t");
    qRegisterMetaType<int8_t>("int8_t");
    qRegisterMetaType<uint16_t>("uint16_t");
    qRegisterMetaType<int16_t>("int16_t");
    qRegisterMetaType<uint32_t>("uint32_t");
    qRegisterMetaType<ADB_Protocol::ADB_MSG>("ADB_Protocol::ADB_MSG");
}
