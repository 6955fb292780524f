/*
 * Keeps the model of the controller in step with the link. The connection-state slots store the
 * identity, announce the state and ask for the data items. Each item is one bit; m_pendingItems
 * holds the bits still awaited, and getOneDataCall sends one request per set bit, in m_dataTable's
 * order. receiveAdbMessageObj checks each answer's length, stores the record and clears its bit
 * through getOneDataAnswer, which then asks again for what is still pending. A short answer is
 * retried up to READ_ATTEMPTS times and then marked failed; a timeout re-asks for its item. The
 * motor name is looked up once the identified parameters, user parameters and hours have all left
 * the pending mask.
 */
#include "Device.h"

#include "base/Log.h"

#include <QLibraryInfo>
#include <cmath>
#include <cstring>

namespace {

// Answers and timeouts carry a receiver name; only those addressed to this name are handled.
const QString kReceiverName = QStringLiteral("Device");

// Copies a record out of an answer; the caller has checked it is complete.
void copyPayload(const ADB_Protocol::ADB_MSG &msg, void *record, size_t size)
{
    // Zeroing first means any bytes the answer lacks read as zero. For example, length 6 into an
    // 8-byte record copies 6 bytes and leaves the last 2 at zero. The copy is also capped at the
    // message buffer's size.
    std::memset(record, 0, size);
    size_t count = msg.length < size ? msg.length : size;
    if (count > sizeof msg.data)
        count = sizeof msg.data;
    std::memcpy(record, msg.data, count);
}

} // namespace

Device::Device(QObject *parent)
    : QObject(parent), m_pwmInParams(defaultPwmInParams()),
      m_motionParams(defaultMotionParams()), m_motorParams{}
{
    // The table's order is the order in which requests go out when several items are asked for at
    // once.
    m_dataTable = {
        {ADB_Protocol::MSG_READ_PWM_IN, DATA_PWM_IN},
        {ADB_Protocol::MSG_READ_MOTION, DATA_MOTION},
        {ADB_Protocol::MSG_READ_MOTOR_IDENT, DATA_MOTOR_IDENT},
        {ADB_Protocol::MSG_READ_MOTOR_USER, DATA_MOTOR_USER},
        {ADB_Protocol::MSG_READ_MOTOR_HOURS, DATA_MOTOR_HOURS},
    };
}

SET_PWM_IN_PARAMS Device::defaultPwmInParams()
{
    SET_PWM_IN_PARAMS p{};
    // The fields are in tens of microseconds: 100, 150 and 200 give 1000, 1500 and 2000 us, and
    // deadZone 15 gives 150. All of these pass isPwmInCorrect's ranges.
    p.pwmLow = 100;
    p.pwmCenter = 150;
    p.pwmHigh = 200;
    p.deadZone = 15;
    return p;
}

SET_MOTION_PARAMS Device::defaultMotionParams()
{
    SET_MOTION_PARAMS p{};
    // acceleration is in hundreds of rpm/s, so 10 stands for 1000 rpm/s.
    p.acceleration = 10;
    p.brakeIntense = 10;
    return p;
}

void Device::storeIdentity(uint32_t serialNumber, uint8_t fw_h, uint8_t fw_m, uint8_t fw_l,
                           uint32_t hwBuild, uint8_t devAdd)
{
    // The release store pairs with the acquire load in getSerialNumber, which is read from the
    // coordinator thread.
    m_serialNumber.store(serialNumber, std::memory_order_release);
    m_fw.fw_h = fw_h;
    m_fw.fw_m = fw_m;
    m_fw.fw_l = fw_l;
    m_hwBuild = hwBuild;
    m_deviceAddress = devAdd;
    // After an identification, the link talks to the controller at its own address.
    m_linkAddress = devAdd;
}

void Device::changeState(Device_State_e state, uint32_t shownAddress)
{
    m_state = state;
    // The link address is announced before the state, so the receivers of the state already have
    // the address to use.
    Q_EMIT setDeviceAddress(m_linkAddress);
    Q_EMIT deviceConnectionStateChanged(state);
    Q_EMIT on_connectionChanged(shownAddress, state, m_fw);
}

void Device::createDevice(uint32_t serialNumber, uint8_t fw_h, uint8_t fw_m, uint8_t fw_l,
                          uint32_t hwBuild, uint8_t devAdd)
{
    // A new connection starts from default settings with no read or failed items and no motor
    // name, then asks for every item.
    m_pwmInParams = defaultPwmInParams();
    m_motionParams = defaultMotionParams();
    m_readItems = 0;
    m_failedItems = 0;
    storeIdentity(serialNumber, fw_h, fw_m, fw_l, hwBuild, devAdd);
    m_motorName.clear();
    changeState(DEVICE_CONNECTED, devAdd);
    getDeviceData(DATA_ALL);
}

void Device::runDevice(bool actualSerNum, uint32_t serialNumber, uint8_t fw_h, uint8_t fw_m,
                       uint8_t fw_l, uint32_t hwBuild, uint8_t devAdd)
{
    // With actualSerNum true, the stored identity and the read and failed item bits are kept.
    if (!actualSerNum) {
        // Another controller: nothing read from the last one holds for it.
        m_readItems = 0;
        m_failedItems = 0;
        storeIdentity(serialNumber, fw_h, fw_m, fw_l, hwBuild, devAdd);
    }
    changeState(DEVICE_RUNNING, m_deviceAddress);
    getDeviceData(DATA_ALL);
}

void Device::bootloaderRun(bool knownDevice)
{
    // In the bootloader, the link uses the broadcast address and no firmware version is known. A
    // known device still shows its stored address; otherwise 0 is shown.
    m_linkAddress = ADB_Protocol::BROADCAST_ADDRESS;
    m_fw = Device_FW_s{};
    changeState(DEVICE_BOOT_RUN, knownDevice ? m_deviceAddress : 0);
}

void Device::bootloaderConnected(bool knownDevice)
{
    m_linkAddress = ADB_Protocol::BROADCAST_ADDRESS;
    m_fw = Device_FW_s{};
    changeState(DEVICE_BOOT_CONNECTED, knownDevice ? m_deviceAddress : 0);
}

void Device::deleteDevice()
{
    // Settings, motor data and serial number stay: only the display empties.
    // Reads still pending have no one left to answer them.
    m_pendingItems = 0;
    // With nothing pending and nothing due, answers that arrive later can neither re-request items
    // nor trigger a name lookup.
    m_nameDue = false;
    m_linkAddress = ADB_Protocol::BROADCAST_ADDRESS;
    m_fw = Device_FW_s{};
    changeState(DEVICE_NONE, 0);
    Q_EMIT ui_fillMotorName(QString());
    Q_EMIT ui_emptyParams();
}

void Device::updateDeviceAddress(uint8_t address)
{
    m_deviceAddress = address;
    m_linkAddress = address;
    Q_EMIT setDeviceAddress(address);
    Q_EMIT on_connectionChanged(address, m_state, m_fw);
}

void Device::getDeviceData(uint16_t items)
{
    // The new set replaces the pending mask, not adds to it, and every retry count and reread mark
    // starts over.
    m_pendingItems = items;
    m_rejectedReads.clear();
    m_rereadItems = 0;
    // Only a read that includes the hours leads to a name lookup; updateMotorParams alone does not
    // rename the motor.
    m_nameDue = (items & DATA_MOTOR_HOURS) != 0;
    getOneDataCall(items);
}

void Device::readSettings(uint16_t items)
{
    // Only the two settings words can be re-read, and only while the application firmware is
    // connected or running.
    items &= DATA_PWM_IN | DATA_MOTION;
    if (items == 0 || (m_state != DEVICE_CONNECTED && m_state != DEVICE_RUNNING))
        return;
    for (uint16_t bit : {uint16_t(DATA_PWM_IN), uint16_t(DATA_MOTION)})
        m_rejectedReads.remove(bit);
    // The reread mark makes the PWM-input answer skip the write-back and clears with that word's
    // answer.
    m_rereadItems |= items;
    m_pendingItems |= items;
    getOneDataCall(items);
}

void Device::readRejected(uint16_t bit)
{
    // A duplicate of an item already read, or one given up on.
    if (!(m_pendingItems & bit))
        return;
    // With READ_ATTEMPTS 3, the first and second rejections ask again, and the third gives up, so
    // an item is asked for 3 times in all.
    if (++m_rejectedReads[bit] < READ_ATTEMPTS) {
        getOneDataCall(bit);
        return;
    }
    zrkLog("DEVICE:") << "no valid answer, item" << bit << "not read";
    m_rereadItems &= uint16_t(~bit);
    // What was held before is no longer known to be the controller's.
    m_readItems &= uint16_t(~bit);
    m_failedItems |= bit;
    // Giving up still clears the pending bit, so the remaining items continue and the name check
    // runs.
    getOneDataAnswer(bit, false);
    Q_EMIT ui_readFailed(bit);
}

void Device::getOneDataCall(uint16_t items)
{
    // Each request expects an answer and is not a ping; items with no row in the table are never
    // asked for.
    for (const Device_Data_s &row : qAsConst(m_dataTable)) {
        if (items & row.dataBit)
            Q_EMIT sendAdbMessageObj(row.msgId, QByteArray(), false, true);
    }
}

void Device::getOneDataAnswer(uint16_t bit, bool ok)
{
    if (ok) {
        m_readItems |= bit;
        m_failedItems &= uint16_t(~bit);
    }
    // After every answer, all items that are still pending are requested again.
    m_pendingItems = static_cast<uint16_t>(m_pendingItems & ~bit);
    getOneDataCall(m_pendingItems);
    // The motor is named once all of it is in, whatever order the answers took.
    if (m_nameDue && (m_pendingItems & MOTOR_ITEMS) == 0) {
        m_nameDue = false;
        updateMotorName();
    }
}

void Device::updateMotorHours()
{
    getDeviceData(DATA_MOTOR_HOURS);
}

void Device::updateMotorParams()
{
    getDeviceData(DATA_MOTOR_IDENT | DATA_MOTOR_USER);
}

void Device::watchDogOverflowObj(uint8_t msgId, QString receiver)
{
    if (receiver != kReceiverName)
        return;
    // Only the application firmware answers reads; asking anyone else only
    // keeps the line busy.
    if (m_state != DEVICE_CONNECTED && m_state != DEVICE_RUNNING)
        return;
    // Every unanswered read gets its own timeout: ask again for that one item.
    for (const Device_Data_s &row : qAsConst(m_dataTable)) {
        // Masking with the pending bits sends nothing for an item that was already answered or
        // given up.
        if (row.msgId == msgId)
            getOneDataCall(static_cast<uint16_t>(m_pendingItems & row.dataBit));
    }
}

void Device::receiveAdbMessageObj(QString receiver, ADB_Protocol::ADB_MSG msg)
{
    if (receiver != kReceiverName)
        return;

    switch (msg.msgId) {
    case ADB_Protocol::MSG_READ_MOTOR_USER: {
        _MOTOR_User_Params_ user;
        // A refused or short answer is no record: zeros would pass for one.
        if (msg.length < sizeof user) {
            zrkLog("DEVICE:") << "motor user params short" << msg.length;
            readRejected(DATA_MOTOR_USER);
            break;
        }
        copyPayload(msg, &user, sizeof user);
        setMotorUserParams(&user);
        logUserParams();
        getOneDataAnswer(DATA_MOTOR_USER, true);
        Q_EMIT ui_changeUserMotorParams();
        break;
    }
    case ADB_Protocol::MSG_READ_MOTOR_IDENT: {
        MOTOR_Ident_Params ident;
        if (msg.length < sizeof ident) {
            zrkLog("DEVICE:") << "motor ident params short" << msg.length;
            readRejected(DATA_MOTOR_IDENT);
            break;
        }
        copyPayload(msg, &ident, sizeof ident);
        setMotorIdentParams(&ident);
        getOneDataAnswer(DATA_MOTOR_IDENT, true);
        break;
    }
    case ADB_Protocol::MSG_READ_MOTION: {
        SET_MOTION_PARAMS motion;
        // A short or refused answer is no word; a complete one is the
        // controller's, whatever it holds, and is kept as read.
        if (msg.length < sizeof motion) {
            zrkLog("DEVICE:") << "motion short" << msg.length;
            readRejected(DATA_MOTION);
            break;
        }
        copyPayload(msg, &motion, sizeof motion);
        // An out-of-range motion word is only logged; it is still stored and counted as read.
        if (!isMotionCorrect(&motion))
            zrkLog("DEVICE:") << "motion wrong";
        // setMotionParams also passes the word's Kp and Ki fields on through setControllerParams.
        setMotionParams(motion);
        getOneDataAnswer(DATA_MOTION, true);
        m_rereadItems &= uint16_t(~DATA_MOTION);
        Q_EMIT ui_fillMotionParams(m_motionParams, false);
        break;
    }
    case ADB_Protocol::MSG_READ_PWM_IN: {
        SET_PWM_IN_PARAMS pwmIn;
        if (msg.length < sizeof pwmIn) {
            zrkLog("DEVICE:") << "pwm in short" << msg.length;
            readRejected(DATA_PWM_IN);
            break;
        }
        copyPayload(msg, &pwmIn, sizeof pwmIn);
        const bool correct = isPwmInCorrect(&pwmIn);
        if (!correct)
            zrkLog("DEVICE:") << "motion pwm in";
        setPwmInParams(pwmIn);
        getOneDataAnswer(DATA_PWM_IN, true);
        // A release build has the window write its fields back at once; not
        // after a refused write, which would only be refused again, and never
        // a word the page cannot hold as it is.
        const bool forced =
            correct && !QLibraryInfo::isDebugBuild() && !(m_rereadItems & DATA_PWM_IN);
        m_rereadItems &= uint16_t(~DATA_PWM_IN);
        Q_EMIT ui_fillPwmInParams(m_pwmInParams, forced);
        break;
    }
    case ADB_Protocol::MSG_READ_MOTOR_HOURS: {
        uint8_t bytes[4];
        if (msg.length < sizeof bytes) {
            zrkLog("DEVICE:") << "motor hours short" << msg.length;
            readRejected(DATA_MOTOR_HOURS);
            break;
        }
        copyPayload(msg, bytes, sizeof bytes);
        // The four bytes are little-endian: 0x10, 0x27, 0x00, 0x00 give 10000 hours.
        m_motorHours = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                       uint32_t(bytes[3]) << 24;
        Q_EMIT ui_fillMotorHours(m_motorHours);
        getOneDataAnswer(DATA_MOTOR_HOURS, true);
        break;
    }
    default:
        break;
    }
}

void Device::logUserParams()
{
    zrkLog("DEVICE:") << "m_motorParams.Rs:" << m_motorParams.Rs;
    zrkLog("DEVICE:") << "m_motorParams.Ls_d:" << m_motorParams.Ls_d;
    zrkLog("DEVICE:") << "m_motorParams.Ls_q:" << m_motorParams.Ls_q;
    zrkLog("DEVICE:") << "m_motorParams.Flux:" << m_motorParams.Flux;
    zrkLog("DEVICE:") << "m_motorParams.maxMotorCurrent:" << m_motorParams.maxMotorCurrent;
    zrkLog("DEVICE:") << "m_motorParams.voltage_scale:" << m_motorParams.voltage_scale;
    zrkLog("DEVICE:") << "m_motorParams.validData:" << m_motorParams.validData;
    zrkLog("DEVICE:") << "m_motorParams.polePairs:" << m_motorParams.polePairs;
}

bool Device::setMotorIdentParams(const MOTOR_Ident_Params *params)
{
    if (!params)
        return false;
    m_motorParams.Rs = params->Rs;
    m_motorParams.Ls_d = params->Ls_d;
    m_motorParams.Ls_q = params->Ls_q;
    m_motorParams.Flux = params->Flux;
    return true;
}

bool Device::setMotorUserParams(const _MOTOR_User_Params_ *params)
{
    if (!params)
        return false;
    m_motorParams.voltage_scale = params->voltage_scale;
    m_motorParams.maxFrequency = params->maxFrequency;
    m_motorParams.maxMotorCurrent = params->maxMotorCurrent;
    m_motorParams.polePairs = params->polePairs;
    m_motorParams.validData = params->validData;
    m_motorParams.fluxFrequency = params->fluxFrequency;
    m_motorParams.indResCurrent = params->indResCurrent;
    m_motorParams.idCurrent = params->idCurrent;
    return true;
}

void Device::updateMotorName()
{
    // A motor not (or not wholly) read has no name: a part of one could match
    // another motor of the library.
    const uint16_t motor = DATA_MOTOR_IDENT | DATA_MOTOR_USER;
    // Both the identified and the user parameters must have been read from this controller; a
    // failed or partial pair clears the name instead.
    if ((m_readItems & motor) != motor) {
        m_motorName.clear();
        Q_EMIT ui_fillMotorName(m_motorName);
        return;
    }
    // The name comes back as the return value of the direct connection into the motor database.
    m_motorName = Q_EMIT db_findMotor(&m_motorParams, QString());
    Q_EMIT ui_fillMotorName(m_motorName);
}

bool Device::isMotionCorrect(const SET_MOTION_PARAMS *params)
{
    if (!params)
        return false;
    // The field is in hundreds of rpm/s: 15 gives 1500 and passes, while 12 gives 1200 and fails
    // the multiple-of-500 check.
    const uint32_t acceleration = uint32_t(params->acceleration) * 100;
    const uint32_t brake = params->brakeIntense;
    return acceleration > 999 && acceleration <= 10000 && acceleration % 500 == 0 &&
           (brake == 50 || brake == 70 || brake == 90) && params->reserved == 0;
}

bool Device::isPwmInCorrect(const SET_PWM_IN_PARAMS *params)
{
    if (!params)
        return false;
    zrkLog("DEVICE:") << "In params" << uint32_t(params->pwmLow);
    // Multiplying by 10 turns each field into microseconds, so the limits are compared in us.
    const uint32_t low = uint32_t(params->pwmLow) * 10;
    const uint32_t center = uint32_t(params->pwmCenter) * 10;
    const uint32_t high = uint32_t(params->pwmHigh) * 10;
    const uint32_t deadZone = uint32_t(params->deadZone) * 10;
    return low >= 800 && low <= 1200 && center >= 1200 && center <= 1800 && params->pwmType == 0 &&
           high >= 1800 && high <= 2200 && deadZone >= 50 && deadZone <= 200;
}

void Device::setMotionParams(SET_MOTION_PARAMS motionParams, bool show)
{
    m_motionParams = motionParams;
    // The gains are passed on in their raw x1024 field units.
    Q_EMIT setControllerParams(uint32_t(m_motionParams.Kp), uint32_t(m_motionParams.Ki));
    if (show)
        Q_EMIT ui_fillMotionParams(m_motionParams, false);
}

void Device::setPwmInParams(SET_PWM_IN_PARAMS pwmInParams, bool show)
{
    zrkLog("DEVICE:") << "pwm in set again";
    m_pwmInParams = pwmInParams;
    if (show)
        Q_EMIT ui_fillPwmInParams(m_pwmInParams, false);
}

void Device::updateControllerParams(uint32_t Kp, uint32_t Ki)
{
    zrkLog("DEVICE:") << "params kp:" << Kp << "Ki:" << Ki;
    // Thousandths of a gain to the word's x1024 units.
    const double kp = std::trunc(double(float(Kp)) * 1.024);
    const double ki = std::trunc(double(float(Ki)) * 1.024);
    // Written modulo 2^16 a gain would become an arbitrary small one.
    if (kp > double(MAX_GAIN_FIELD) || ki > double(MAX_GAIN_FIELD)) {
        zrkLog("DEVICE:") << "gains do not fit the motion word, not written";
        return;
    }
    // Both gains are checked before either is stored, so the word is never left half updated.
    m_motionParams.Kp = static_cast<uint64_t>(kp);
    m_motionParams.Ki = static_cast<uint64_t>(ki);
    Q_EMIT ui_fillMotionParams(m_motionParams, false);
    // The updated word goes straight to the writer, and the window is filled first with the same
    // values.
    Q_EMIT setMotionParamsDirectly(m_motionParams);
}
