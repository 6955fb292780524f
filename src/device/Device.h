#pragma once

#include "device/DeviceTypes.h"
#include "device/MetaTypes.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVector>
#include <atomic>
#include <cstdint>

// The tool's model of the one controller on the link: identity, state,
// stored settings words, motor data and name. Lives on the GUI thread; the
// workers on the coordinator thread reach it through queued connections, so
// every record travels by value.
class Device : public QObject
{
    Q_OBJECT

public:
    // One row of the read table: the request id and the bit of the item.
    struct Device_Data_s
    {
        uint8_t msgId;
        uint16_t dataBit;
    };

    enum DataBit : uint16_t {
        DATA_PWM_IN = 0x01,
        DATA_MOTION = 0x02,
        DATA_MOTOR_IDENT = 0x04,
        DATA_MOTOR_USER = 0x08,
        DATA_MOTOR_HOURS = 0x10,
        DATA_ALL = 0x1F,
    };

    // Largest speed-controller gain field of the motion word (x1024 units).
    static constexpr uint32_t MAX_GAIN_FIELD = 0xFFFF;

    explicit Device(QObject *parent = nullptr);

    // The one value read from the coordinator thread (on a state change).
    uint32_t getSerialNumber() const { return m_serialNumber.load(std::memory_order_acquire); }

    bool isDigitalControl() const { return m_pwmInParams.digitalControl != 0; }
    bool isPowerBoardDevice() const { return m_motionParams.hwAddress != 0; }
    MOTOR_TOTAL getMotorParams() const { return m_motorParams; }
    bool setMotorIdentParams(const MOTOR_Ident_Params *params);
    bool setMotorUserParams(const _MOTOR_User_Params_ *params);
    void updateMotorName();
    void getDeviceData(uint16_t items);
    static bool isMotionCorrect(const SET_MOTION_PARAMS *params);
    static bool isPwmInCorrect(const SET_PWM_IN_PARAMS *params);
    void forcedParamsSetup() {}

    Device_State_e state() const { return m_state; }
    uint8_t deviceAddress() const { return m_deviceAddress; }
    uint8_t linkAddress() const { return m_linkAddress; }
    uint32_t hwBuild() const { return m_hwBuild; }
    Device_FW_s firmware() const { return m_fw; }
    QString motorName() const { return m_motorName; }
    SET_PWM_IN_PARAMS pwmInParams() const { return m_pwmInParams; }
    SET_MOTION_PARAMS motionParams() const { return m_motionParams; }
    uint32_t motorHours() const { return m_motorHours; }
    uint16_t pendingItems() const { return m_pendingItems; }
    // Items read from this controller (DataBit), and items whose read was
    // given up (refused or short every time); these hold no controller data.
    uint16_t readItems() const { return m_readItems; }
    uint16_t failedItems() const { return m_failedItems; }
    // Every one of `items` is read and none is being read again.
    bool isRead(uint16_t items) const
    {
        return (m_readItems & items) == items && (m_pendingItems & items) == 0;
    }
    const QVector<Device_Data_s> &dataTable() const { return m_dataTable; }

    static SET_PWM_IN_PARAMS defaultPwmInParams();
    static SET_MOTION_PARAMS defaultMotionParams();

public Q_SLOTS:
    void createDevice(uint32_t serialNumber, uint8_t fw_h, uint8_t fw_m, uint8_t fw_l,
                      uint32_t hwBuild, uint8_t devAdd);
    // With actualSerNum true the known identity and address are kept.
    void runDevice(bool actualSerNum, uint32_t serialNumber = 0, uint8_t fw_h = 0, uint8_t fw_m = 0,
                   uint8_t fw_l = 0, uint32_t hwBuild = 0, uint8_t devAdd = 0xEE);
    void bootloaderRun(bool knownDevice);
    void bootloaderConnected(bool knownDevice);
    void deleteDevice();
    void receiveAdbMessageObj(QString receiver, ADB_Protocol::ADB_MSG msg);
    void watchDogOverflowObj(uint8_t msgId, QString receiver);
    // A confirmed write; with show the window is filled with the stored word.
    void setMotionParams(SET_MOTION_PARAMS motionParams, bool show = false);
    void setPwmInParams(SET_PWM_IN_PARAMS pwmInParams, bool show = false);
    // Reads the settings words again (DATA_PWM_IN, DATA_MOTION), e.g. after
    // a refused write; the PWM-input word read is then not written back.
    void readSettings(uint16_t items);
    void updateMotorHours();
    void updateMotorParams();
    void updateControllerParams(uint32_t Kp, uint32_t Ki);
    void updateDeviceAddress(uint8_t address);

Q_SIGNALS:
    void sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType, bool waitForAnswer);
    void deviceConnectionStateChanged(Device_State_e deviceState);
    // The first argument is the device address (0 for none), not the serial.
    void on_connectionChanged(uint32_t deviceAddress, Device_State_e deviceState, Device_FW_s fw);
    void setDeviceAddress(uint8_t address);
    void setControllerParams(uint32_t Kp, uint32_t Ki);
    void setMotionParamsDirectly(SET_MOTION_PARAMS motionParams);
    void setError(uint32_t errorCode);
    // Direct connection into the motor database on this thread; returns the
    // motor's name (empty while nothing is connected).
    QString db_findMotor(MOTOR_TOTAL *motorParams, QString name = QString());
    void ui_fillMotionParams(SET_MOTION_PARAMS motionParams, bool forced = false);
    void ui_fillPwmInParams(SET_PWM_IN_PARAMS pwmInParams, bool forced = false);
    void ui_fillMotorName(QString motorName);
    void ui_changeUserMotorParams();
    void ui_emptyParams();
    void ui_fillMotorHours(uint32_t motorHours);
    // A read was given up: what is shown for `items` is not the controller's.
    void ui_readFailed(uint16_t items);

private:
    void changeState(Device_State_e state, uint32_t shownAddress);
    void getOneDataCall(uint16_t items);
    void getOneDataAnswer(uint16_t bit, bool ok);
    void storeIdentity(uint32_t serialNumber, uint8_t fw_h, uint8_t fw_m, uint8_t fw_l,
                       uint32_t hwBuild, uint8_t devAdd);
    void logUserParams();
    void readRejected(uint16_t bit);

    QVector<Device_Data_s> m_dataTable;
    std::atomic<uint32_t> m_serialNumber{0};
    uint8_t m_deviceAddress = 0;
    uint8_t m_linkAddress = 0;
    uint32_t m_hwBuild = 0;
    Device_FW_s m_fw;
    Device_State_e m_state = DEVICE_NONE;
    QString m_motorName;
    SET_PWM_IN_PARAMS m_pwmInParams;
    SET_MOTION_PARAMS m_motionParams;
    MOTOR_TOTAL m_motorParams;
    uint32_t m_motorHours = 0;
    uint16_t m_pendingItems = 0;
    uint16_t m_readItems = 0;
    uint16_t m_failedItems = 0;
    // The motor's name is looked up once its records and hours are in.
    static constexpr uint16_t MOTOR_ITEMS = DATA_MOTOR_IDENT | DATA_MOTOR_USER | DATA_MOTOR_HOURS;
    bool m_nameDue = false;

    // Asks for a short or refused item this many times in all.
    static constexpr int READ_ATTEMPTS = 3;
    QHash<uint16_t, int> m_rejectedReads;
    uint16_t m_rereadItems = 0;
};
