/*
 * Registers the tuning structs, a vector of samples and int8_t as Qt meta-types for queued
 * signals.
 */
#include "TuningTypes.h"

void registerTuningMetaTypes()
{
    qRegisterMetaType<Test_Data_s>("Test_Data_s");
    qRegisterMetaType<Test_Evalute_s>("Test_Evalute_s");
    qRegisterMetaType<QVector<Test_Data_s>>("QVector<Test_Data_s>");
    qRegisterMetaType<int8_t>("int8_t");
}
