/*
 * Works out what writing a settings file would change on the controller without writing anything.
 * make rejects a file holding no settings, needs a connected or running controller whose needed
 * groups are all read, then applies the file onto the writer's base record. It turns the result
 * into the words the writer would send and takes the motor from the file or, by name, from the
 * library. SettingsDiff::compare of the controller's side against that side gives the change list,
 * and clamped counts the file values applyTo brought into range.
 */
#include "SettingsPreview.h"

#include "device/Device.h"
#include "motors/DbManager.h"

#include <QLibraryInfo>

uint16_t SettingsPreview::neededItems()
{
    return Device::DATA_PWM_IN | Device::DATA_MOTION | Device::DATA_MOTOR_IDENT |
           Device::DATA_MOTOR_USER;
}

bool SettingsPreview::isSettingsFile(const SettingsFile::ReadResult &file)
{
    // A file counts once parsed and it carries any word group, a motor name or motor parameters.
    return file.ok() && (file.present != 0 || file.hasMotorName || file.hasMotorParams);
}

SettingsPreview SettingsPreview::make(const Device *device, DbManager *db,
                                      const SettingsFile::ReadResult &file, const Writer &writer)
{
    SettingsPreview p;
    // A non-settings file keeps the default NotSettings status and an empty change list.
    if (!isSettingsFile(file))
        return p;
    const Device_State_e state = device->state();
    if (state != DEVICE_CONNECTED && state != DEVICE_RUNNING) {
        p.status = Status::NoController;
        return p;
    }
    // A default standing in for an unread word would show changes that are none.
    if ((device->pendingItems() & neededItems()) != 0) {
        p.status = Status::NotRead;
        return p;
    }
    p.status = Status::Compared;

    SettingsDiff::Side controller;
    controller.pwmIn = device->pwmInParams();
    controller.motion = device->motionParams();
    controller.hasMotor = true;
    controller.motorName = device->motorName();
    controller.motor = device->getMotorParams();

    const SettingsRecord from =
        writer.base ? *writer.base
                    : SettingsRecord::fromDevice(controller.pwmIn, controller.motion);
    SettingsRecord target = from;
    p.clamped = file.applyTo(target);
    // everyGroup writes both words; otherwise a group goes out only when applying the file changed
    // it relative to the base.
    const bool pwmInWritten = writer.everyGroup || !target.samePwmIn(from);
    const bool motionWritten = writer.everyGroup || !target.sameMotion(from);
    // The writers send a brake intensity off the slider as its first position.
    if (target.brakeIntensity < 0)
        target.brakeIntensity = 0;
    // A release controller build only takes full scale: the writer sends it so.
    SettingsDiff::Side after =
        SettingsDiff::written(target, controller.pwmIn, controller.motion, pwmInWritten,
                              motionWritten, !QLibraryInfo::isDebugBuild());

    // A non-empty motor in the file wins; a name alone is looked up in the library only when the
    // writer sets motors by name; otherwise the after side keeps whatever motor
    // SettingsDiff::written gave it.
    if (file.hasMotorParams && !isEmptyMotor(file.motor)) {
        after.hasMotor = true;
        after.motorName = file.motorName;
        after.motor = file.motor;
    } else if (!file.hasMotorParams && file.hasMotorName && writer.motorByName && db) {
        MOTOR_TOTAL stored{};
        if (db->getMotorParams(file.motorName, &stored)) {
            after.hasMotor = true;
            after.motorName = file.motorName;
            after.motor = stored;
        }
    }
    p.changes = SettingsDiff::compare(controller, after);
    return p;
}
