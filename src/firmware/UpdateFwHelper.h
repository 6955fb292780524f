#pragma once

#include "device/MetaTypes.h"
#include "firmware/BootloaderIdentity.h"
#include "firmware/BootloaderReplyCollector.h"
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
    enum UpdateOutcome : int {
        UPDATE_SUCCEEDED = 0,
        UPDATE_FAILED = 1,
        UPDATE_NO_BOOTLOADER = 2, // no bootloader answered within the wait
    };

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
        // Reading back what was written, before GO.
        FW_READ_CMD = 16,
        FW_READ_ADDRESS = 17,
        FW_READ_LENGTH = 18,
        FW_READ_DATA = 19,
        // Failed with nothing written: GO sent, waiting for the old firmware to answer.
        FW_RESTART_CHECK = 20,
    };

    enum Verify_Result_e {
        VERIFY_NONE,    // not reached
        VERIFY_PASSED,  // every page read back equal
        VERIFY_SKIPPED, // switched off, AES image, no READ MEMORY, or the read refused
        VERIFY_FAILED,
    };

    using Reply_Phase_e = BootloaderReplyCollector::Phase;
    static constexpr Reply_Phase_e REPLY_ACK = BootloaderReplyCollector::REPLY_ACK;
    static constexpr Reply_Phase_e REPLY_LENGTH = BootloaderReplyCollector::REPLY_LENGTH;
    static constexpr Reply_Phase_e REPLY_DATA = BootloaderReplyCollector::REPLY_DATA;
    static constexpr Reply_Phase_e REPLY_END_ACK = BootloaderReplyCollector::REPLY_END_ACK;

    // Indices into the bootloader command table.
    enum Command_e : int {
        CMD_GET = 0,
        CMD_GET_ID = 2,
        CMD_GET_ID_COMPLEX = 3,
        CMD_READ = 4,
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
        // Completes a half-read command; its complement 0xAA is no command, so
        // whatever byte waits for it, the pair is refused.
        BL_REALIGN = 0x55,
        MSG_BOOT_RESET = 0x80,
    };

    static constexpr int BOOT_WAIT_TICKS = 200;        // 10 s of 50 ms ticks
    static constexpr uint32_t WRITE_ANSWER_MS = 10000; // answer limit while writing
    static constexpr int GO_RETRIES = 3;
    static constexpr int REALIGN_TRIES = 4;
    static constexpr int REALIGN_WAIT_TICKS = 3;

    explicit UpdateFwHelper(QObject *parent = nullptr);

    // Any thread: the start runs on this object's thread.
    void updateFwStart(QString path);
    // Any thread.
    bool updateFwRunning() const;
    // Any thread; read when writing starts. On by default.
    void setVerifyAfterWriting(bool on) { m_verifyEnabled.store(on); }
    bool verifyAfterWriting() const { return m_verifyEnabled.load(); }

    // What holds for an image whatever the bootloader: the file opens, is not
    // empty and fits the largest flash. Reads only the size. FW_ERR_NONE or the
    // error code the update would end with.
    static uint32_t checkImageFile(const QString &path);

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
    uint32_t replyPhase() const { return m_replies.phase(); }
    const BootloaderIdentity &identity() const { return m_identity; }
    int32_t currentAddress() const { return m_currentAddress; }
    int32_t imageSize() const { return m_imageSize; }
    Verify_Result_e verifyResult() const { return m_verifyResult; }
    // Whether the old firmware answered again after the last failure.
    bool restartedAfterError() const { return m_restarted; }
    // A failed update waits for the old firmware to answer; the coordinator
    // keeps ticking it on every page until it has told the outcome.
    bool restartPending() const { return m_state.load() == FW_RESTART_CHECK; }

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
    // The new firmware was started.
    void updateSucceeded();
    // How an update ended (an UpdateOutcome), announced before the operator's
    // text: the error code that text shows, FW_ERR_NONE on success.
    void updateEnded(int outcome, uint32_t errorCode);

private:
    void startUpdate(const QString &path);
    void beginUpdate(const QString &path);
    void waitForBootloader();
    void handleAck();
    void handleNack();
    void handleReplyEnd(bool acked);
    void parseReply();
    void startWriting();
    void writingDone();
    void startVerify();
    void skipVerify(const QString &reason);
    void sendReadCommand();
    void checkReadPage();
    void startGo();
    void sendGoBlock();
    void sendAddressBlock(uint32_t address);
    void refuseFile(uint32_t errorCode);
    void realign();
    static bool isEchoedTail(uint32_t state, uint8_t byte);
    void commandOutOfStep();
    void pollAnswered(uint32_t waitState);
    void finishSuccess();
    void fail(uint32_t errorCode);
    // mayRestart: false when the controller is gone, so nothing can be started.
    void reportError(bool mayRestart = true);
    void restartChecked(bool answered);
    // switchBack: the link is still on the bootloader protocol.
    void endWithError(const QString &text, bool switchBack);
    bool isActive() const;
    void setState(uint32_t state) { m_state.store(state); }
    int32_t pageOffset() const;
    void emitWriteProgress();
    void emitVerifyProgress();

    std::atomic<uint32_t> m_state{FW_IDLE};
    std::atomic<bool> m_startPending{false};
    uint32_t m_errorCode = 0;
    BootloaderReplyCollector m_replies;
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
    std::atomic<bool> m_verifyEnabled{true};
    bool m_verifyWanted = true;
    bool m_verifyPlanned = false;
    Verify_Result_e m_verifyResult = VERIFY_NONE;
    int32_t m_readAddress = 0;
    bool m_bootloaderAnswered = false; // the running bootloader took our commands
    bool m_pageSent = false;           // flash may have changed
    bool m_restarted = false;
    int m_realignTries = 0;
    int m_realignTicks = 0;   // > 0 while the line drains after a realigning byte
    QString m_errorText;      // told once the restart after a failure is settled
    bool m_bootKnown = false; // reset by the tool, not found at power-on
    Device_State_e m_deviceState = DEVICE_NONE;
};
