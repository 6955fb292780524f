#include "UpdateFwHelper.h"

#include "base/Log.h"

#include <QFile>

// The image: whether a file can be one at all, and, once the bootloader's
// identity is known, reading it and checking it against that identity.

namespace {

const char TAG[] = "UPDATE_FW_HELPER:";

// The largest flash any of the bootloaders has; keeps a wrong file from being
// read into memory when the bootloader asks for no size check.
constexpr qint64 MAX_IMAGE_BYTES = 64 * 1024 * 1024;

void log(const QString &line)
{
    zrkLog(TAG) << line;
}

QString hex(qint64 value)
{
    return QString::number(value, 16);
}

} // namespace

uint32_t UpdateFwHelper::checkImageFile(const QString &path)
{
    // Size and format rules differ between bootloader versions: those wait for its identity.
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return FW_ERR_FILE;
    const qint64 size = file.size();
    if (size <= 0)
        return FW_ERR_SIZE;
    if (size > MAX_IMAGE_BYTES)
        return FW_ERR_TOO_LARGE;
    return FW_ERR_NONE;
}

void UpdateFwHelper::prepareFile()
{
    m_pageRetried = false;
    log(QStringLiteral("Filename: ") + m_path);
    log(QStringLiteral("File BL version: 0x%1").arg(hex(m_identity.version)));

    // A 0x90 bootloader takes plain images only, whatever its SN reply said.
    if (m_identity.version == FirmwareImage::VERSION_PLAIN)
        m_identity.aesPresent = false;

    QFile file(m_path);
    if (m_path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        fail(FW_ERR_FILE);
        return;
    }
    m_baseAddress = 0;
    m_currentAddress = 0;
    const qint64 fileSize = file.size();
    log(QStringLiteral("File len: 0x%1").arg(hex(fileSize)));

    // The size rules need only the size; refuse before reading.
    uint32_t error = FirmwareImage::checkSize(fileSize, m_identity);
    if (error == FW_ERR_NONE && fileSize > MAX_IMAGE_BYTES)
        error = FW_ERR_TOO_LARGE;
    if (error != FW_ERR_NONE) {
        fail(error);
        return;
    }
    m_image = file.readAll();
    if (m_image.size() != fileSize) {
        fail(FW_ERR_FILE);
        return;
    }
    m_imageSize = int32_t(m_image.size());

    switch (FirmwareImage::formatFor(m_identity)) {
    case FirmwareImage::FORMAT_PLAIN:
        if (!controlCRC_9_0())
            return;
        break;
    case FirmwareImage::FORMAT_AES:
        if (!controlCRC_9_1())
            return;
        break;
    case FirmwareImage::FORMAT_UNCHECKED:
        break;
    }
    log(QStringLiteral("Length file: %1").arg(fileSize));
    log(QStringLiteral("Char length: %1").arg(m_image.size()));
    startWriting();
}

bool UpdateFwHelper::controlCRC_9_0()
{
    const uint32_t result = FirmwareImage::checkPlain(m_image, m_identity.fead3, m_identity.fead4);
    if (result == FW_ERR_IDENTITY) {
        log(QStringLiteral("9.0 m_fead3 %1 fead3 %2")
                .arg(hex(m_identity.fead3), hex(FirmwareImage::plainFead3(m_image))));
        log(QStringLiteral("9.0 m_fead4 %1 fead4 %2")
                .arg(hex(m_identity.fead4), hex(FirmwareImage::plainFead4(m_image))));
    }
    if (result != FW_ERR_NONE) {
        fail(result);
        return false;
    }
    return true;
}

bool UpdateFwHelper::controlCRC_9_1()
{
    const uint32_t result = FirmwareImage::checkAes(m_image, m_identity.fead3, m_identity.fead4);
    if (result == FW_ERR_IDENTITY) {
        const auto fileByte = [this](int offset) {
            return hex(static_cast<uint8_t>(m_image.at(offset)));
        };
        log(QStringLiteral("9.1 m_fead3 %1 fead3 %2")
                .arg(hex(m_identity.fead3), fileByte(FirmwareImage::AES_FEAD3_OFFSET)));
        log(QStringLiteral("9.1 m_fead4 %1 fead4 %2")
                .arg(hex(m_identity.fead4), fileByte(FirmwareImage::AES_FEAD4_OFFSET)));
    }
    if (result != FW_ERR_NONE) {
        fail(result);
        return false;
    }
    return true;
}
