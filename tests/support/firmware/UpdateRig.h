// The updater's state machine driven by direct calls: bytes fed as the
// bootloader would send them, the blocks it emits answered by the test, time
// stepped with handleTimeout(). Header only: the firmware tests link the
// layers above the test support.

#pragma once

#include "TestSupport.h"
#include "firmware/FirmwareImageBuilder.h"
#include "firmware/UpdateFwHelper.h"

#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using TestSupport::hex;

inline constexpr uint8_t FEAD3 = 0x3C;
inline constexpr uint8_t FEAD4 = 0xA7;
inline constexpr uint32_t FLASH_KB = 64;
inline const char UPDATE_ERROR[] = "An update problem has occurred. Error 0x";

inline QByteArray command(uint8_t byte)
{
    return QByteArray(1, char(byte)) + char(~byte);
}

// A reply with data: ACK, N, N + 1 data bytes, ACK.
inline QByteArray reply(const QByteArray &data)
{
    return QByteArray(1, char(0x79)) + char(data.size() - 1) + data + char(0x79);
}

inline QByteArray idComplex(uint8_t fead3 = FEAD3, uint8_t fead4 = FEAD4,
                            uint32_t flashKb = FLASH_KB)
{
    QByteArray data(22, '\0');
    data[0] = char(fead3);
    data[1] = char(fead4);
    data[6] = char(flashKb);
    data[7] = char(flashKb >> 8);
    return data;
}

inline QByteArray snReply(bool aes)
{
    return hex("11111111 22222222 33333333") + char(aes ? 1 : 0);
}

// What a bootloader that accepts everything would have stored.
struct Written
{
    QMap<uint32_t, QByteArray> pages;
    QByteArray iv;
    int ivSent = 0;
    QList<uint32_t> reads; // addresses read back
    int pagesSent = 0;
    int writeCommands = 0;
    QList<uint32_t> addresses;
};

class Rig
{
public:
    explicit Rig(UpdateFwHelper *helper) : fw(helper) {}

    UpdateFwHelper *fw;
    QSignalSpy sent{fw, &UpdateFwHelper::sendMessageToComPort};
    QSignalSpy adb{fw, &UpdateFwHelper::com_sendAdbMessageObj};
    QSignalSpy status{fw, &UpdateFwHelper::on_updateFwState};
    QSignalSpy progress{fw, &UpdateFwHelper::updateProgressBar};
    QSignalSpy msgBox{fw, &UpdateFwHelper::sendTextForMsgBox};
    QSignalSpy bootProtocol{fw, &UpdateFwHelper::setBootloaderProtocol};
    QSignalSpy adbProtocol{fw, &UpdateFwHelper::setAdbProtocol};
    QSignalSpy finishPoll{fw, &UpdateFwHelper::finishPoll};
    QSignalSpy answered{fw, &UpdateFwHelper::answerCorrect};
    QSignalSpy limitSet{fw, &UpdateFwHelper::watchDogLimitSet};
    QSignalSpy limitReset{fw, &UpdateFwHelper::watchDogLimitReset};

    void feed(const QByteArray &bytes)
    {
        for (const char byte : bytes)
            fw->handleReceivedChar(uint8_t(byte));
    }

    QByteArray lastSent() const
    {
        return sent.isEmpty() ? QByteArray() : sent.last().at(0).toByteArray();
    }

    QString lastStatus() const
    {
        return status.isEmpty() ? QString() : status.last().at(0).toString();
    }

    // Message boxes; infos() has the info-line texts.
    QStringList messages() const { return texts(true); }
    QStringList infos() const { return texts(false); }

    QStringList texts(bool boxes) const
    {
        QStringList texts;
        for (const auto &args : msgBox) {
            if (args.at(1).toBool() == boxes)
                texts << args.at(0).toString();
        }
        return texts;
    }

    // Poll ACK through the SN reply. sn empty: the SN command is refused.
    void identify(uint8_t version, const QByteArray &commands, const QByteArray &sn,
                  const QByteArray &complex = idComplex())
    {
        feed(hex("79"));
        feed(reply(QByteArray(1, char(version)) + commands));
        feed(reply(hex("13 04")));
        feed(reply(complex));
        feed(sn.isEmpty() ? hex("1F") : reply(sn));
    }

    // Answers each block the updater sends until it stops sending; nack(n)
    // says whether the n-th page (counted from 0 over the whole run) is refused.
    // readBack: what the bootloader returns for a page read (empty: READ refused).
    Written write(const std::function<bool(int)> &nack = {},
                  const std::function<QByteArray(uint32_t, const QByteArray &)> &readBack = {})
    {
        Written flash;
        uint32_t address = 0;
        for (int guard = 0; guard < 100000; ++guard) {
            const uint32_t state = fw->state();
            const QByteArray block = lastSent();
            bool refuse = false;
            switch (state) {
            case UpdateFwHelper::FW_IV_CMD:
                break;
            case UpdateFwHelper::FW_IV:
                flash.iv = block.left(16);
                ++flash.ivSent;
                break;
            case UpdateFwHelper::FW_READ_CMD:
                if (readBack && readBack(0, QByteArray()).isEmpty()) {
                    feed(hex("1F"));
                    continue;
                }
                break;
            case UpdateFwHelper::FW_READ_ADDRESS:
                address = uint32_t(uint8_t(block.at(0))) << 24 |
                          uint32_t(uint8_t(block.at(1))) << 16 |
                          uint32_t(uint8_t(block.at(2))) << 8 | uint8_t(block.at(3));
                flash.reads << address;
                break;
            case UpdateFwHelper::FW_READ_LENGTH: {
                if (block != hex("FF 00"))
                    return flash;
                const QByteArray stored = flash.pages.value(address);
                feed(hex("79") + (readBack ? readBack(address, stored) : stored));
                continue;
            }
            case UpdateFwHelper::FW_WRITE_CMD:
                ++flash.writeCommands;
                break;
            case UpdateFwHelper::FW_ADDRESS:
                address = uint32_t(uint8_t(block.at(0))) << 24 |
                          uint32_t(uint8_t(block.at(1))) << 16 |
                          uint32_t(uint8_t(block.at(2))) << 8 | uint8_t(block.at(3));
                flash.addresses << address;
                break;
            case UpdateFwHelper::FW_PAGE:
                refuse = nack && nack(flash.pagesSent);
                ++flash.pagesSent;
                if (!refuse)
                    flash.pages[address] = block.mid(1, 256);
                break;
            case UpdateFwHelper::FW_GO:
                feed(hex("79"));
                return flash;
            default:
                return flash;
            }
            feed(refuse ? hex("1F") : hex("79"));
        }
        return flash;
    }
};

inline QByteArray flashImage(const Written &flash)
{
    QByteArray bytes;
    for (auto it = flash.pages.cbegin(); it != flash.pages.cend(); ++it) {
        if (int(it.key()) != bytes.size())
            return QByteArray("gap at ") + QByteArray::number(it.key());
        bytes += it.value();
    }
    return bytes;
}

// Base of the updater tests: image files in the test's folder, and an update
// started before the device's state is known.
class UpdateTestBase : public QObject
{
protected:
    QString writeImage(const QByteArray &image, const QString &name = QStringLiteral("fw.bin"))
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(image) != image.size())
            return QString();
        return path;
    }

    void startUnknown(Rig &rig, const QString &path)
    {
        rig.fw->updateFwStart(path);
        QCOMPARE(rig.fw->state(), uint32_t(UpdateFwHelper::FW_WAIT_BOOT_UNKNOWN));
        rig.fw->handleTimeout();
        QCOMPARE(rig.lastSent(), hex("F0 0F"));
    }

    QTemporaryDir m_dir;
    QString m_goodPath; // any valid image, where the file does not matter
};
