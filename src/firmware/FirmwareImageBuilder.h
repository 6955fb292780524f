#pragma once

#include <QByteArray>
#include <cstdint>

// Builds valid firmware images for a given device identity, so that tests,
// benchmarks and the demo mode never need an image from elsewhere. Depends on
// QtCore only (this unit and its header), so a tool that does not link the
// firmware library can compile it in. The payload is pseudo-random from seed.
class FirmwareImageBuilder
{
public:
    // Largest plain image the bootloader accepts for this flash size (0 when none).
    static int largestPlainSize(uint32_t flashSizeKb);

    // Plain image of size bytes (a multiple of 4096 to be accepted) ending in
    // the key word with fead3/fead4 and its checksum.
    static QByteArray plain(uint8_t fead3, uint8_t fead4, int size, uint32_t seed = 1);

    // AES image: 256-byte header ("BOOTLD91", IV, fead3/fead4, checksum)
    // followed by payloadSize bytes standing for the encrypted payload (a
    // multiple of 4096 to be accepted).
    static QByteArray aes(uint8_t fead3, uint8_t fead4, int payloadSize, uint32_t seed = 1);
};
