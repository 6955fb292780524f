#include "UpdateFwHelper.h"

#include "BootloaderBlocks.h"
#include "base/Log.h"
#include "base/QueuedCall.h"

#include <QMetaObject>
#include <QThread>

namespace {

const char TAG[] = "UPDATE_FW_HELPER:";

void log(const QString &line)
{
    zrkLog(TAG) << line;
}

QString hex(qint64 value)
{
    return QString::number(value, 16);
}

QString countdownText(int ticks)
{
    return QString::number(10 - ticks / 20) + QStringLiteral(" s");
}

} // namespace

UpdateFwHelper::UpdateFwHelper(QObject *parent) : QObject(parent) {}

void UpdateFwHelper::updateFwStart(QString path)
{
    // Called from the GUI thread: the state machine is only touched on ours.
    m_startPending.store(true);
    if (QThread::currentThread() == thread())
        startUpdate(path);
    else
        QueuedCall::invoke(this, [this, path] { startUpdate(path); });
}

bool UpdateFwHelper::updateFwRunning() const
{
    if (m_startPending.load())
        return true;
    const uint32_t state = m_state.load();
    return state != FW_IDLE && state != FW_GO && state != FW_ERROR && state != FW_RESTART_CHECK;
}

bool UpdateFwHelper::isActive() const
{
    // GO not yet acknowledged still counts: success needs its ACK.
    const uint32_t state = m_state.load();
    return state != FW_IDLE && state != FW_ERROR && state != FW_RESTART_CHECK;
}

void UpdateFwHelper::startUpdate(const QString &path)
{
    beginUpdate(path);
    // Cleared only now: the window must never see idle between the press and the new state.
    m_startPending.store(false);
}

void UpdateFwHelper::beginUpdate(const QString &path)
{
    if (m_state.load() != FW_IDLE) {
        log(QStringLiteral("Update already running, state: %1").arg(m_state.load()));
        return;
    }
    if (m_deviceState == DEVICE_RUNNING) {
        Q_EMIT sendTextForMsgBox(tr("The device is running. Press \"Stop running\" on the control "
                                    "page, or unplug the controller, then update the firmware."),
                                 true);
        return;
    }
    // Before the reset: a wrong file must not leave the controller in its bootloader.
    const uint32_t fileError = checkImageFile(path);
    if (fileError != FW_ERR_NONE) {
        refuseFile(fileError);
        return;
    }
    m_path = path;
    m_waitTicks = 0;
    m_errorCode = 0;
    m_identity.reset();
    m_replies.expectAck();
    m_verifyResult = VERIFY_NONE;
    m_bootloaderAnswered = false;
    m_pageSent = false;
    m_restarted = false;
    m_realignTries = 0;
    m_realignTicks = 0;

    if (m_deviceState == DEVICE_CONNECTED) {
        setState(FW_RESETTING);
        Q_EMIT updateProgressBar(0, 0, 0, QString());
        Q_EMIT on_updateFwState(tr("Resetting device"), true, false, false);
        Q_EMIT com_sendAdbMessageObj(MSG_BOOT_RESET, QByteArray(), false, true);
        return;
    }
    log(QStringLiteral("Start update"));
    setState(FW_WAIT_BOOT_UNKNOWN);
    m_bootKnown = false;
    Q_EMIT on_updateFwState(tr("Waiting for device to connect"), true, false, false);
    Q_EMIT setBootloaderProtocol(false);
}

void UpdateFwHelper::refuseFile(uint32_t errorCode)
{
    // Nothing was sent: the link and the controller stay as they are.
    m_errorCode = errorCode;
    log(QStringLiteral("Image refused before the reset"));
    log(QStringLiteral("Update fw error: 0x%1").arg(hex(errorCode)));
    Q_EMIT on_updateFwState(tr("Update error"), false, true, true);
    Q_EMIT updateEnded(UPDATE_FAILED, errorCode);
    Q_EMIT sendTextForMsgBox(tr("An update problem has occurred. Error 0x") + hex(errorCode), true);
}

void UpdateFwHelper::handleTimeout()
{
    if (m_realignTicks > 0) {
        // The line has drained: the poll's answer alone tells whether reading is in step.
        if (--m_realignTicks == 0)
            pollBL();
        return;
    }
    switch (m_state.load()) {
    case FW_WAIT_BOOT_KNOWN:
    case FW_WAIT_BOOT_UNKNOWN:
        waitForBootloader();
        break;
    case FW_ERROR:
        reportError();
        break;
    case FW_RESTART_CHECK:
        if (++m_waitTicks >= BOOT_WAIT_TICKS)
            restartChecked(false);
        break;
    default:
        break;
    }
}

void UpdateFwHelper::waitForBootloader()
{
    ++m_waitTicks;
    if (m_deviceState != DEVICE_CONNECTED)
        Q_EMIT updateProgressBar(m_waitTicks, 0, BOOT_WAIT_TICKS, countdownText(m_waitTicks));
    if (m_waitTicks >= BOOT_WAIT_TICKS) {
        setState(FW_IDLE);
        Q_EMIT on_updateFwState(tr("Device was not connected"), false, false, true);
        Q_EMIT updateEnded(UPDATE_NO_BOOTLOADER, FW_ERR_NONE);
        Q_EMIT sendTextForMsgBox(tr("Device was not connected"), true);
        Q_EMIT setAdbProtocol();
        return;
    }
    pollBL();
}

void UpdateFwHelper::receiveAdbMessageObj(QString receiver, ADB_Protocol::ADB_MSG msg)
{
    if (!receiver.isEmpty() && receiver != QLatin1String("UpdateFwHelper"))
        return;
    if (msg.msgId != MSG_BOOT_RESET)
        return;
    Q_EMIT answerCorrect();
    // Only the answer to our own pending request may switch the link.
    if (m_state.load() != FW_RESETTING)
        return;
    if (msg.length >= 1 && msg.data[0] == ADB_Protocol::ANSWER_ACCEPTED) {
        log(QStringLiteral("Device reset"));
        setState(FW_WAIT_BOOT_KNOWN);
        m_bootKnown = true;
        Q_EMIT on_updateFwState(tr("Device auto-connection"), true, false, false);
        Q_EMIT setBootloaderProtocol(true);
        log(QStringLiteral("Reset accepted %1").arg(m_state.load()));
    } else {
        // A refused reset would otherwise leave the operator locked on the page.
        log(QStringLiteral("Reset refused"));
        fail(FW_ERR_NACK);
    }
}

void UpdateFwHelper::watchDogOverflowObj(uint8_t msgId, QString receiver)
{
    if (receiver != QLatin1String("UpdateFwHelper"))
        return;
    log(QStringLiteral("Watchdog %1 %2 %3").arg(hex(msgId), receiver).arg(m_state.load()));
    if (m_state.load() == FW_RESTART_CHECK)
        return; // back on frames already; the poll loop looks for the old firmware
    // Reported at once: the link switch below makes the device model report
    // state 0, which must not be able to swallow the error.
    if (isActive()) {
        m_errorCode = FW_ERR_NO_ANSWER;
        setState(FW_ERROR);
        reportError();
    } else if (m_state.load() == FW_ERROR) {
        reportError();
    } else {
        Q_EMIT setAdbProtocol();
    }
}

void UpdateFwHelper::deviceConnectionState(Device_State_e deviceState)
{
    m_deviceState = deviceState;
    if (m_state.load() == FW_RESTART_CHECK) {
        // Lost first when the link switches back; only an answer of the firmware counts.
        if (deviceState == DEVICE_CONNECTED)
            restartChecked(true);
        return;
    }
    if (deviceState != DEVICE_NONE)
        return;
    if (isActive()) {
        // Controller or port lost in the middle: say so and give the button back.
        log(QStringLiteral("Device lost, state: %1").arg(m_state.load()));
        m_errorCode = FW_ERR_NO_ANSWER;
        setState(FW_ERROR);
    }
    if (m_state.load() == FW_ERROR)
        reportError(false);
    setState(FW_IDLE);
}

void UpdateFwHelper::handleReceivedChar(uint8_t receivedChar)
{
    log(QStringLiteral("received char %1").arg(hex(receivedChar)));
    // Idle, or an error already waiting to be reported: the first cause stands.
    const uint32_t state = m_state.load();
    if (state == FW_IDLE || state == FW_ERROR || state == FW_RESTART_CHECK)
        return;
    // Stray answers and echoes of what was out of step: none of them can be matched to a command.
    if (m_realignTicks > 0)
        return;

    if (m_replies.phase() == REPLY_END_ACK)
        log(QStringLiteral("Rec end ack"));
    switch (m_replies.feed(receivedChar)) {
    case BootloaderReplyCollector::ACK:
        handleAck();
        break;
    case BootloaderReplyCollector::NACK:
        handleNack();
        break;
    case BootloaderReplyCollector::OTHER:
        if (isEchoedTail(state, receivedChar))
            commandOutOfStep();
        break;
    case BootloaderReplyCollector::DATA_DONE:
        if (state == FW_READ_DATA)
            checkReadPage();
        else
            parseReply();
        break;
    case BootloaderReplyCollector::END_ACK:
        handleReplyEnd(true);
        break;
    case BootloaderReplyCollector::END_NACK:
        handleReplyEnd(false);
        break;
    case BootloaderReplyCollector::NOTHING:
        break;
    }
}

void UpdateFwHelper::handleAck()
{
    log(QStringLiteral("received first ack"));
    const uint32_t state = m_state.load();
    switch (state) {
    case FW_WAIT_BOOT_KNOWN:
    case FW_WAIT_BOOT_UNKNOWN:
        pollAnswered(state);
        Q_EMIT answerCorrect();
        log(state == FW_WAIT_BOOT_KNOWN ? QStringLiteral("Bootloader start device")
                                        : QStringLiteral("bootloader start unknown"));
        sendDataBL(CMD_GET);
        log(QStringLiteral("Com: GET"));
        break;
    case FW_IV_CMD:
        Q_EMIT answerCorrect();
        setState(FW_IV);
        sendIV();
        break;
    case FW_IV:
        Q_EMIT answerCorrect();
        log(QStringLiteral("Start writing AES"));
        setState(FW_WRITE_CMD);
        sendDataBL(CMD_WRITE_AES);
        break;
    case FW_WRITE_CMD:
        Q_EMIT answerCorrect();
        setState(FW_ADDRESS);
        log(QStringLiteral("Send Add"));
        sendAddress();
        break;
    case FW_ADDRESS:
        Q_EMIT answerCorrect();
        setState(FW_PAGE);
        log(QStringLiteral("Send page"));
        sendPage();
        break;
    case FW_PAGE: {
        Q_EMIT answerCorrect();
        m_currentAddress += FirmwareImage::PAGE_SIZE;
        emitWriteProgress();
        const int32_t payloadSize = m_imageSize - (m_writeAes ? FirmwareImage::AES_HEADER_SIZE : 0);
        if (m_currentAddress - m_baseAddress < payloadSize) {
            setState(FW_WRITE_CMD);
            sendDataBL(m_writeAes ? CMD_WRITE_AES : CMD_WRITE);
        } else {
            log(QStringLiteral("End of file"));
            writingDone();
        }
        break;
    }
    case FW_READ_CMD:
        Q_EMIT answerCorrect();
        setState(FW_READ_ADDRESS);
        sendAddressBlock(uint32_t(m_readAddress));
        break;
    case FW_READ_ADDRESS: {
        Q_EMIT answerCorrect();
        setState(FW_READ_LENGTH);
        Q_EMIT sendMessageToComPort(BootloaderBlocks::readLength(FirmwareImage::PAGE_SIZE), false,
                                    true);
        break;
    }
    case FW_READ_LENGTH:
        // The page follows at once, without a length byte; the answer counts as
        // arrived only when all of it has.
        setState(FW_READ_DATA);
        m_replies.expectData(FirmwareImage::PAGE_SIZE);
        break;
    case FW_GO:
        Q_EMIT answerCorrect();
        finishSuccess();
        break;
    default:
        m_replies.expectLength(state == FW_GET_ID_COMPLEX ? BootloaderIdentity::ID_COMPLEX_LENGTH
                                                          : 0);
        break;
    }
}

void UpdateFwHelper::handleNack()
{
    Q_EMIT answerCorrect();
    const uint32_t state = m_state.load();
    switch (state) {
    case FW_WAIT_BOOT_KNOWN:
    case FW_WAIT_BOOT_UNKNOWN:
        // Answered all the same: no queued poll may follow the commands.
        // Whether its command reading is in step, GET tells.
        pollAnswered(state);
        log(QStringLiteral("BL call get"));
        sendDataBL(CMD_GET);
        return;
    case FW_WRITE_CMD:
    case FW_ADDRESS:
    case FW_PAGE:
        if (!m_pageRetried) {
            // One retry per update: the whole image again from its start.
            m_pageRetried = true;
            m_currentAddress = 0;
            Q_EMIT updateProgressBar(0, 0, 100, QString());
            if (m_writeAes) {
                // The bootloader chains its decryption from the IV: start it again too.
                setState(FW_IV_CMD);
                sendDataBL(CMD_IV);
            } else {
                setState(FW_WRITE_CMD);
                sendDataBL(CMD_WRITE);
            }
        } else {
            fail(FW_ERR_SIZE);
        }
        return;
    case FW_GO:
        if (m_goRetries < GO_RETRIES) {
            ++m_goRetries;
            log(QStringLiteral("Finish a run"));
            Q_EMIT watchDogLimitReset();
            sendDataBL(CMD_GO);
            return;
        }
        break;
    case FW_GET:
        // A stray byte (a frame sent while it sat in its bootloader) leaves the
        // bootloader reading commands one byte out of step.
        if (m_realignTries < REALIGN_TRIES) {
            realign();
            return;
        }
        break;
    case FW_READ_CMD:
    case FW_READ_ADDRESS:
    case FW_READ_LENGTH:
        skipVerify(tr("The bootloader refused to read the flash back: the firmware was not "
                      "verified."));
        Q_EMIT updateProgressBar(100, 0, 100, QString());
        startGo();
        return;
    case FW_GET_SN:
        if (!m_identity.isAvailable(CMD_GET_SN)) {
            // Not in the command list and refused: a bootloader without AES.
            // Writing starts only now, so no command overlaps the refused one.
            m_identity.aesPresent = false;
            setState(FW_PREPARE);
            prepareFile();
            return;
        }
        break;
    default:
        break;
    }
    log(QStringLiteral("Nack error, state: %1").arg(state));
    m_replies.expectAck();
    fail(FW_ERR_NACK);
    Q_EMIT watchDogLimitReset();
}

void UpdateFwHelper::parseReply()
{
    switch (m_state.load()) {
    case FW_GET:
        updateAvaibleCommands(m_replies.reply());
        break;
    case FW_GET_ID:
        updateIdParams(m_replies.reply());
        break;
    case FW_GET_ID_COMPLEX:
        log(QStringLiteral("Char count in data: %1").arg(m_replies.reply().size()));
        updateIdComplexParams(m_replies.reply());
        break;
    case FW_GET_SN:
        updateDeviceSN(m_replies.reply());
        break;
    default:
        break;
    }
}

void UpdateFwHelper::handleReplyEnd(bool acked)
{
    if (!acked) {
        Q_EMIT answerCorrect();
        fail(FW_ERR_NACK);
        return;
    }
    Q_EMIT answerCorrect();
    switch (m_state.load()) {
    case FW_GET:
        setState(FW_GET_ID);
        sendDataBL(CMD_GET_ID);
        break;
    case FW_GET_ID:
        setState(FW_GET_ID_COMPLEX);
        log(QStringLiteral("Get ID"));
        sendDataBL(CMD_GET_ID_COMPLEX);
        break;
    case FW_GET_ID_COMPLEX:
        setState(FW_GET_SN);
        log(QStringLiteral("Get ID Complex"));
        // Sent even when not listed; without it the image is plain, decided
        // when its answer (a NACK) comes.
        if (!sendDataBL(CMD_GET_SN))
            m_identity.aesPresent = false;
        break;
    case FW_GET_SN:
        setState(FW_PREPARE);
        log(QStringLiteral("Get Device SN"));
        prepareFile();
        break;
    default:
        break;
    }
}

void UpdateFwHelper::updateAvaibleCommands(const QByteArray &reply)
{
    m_identity.parseGet(reply);
    log(QStringLiteral("Bootloader version: %1").arg(hex(m_identity.version)));
}

void UpdateFwHelper::updateIdParams(const QByteArray &reply)
{
    m_identity.parseGetId(reply);
    log(QStringLiteral("PID: %1").arg(m_identity.productId));
}

void UpdateFwHelper::updateIdComplexParams(const QByteArray &reply)
{
    m_identity.parseGetIdComplex(reply);
    log(QStringLiteral("fead3: %1").arg(hex(m_identity.fead3)));
    log(QStringLiteral("fead4: %1").arg(hex(m_identity.fead4)));
    log(QStringLiteral("Mcu: %1").arg(m_identity.mcuId));
    log(QStringLiteral("Flash: %1").arg(m_identity.flashSizeKb));
    log(QStringLiteral("uid1: %1").arg(m_identity.uid1));
    log(QStringLiteral("uid2: %1").arg(m_identity.uid2));
    log(QStringLiteral("uid3: %1").arg(m_identity.uid3));
}

void UpdateFwHelper::updateDeviceSN(const QByteArray &reply)
{
    m_identity.parseDeviceSn(reply);
    const int flag = reply.size() >= BootloaderIdentity::DEVICE_SN_LENGTH
                         ? static_cast<uint8_t>(reply.at(12))
                         : 0;
    log(QStringLiteral("AES is present: %1").arg(flag));
}

void UpdateFwHelper::startWriting()
{
    m_writeAes = m_identity.aesPresent;
    m_verifyWanted = m_verifyEnabled.load();
    // An AES image is stored decrypted, so it cannot be compared.
    m_verifyPlanned = m_verifyWanted && !m_writeAes && m_identity.isAvailable(CMD_READ);
    Q_EMIT on_updateFwState(tr("Firmware writing"), true, false, false);
    Q_EMIT updateProgressBar(0, 0, 100, QString());
    Q_EMIT watchDogLimitSet(WRITE_ANSWER_MS);
    if (m_writeAes) {
        setState(FW_IV_CMD);
        sendDataBL(CMD_IV);
    } else {
        setState(FW_WRITE_CMD);
        sendDataBL(CMD_WRITE);
    }
}

void UpdateFwHelper::writingDone()
{
    if (m_verifyPlanned) {
        startVerify();
        return;
    }
    if (!m_verifyWanted) {
        m_verifyResult = VERIFY_SKIPPED;
        log(QStringLiteral("Verify switched off"));
    } else if (m_writeAes) {
        skipVerify(tr("An encrypted image cannot be read back: the firmware was not verified."));
    } else {
        skipVerify(tr("The bootloader cannot read the flash back: the firmware was not verified."));
    }
    startGo();
}

void UpdateFwHelper::startGo()
{
    setState(FW_GO);
    m_goRetries = 0;
    sendDataBL(CMD_GO);
}

void UpdateFwHelper::startVerify()
{
    log(QStringLiteral("Verify"));
    Q_EMIT on_updateFwState(tr("Firmware verifying"), true, false, false);
    m_readAddress = m_baseAddress;
    sendReadCommand();
}

void UpdateFwHelper::sendReadCommand()
{
    setState(FW_READ_CMD);
    sendDataBL(CMD_READ);
}

void UpdateFwHelper::checkReadPage()
{
    m_replies.expectAck();
    Q_EMIT answerCorrect();
    const QByteArray expected = FirmwareImage::page(m_image, m_readAddress - m_baseAddress);
    if (m_replies.reply() != expected) {
        log(QStringLiteral("Verify failed at 0x%1").arg(hex(m_readAddress)));
        m_verifyResult = VERIFY_FAILED;
        fail(FW_ERR_VERIFY);
        Q_EMIT watchDogLimitReset();
        return;
    }
    m_readAddress += FirmwareImage::PAGE_SIZE;
    emitVerifyProgress();
    if (m_readAddress - m_baseAddress < m_imageSize) {
        sendReadCommand();
        return;
    }
    m_verifyResult = VERIFY_PASSED;
    log(QStringLiteral("Verify passed"));
    startGo();
}

void UpdateFwHelper::skipVerify(const QString &reason)
{
    m_verifyResult = VERIFY_SKIPPED;
    log(QStringLiteral("Verify skipped: ") + reason);
    Q_EMIT sendTextForMsgBox(reason, false);
}

bool UpdateFwHelper::isEchoedTail(uint32_t state, uint8_t byte)
{
    const uint8_t pollTail = uint8_t(~BL_POLL);
    const uint8_t getTail = uint8_t(~BootloaderIdentity::commandByte(CMD_GET));
    return ((state == FW_WAIT_BOOT_KNOWN || state == FW_WAIT_BOOT_UNKNOWN) && byte == pollTail) ||
           (state == FW_GET && byte == getTail);
}

void UpdateFwHelper::commandOutOfStep()
{
    // The bootloader answered after the first byte of the pair, so its answer
    // was taken for the echo and the echo of the second byte came through: it
    // completed a pair with a stray byte and now holds our second byte.
    log(QStringLiteral("Answer inside the echo: command reading out of step"));
    const uint32_t state = m_state.load();
    if (state == FW_GET) {
        Q_EMIT answerCorrect();
        realign();
        return;
    }
    // The poll was answered, whatever it was: GET tells whether reading is in step.
    pollAnswered(state);
    sendDataBL(CMD_GET);
}

void UpdateFwHelper::pollAnswered(uint32_t waitState)
{
    m_bootloaderAnswered = true;
    Q_EMIT finishPoll(waitState == FW_WAIT_BOOT_KNOWN);
    setState(FW_GET);
}

void UpdateFwHelper::realign()
{
    if (m_realignTries >= REALIGN_TRIES) {
        m_realignTicks = 0;
        log(QStringLiteral("Nack error, state: %1").arg(m_state.load()));
        fail(FW_ERR_NACK);
        Q_EMIT watchDogLimitReset();
        return;
    }
    ++m_realignTries;
    log(QStringLiteral("Realign command reading, try %1").arg(m_realignTries));
    // Whatever the byte pairs with, its answer and any stray bytes still on the
    // line are let through unread; then the poll asks again from a quiet line.
    setState(m_bootKnown ? FW_WAIT_BOOT_KNOWN : FW_WAIT_BOOT_UNKNOWN);
    m_realignTicks = REALIGN_WAIT_TICKS;
    m_replies.expectAck();
    Q_EMIT sendMessageToComPort(QByteArray(1, char(BL_REALIGN)), false, false);
}

void UpdateFwHelper::finishSuccess()
{
    setState(FW_IDLE);
    Q_EMIT on_updateFwState(tr("Updating finish"), false, false, true);
    Q_EMIT updateEnded(UPDATE_SUCCEEDED, FW_ERR_NONE);
    Q_EMIT sendTextForMsgBox(tr("Firmware update successful"), true);
    Q_EMIT setAdbProtocol();
    Q_EMIT watchDogLimitReset();
    Q_EMIT updateSucceeded();
}

void UpdateFwHelper::fail(uint32_t errorCode)
{
    m_errorCode = errorCode;
    setState(FW_ERROR);
}

void UpdateFwHelper::reportError(bool mayRestart)
{
    m_realignTicks = 0;
    log(QStringLiteral("Update fw error: 0x%1").arg(hex(m_errorCode)));
    QString text = tr("An update problem has occurred. Error 0x") + hex(m_errorCode);
    if (m_errorCode == FW_ERR_VERIFY)
        text += QLatin1Char('\n') + tr("The written firmware did not read back correctly. "
                                       "Please repeat the update.");
    const bool restart = mayRestart && m_bootloaderAnswered && !m_pageSent;
    m_bootloaderAnswered = false;
    if (!restart) {
        endWithError(text, true);
        return;
    }
    // Nothing written: the old firmware is intact, so the controller need not
    // stay stranded. Whether it runs again is told once it has answered.
    m_errorText = text;
    m_waitTicks = 0;
    setState(FW_RESTART_CHECK);
    log(QStringLiteral("Restart the firmware on the device"));
    sendGoBlock();
    Q_EMIT on_updateFwState(tr("Starting the old firmware again"), false, true, false);
    Q_EMIT setAdbProtocol();
    Q_EMIT watchDogLimitReset();
}

void UpdateFwHelper::restartChecked(bool answered)
{
    m_restarted = answered;
    log(answered ? QStringLiteral("Old firmware answers again")
                 : QStringLiteral("Old firmware did not answer"));
    QString text = m_errorText + QLatin1Char('\n');
    if (answered)
        text += tr("Nothing was written: the firmware on the controller was started again.");
    else
        text += tr("Nothing was written, but the controller did not answer with its firmware. "
                   "Please switch it off and on again; if it still does not answer, repeat the "
                   "update.");
    m_errorText.clear();
    // Already back on frames: switching again would drop the controller just found.
    endWithError(text, false);
}

void UpdateFwHelper::endWithError(const QString &text, bool switchBack)
{
    // Idle first: the signals below may come back to this object directly.
    setState(FW_IDLE);
    Q_EMIT on_updateFwState(tr("Update error"), false, true, true);
    Q_EMIT updateEnded(UPDATE_FAILED, m_errorCode);
    Q_EMIT sendTextForMsgBox(text, true);
    if (switchBack) {
        Q_EMIT setAdbProtocol();
        Q_EMIT watchDogLimitReset();
    }
}

void UpdateFwHelper::emitWriteProgress()
{
    // Out of what is written: an AES image's header is not, so it would never reach 100 %.
    const qint64 written = qint64(m_currentAddress) - m_baseAddress;
    const qint64 total = qint64(m_imageSize) - (m_writeAes ? FirmwareImage::AES_HEADER_SIZE : 0);
    // With a read-back, writing fills the first half of the bar.
    const qint64 whole = total * (m_verifyPlanned ? 2 : 1);
    const int percent = whole > 0 ? int(qMin<qint64>(written * 100 / whole, 100)) : 100;
    Q_EMIT updateProgressBar(percent, 0, 100, QString());
}

void UpdateFwHelper::emitVerifyProgress()
{
    const qint64 total = m_imageSize;
    const qint64 done = total + qint64(m_readAddress) - m_baseAddress;
    const int percent = total > 0 ? int(qMin<qint64>(done * 100 / (2 * total), 100)) : 100;
    Q_EMIT updateProgressBar(percent, 0, 100, QString());
}

int32_t UpdateFwHelper::pageOffset() const
{
    return m_currentAddress - m_baseAddress + (m_writeAes ? FirmwareImage::AES_HEADER_SIZE : 0);
}

uint8_t UpdateFwHelper::getChecksum(const QByteArray &bytes)
{
    return BootloaderBlocks::checksum(bytes);
}

bool UpdateFwHelper::sendDataBL(int index)
{
    m_replies.expectAck();
    Q_EMIT sendMessageToComPort(BootloaderBlocks::command(BootloaderIdentity::commandByte(index)),
                                false, true);
    return m_identity.isAvailable(index);
}

void UpdateFwHelper::sendGoBlock()
{
    // Ahead of anything queued, and awaiting nothing: the link switches back right after.
    Q_EMIT sendMessageToComPort(BootloaderBlocks::command(BootloaderIdentity::commandByte(CMD_GO)),
                                true, false);
}

void UpdateFwHelper::pollBL()
{
    m_replies.expectAck();
    Q_EMIT sendMessageToComPort(BootloaderBlocks::command(BL_POLL), true, false);
}

void UpdateFwHelper::sendAddress()
{
    sendAddressBlock(uint32_t(m_currentAddress));
}

void UpdateFwHelper::sendAddressBlock(uint32_t address)
{
    Q_EMIT sendMessageToComPort(BootloaderBlocks::address(address), false, true);
}

void UpdateFwHelper::sendPage()
{
    m_pageSent = true;
    Q_EMIT sendMessageToComPort(BootloaderBlocks::page(m_image, pageOffset()), false, true);
}

void UpdateFwHelper::sendIV()
{
    Q_EMIT sendMessageToComPort(BootloaderBlocks::iv(m_image), false, true);
}
