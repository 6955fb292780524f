#pragma once

#include "params/SettingsDiff.h"
#include "params/SettingsFile.h"

#include <QString>
#include <QVector>
#include <cstdint>

class DbManager;
class Device;

// What writing a settings file to the connected controller would change, worked
// out before anything is written: the controller's words and motor as the
// device model read them against what the writer would leave on the controller.
// GUI thread: the device model and the motor database live there.
class SettingsPreview
{
public:
    enum class Status {
        Compared,
        NotSettings,  // the file holds no settings
        NotRead,      // a settings group of the controller was not read: nothing is compared
        NoController, // no application firmware answers: nothing to compare with
    };

    // The groups a comparison needs: both words and the motor.
    static uint16_t neededItems();
    static bool isSettingsFile(const SettingsFile::ReadResult &file);

    // How the file reaches the controller.
    struct Writer
    {
        // The record the file's values are applied onto and the writer
        // compares with (the settings page's); the controller's words when null.
        const SettingsRecord *base = nullptr;
        // Both words are written, changed or not (a restore); else only a
        // group that differs from `base`.
        bool everyGroup = false;
        // A file naming a motor without its parameters sets the library's
        // motor of that name.
        bool motorByName = false;
    };

    static SettingsPreview make(const Device *device, DbManager *db,
                                const SettingsFile::ReadResult &file, const Writer &writer);

    Status status = Status::NotSettings;
    QVector<SettingsChange> changes;
    int clamped = 0; // file values brought into range; the changes show them so

    bool compared() const { return status == Status::Compared; }
    bool equal() const { return compared() && changes.isEmpty(); }
};
