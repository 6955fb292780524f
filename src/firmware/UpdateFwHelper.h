#pragma once

#include "device/MetaTypes.h"
#include "firmware/BootloaderIdentity.h"
#include "firmware/FirmwareImage.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>

// Replaces the controller's firmware through its bootloader: brings the
// controller into the bootloader, learns the bootloader's identity, has the
// image checked, writes it page by page and starts it. Lives on the
// coordinator thread next to ComHelper; only updateFwStart() and
// updateFwRunning() may be called from another thread.
class UpdateFwHelper : public QObject
{
    Q_OBJECT

public:
    enum FW_State_e : uint32_t {
        FW_IDLE = 0,
        FW_RESETTING = 1,
        FW_WAIT_BOOT_KNOWN = 2,
        FW_WAIT_BOOT_UNKNOWN = 3,
        FW_GET = 4,
        FW_GET_ID = 5,
        FW_GET_ID_COMPLEX = 6,
        FW_GET_SN = 7,
        FW_IV_CMD = 8,
        FW_IV = 9,
        FW_PREPARE = 10,
        FW_WRITE_CMD = 11,
        FW_ADDRESS = 12,
        FW_PAGE = 13,
        FW_GO = 14,
        FW_ERROR = 15,
    };

    enum Reply_Phase_e : uint32_t {
        REPLY_ACK = 0,     // ACK/NACK of a command or block
        REPLY_LENGTH = 1,  // length byte N of a reply
        REPLY_DATA = 2,    // N + 1 data bytes
        REPLY_END_ACK = 3, // closing ACK
    };

    // Indices into the bootloader command table.
    enum Command_e : int {
        CMD_GET = 0,
        CMD_GET_ID = 2,
        CMD_GET_ID_COMPLEX = 3,
        CMD_GO = 5,
        CMD_WRITE = 6,
        CMD_IV = 13,
        CMD_WRITE_AES = 14,
        CMD_GET_SN = 17,
    };

    enum : uint8_t {
        BL_ACK = 0x79,
        BL_NACK = 0x1F,
        BL_POLL = 0xF0,
        MSG_BOOT_RESET = 0x80,
    };

    static constexpr int BOOT_WAIT_TICKS = 200;        // 10 s of 50 ms ticks
    static constexpr uint32_t WRITE_ANSWER_MS = 10000; // answer limit while writing
    static constexpr int GO_RETRIES = 3;

    explicit UpdateFwHelper(QObject *parent = nullptr);

    // Any thread: the start runs on this object's thread.
    void updateFwStart(QString path);
    // Any thread.
    bool updateFwRunning() const;

    void handleTimeout();

    void prepareFile();
    bool sendDataBL(int index);
    void sendAddress();
    void sendPage();
    void sendIV();
    void pollBL();
    static uint8_t getChecksum(const QByteArray &bytes);

    void updateAvaibleCommands(const QByteArray &reply);
    void updateIdParams(const QByteArray &reply);
    void updateIdComplexParams(const QByteArray &reply);
    void updateDeviceSN(const QByteArray &reply);
    bool controlCRC_9_0();
    bool controlCRC_9_1();

    uint32_t state() const { return m_state.load(); }
    uint32_t errorCode() const { return m_errorCode; }
    uint32_t replyPhase() const { return m_replyPhase; }
    const BootloaderIdentity &identity() const { return m_identity; }
    int32_t currentAddress() const { return m_currentAddress; }
    int32_t imageSize() const { return m_imageSize; }

public Q_SLOTS:
    void handleReceivedChar(uint8_t receivedChar);
    void receiveAdbMessageObj(QString receiver, ADB_Protocol::ADB_MSG msg);
    void watchDogOverflowObj(uint8_t msgId, QString receiver);
    void deviceConnectionState(Device_State_e deviceState);

Q_SIGNALS:
    void com_sendAdbMessageObj(uint8_t adbMsgId, QByteArray msg, bool pingType, bool waitForAnswer);
    void sendMessageToComPort(QByteArray msg, bool pingType, bool waitForAnswer);
    void answerCorrect();
    void watchDogLimitSet(uint32_t time_in_ms);
    void watchDogLimitReset();
    void setBootloaderProtocol(bool knownDevice);
    void finishPoll(bool knownDevice);
    void setAdbProtocol();
    void on_updateFwState(QString newState, bool showProgressBar, bool showRestart,
                          bool enableUpdateButton);
    void updateProgressBar(int value, int min, int max, QString format);
    void sendTextForMsgBox(QString msg, bool isMsgBox);

private:
    void startUpdate(const QString &path);
    void beginUpdate(const QString &path);
    void waitForBootloader();
    void handleAck();
    void handleNack();
    void handleReplyEnd(uint8_t byte);
    void parseReply();
    void startWriting();
    void finishSuccess();
    void fail(uint32_t errorCode);
    void reportError();
    bool isActive() const;
    void setState(uint32_t state) { m_state.store(state); }
    int32_t pageOffset() const;
    void emitWriteProgress();

    std::atomic<uint32_t> m_state{FW_IDLE};
    std::atomic<bool> m_startPending{false};
    uint32_t m_errorCode = 0;
    uint32_t m_replyPhase = REPLY_ACK;
    int m_expectedLength = 0;
    QByteArray m_reply;
    BootloaderIdentity m_identity;
    QString m_path;
    int32_t m_baseAddress = 0;
    int32_t m_currentAddress = 0;
    int32_t m_imageSize = 0;
    QByteArray m_image;
    bool m_writeAes = false;
    int m_waitTicks = 0;
    bool m_pageRetried = false;
    int m_goRetries = 0;
    Device_State_e m_deviceState = DEVICE_NONE;
};
