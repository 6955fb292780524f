// Bootloader replies (GET, GET ID, GET ID COMPLEX, GET DEVICE SN) and firmware
// images of any content and size, plain and AES, through the checks and the
// page preparation.

#include "FuzzCheck.h"
#include "firmware/BootloaderIdentity.h"
#include "firmware/FirmwareImage.h"

#include <cstring>

namespace {

// Returns the byte at i, or 0 for any index outside the array, negative ones included, so the
// checks below can read fixed reply fields from replies cut short without testing their length
// first; at(b, 5) on a 3-byte array gives 0.
uint8_t at(const QByteArray &b, int i)
{
    return i >= 0 && i < b.size() ? uint8_t(b.at(i)) : 0;
}

// Assembles four bytes least significant first, any byte past the end counting as zero; bytes 0x01
// 0x02 then nothing read as 0x00000201.
uint32_t le32(const QByteArray &b, int i)
{
    return uint32_t(at(b, i)) | uint32_t(at(b, i + 1)) << 8 | uint32_t(at(b, i + 2)) << 16 |
           uint32_t(at(b, i + 3)) << 24;
}

// Writes v most significant byte first into b[i..i+3]; the caller sizes b so all four positions
// exist.
void putBE(QByteArray &b, int i, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[i + k] = char(v >> (24 - 8 * k));
}

// Writes v least significant byte first; the AES checksum is stored this way, while the plain
// checksum goes through putBE.
void putLE(QByteArray &b, int i, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[i + k] = char(v >> (8 * k));
}

// Each reply is taken as a length byte and then that many bytes. The GET ID, complex and SN
// replies are capped below 8, 32 and 24 bytes, so short replies come often and must read as
// zero-filled.
void checkReplies(FuzzInput &in)
{
    BootloaderIdentity id;
    const QByteArray get = in.bytes(in.byte());
    const QByteArray getId = in.bytes(in.byte() % 8);
    const QByteArray complex = in.bytes(in.byte() % 32);
    const QByteArray sn = in.bytes(in.byte() % 24);
    id.parseGet(get);
    id.parseGetId(getId);
    id.parseGetIdComplex(complex);
    id.parseDeviceSn(sn);

    // The version is the GET reply's first byte, or 0 for an empty reply.
    FUZZ_CHECK(id.version == at(get, 0));
    // A command is available when its byte appears anywhere after the version byte; index 0 counts
    // as available whatever the reply holds.
    for (int i = 0; i < BootloaderIdentity::COMMAND_COUNT; ++i) {
        const char command = char(BootloaderIdentity::commandByte(i));
        const bool listed = get.indexOf(command, 1) >= 0;
        FUZZ_CHECK(id.isAvailable(i) == (i == 0 || listed));
    }
    // Indexes outside 0..COMMAND_COUNT-1 always report unavailable.
    FUZZ_CHECK(!id.isAvailable(-1) && !id.isAvailable(BootloaderIdentity::COMMAND_COUNT));
    // The product id is the first two bytes, low byte first: 0x13 0x04 gives 0x0413.
    FUZZ_CHECK(id.productId == uint32_t(at(getId, 1)) * 256 + at(getId, 0));
    FUZZ_CHECK(id.fead3 == at(complex, 0) && id.fead4 == at(complex, 1));
    // Flash size is bytes 6..9 of the complex reply, little-endian, and uid3 is bytes 18..21; a
    // 20-byte reply leaves the top half of uid3 zero.
    FUZZ_CHECK(id.flashSizeKb == le32(complex, 6));
    FUZZ_CHECK(id.uid3 == le32(complex, 18));
    FUZZ_CHECK(id.mcuId == le32(sn, 0) && id.uid1 == le32(sn, 4) && id.uid2 == le32(sn, 8));
    // AES presence needs a full-length SN reply and a nonzero byte 12; a short reply clears it
    // even when byte 12 is set.
    FUZZ_CHECK(id.aesPresent == (sn.size() >= BootloaderIdentity::DEVICE_SN_LENGTH && at(sn, 12)));
}

// Pages cover the image in order, padded with the erased value.
void checkPages(const QByteArray &image)
{
    // The loop runs one page past the image's end, so the all-padding tail is checked too: an
    // empty image gets one page at offset 0, and an image of exactly PAGE_SIZE bytes gets pages at
    // 0 and PAGE_SIZE, the second with no content.
    for (qint64 offset = 0; offset < image.size() + FirmwareImage::PAGE_SIZE;
         offset += FirmwareImage::PAGE_SIZE) {
        const QByteArray page = FirmwareImage::page(image, offset);
        FUZZ_CHECK(page.size() == FirmwareImage::PAGE_SIZE);
        const QByteArray content = image.mid(int(offset), FirmwareImage::PAGE_SIZE);
        FUZZ_CHECK(page.startsWith(content));
        // With the prefix already matched, the extra 0xFF count equal to the missing length shows
        // every padding byte is 0xFF.
        FUZZ_CHECK(page.count(char(0xFF)) - content.count(char(0xFF)) ==
                   FirmwareImage::PAGE_SIZE - content.size());
    }
    // IV bytes past the image's end must read as zero, since at() yields 0 there.
    const QByteArray iv = FirmwareImage::iv(image);
    FUZZ_CHECK(iv.size() == FirmwareImage::IV_SIZE);
    for (int i = 0; i < FirmwareImage::IV_SIZE; ++i)
        FUZZ_CHECK(uint8_t(iv.at(i)) == at(image, FirmwareImage::IV_OFFSET + i));
}

void checkImage(const QByteArray &image, const BootloaderIdentity &id)
{
    // The result is a bit set; any bit outside these five fails the check.
    const uint32_t known =
        FW_ERR_SIZE | FW_ERR_TOO_LARGE | FW_ERR_MARKER | FW_ERR_IDENTITY | FW_ERR_CHECKSUM;
    const uint32_t result = FirmwareImage::check(image, id);
    FUZZ_CHECK((result & ~known) == 0);
    const qint64 size = image.size();
    const qint64 space = FirmwareImage::applicationSpace(id.flashSizeKb);
    // Only accepted images have their shape checked.
    if (result != FW_ERR_NONE)
        return;
    FUZZ_CHECK(size > 0);
    switch (FirmwareImage::formatFor(id)) {
    case FirmwareImage::FORMAT_PLAIN:
        // A plain image is a whole number of SIZE_STEP units that fits the application space, and
        // its identity bytes match the bootloader's.
        FUZZ_CHECK(size % FirmwareImage::SIZE_STEP == 0 && size <= space);
        FUZZ_CHECK(FirmwareImage::plainFead3(image) == id.fead3);
        FUZZ_CHECK(FirmwareImage::plainFead4(image) == id.fead4);
        break;
    case FirmwareImage::FORMAT_AES:
        // An AES image is the header plus a body of whole SIZE_STEP units, and only the body has
        // to fit.
        FUZZ_CHECK(size % FirmwareImage::SIZE_STEP == FirmwareImage::AES_HEADER_SIZE);
        FUZZ_CHECK(size - FirmwareImage::AES_HEADER_SIZE <= space);
        FUZZ_CHECK(image.startsWith(FirmwareImage::AES_MARKER));
        break;
    case FirmwareImage::FORMAT_UNCHECKED:
        break;
    }
}

// The input's bytes sealed as a valid image pass; any one byte changed then fails.
// The checks take images of any length, so the sealed ones are kept short: the
// sums run over every word of them, for every input.
constexpr int SEALED_SIZE = 512;

void checkSealed(const QByteArray &content, uint8_t fead3, uint8_t fead4, uint8_t flipAt,
                 uint8_t flipMask)
{
    // Eight bytes at the end are kept for the trailer; shorter content is padded with 0xFF, so n
    // is always 512.
    QByteArray plain = content.left(SEALED_SIZE - 8);
    plain.append(QByteArray(SEALED_SIZE - plain.size(), char(0xFF)));
    const int n = plain.size();
    plain[n - 6] = char(fead3);
    plain[n - 5] = char(fead4);
    // The sum is taken while the last four bytes still hold the 0xFF padding, then stored there.
    putBE(plain, n - 4, FirmwareImage::plainChecksum(plain));
    FUZZ_CHECK(FirmwareImage::checkPlain(plain, fead3, fead4) == FW_ERR_NONE);
    // A zero mask would change nothing, so it becomes 1.
    const uint8_t mask = flipMask ? flipMask : 1;
    QByteArray broken = plain;
    // The flip stays below n-8, clear of the identity bytes and the checksum: flipAt 200 gives
    // 3000 % 504 = 480.
    const int payloadAt = (flipAt * 15) % (n - 8);
    broken[payloadAt] = char(broken.at(payloadAt) ^ mask);
    FUZZ_CHECK(FirmwareImage::checkPlain(broken, fead3, fead4) == FW_ERR_CHECKSUM);

    // Content bytes that land on the header's identity or checksum offsets are overwritten by the
    // next three statements.
    QByteArray aes = QByteArray(FirmwareImage::AES_MARKER) + content.left(SEALED_SIZE);
    aes.append(QByteArray(FirmwareImage::AES_HEADER_SIZE + SEALED_SIZE - aes.size(), char(0xFF)));
    aes[FirmwareImage::AES_FEAD3_OFFSET] = char(fead3);
    aes[FirmwareImage::AES_FEAD4_OFFSET] = char(fead4);
    putLE(aes, FirmwareImage::AES_CHECKSUM_OFFSET, FirmwareImage::aesChecksum(aes));
    FUZZ_CHECK(FirmwareImage::checkAes(aes, fead3, fead4) == FW_ERR_NONE);
    QByteArray brokenAes = aes;
    // The flip never touches the first eight bytes. A position inside the stored checksum moves
    // four bytes on, so the stored sum itself is never flipped.
    int aesAt = 8 + (flipAt * 17) % (aes.size() - 8);
    if (aesAt >= FirmwareImage::AES_CHECKSUM_OFFSET &&
        aesAt < FirmwareImage::AES_CHECKSUM_OFFSET + 4)
        aesAt += 4;
    brokenAes[aesAt] = char(brokenAes.at(aesAt) ^ mask);
    // A flipped identity byte must be reported as an identity mismatch, not as a bad checksum.
    const uint32_t expected =
        aesAt == FirmwareImage::AES_FEAD3_OFFSET || aesAt == FirmwareImage::AES_FEAD4_OFFSET
            ? FW_ERR_IDENTITY
            : FW_ERR_CHECKSUM;
    FUZZ_CHECK(FirmwareImage::checkAes(brokenAes, fead3, fead4) == expected);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

// Input: four replies, each after its length byte, then an identity for the
// image checks (version selector, AES flag, fead3, fead4, flash size), then
// the image.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    checkReplies(in);

    BootloaderIdentity id;
    const uint8_t selector = in.byte();
    // A selector of 0 mod 3 picks the plain version and 1 mod 3 picks the AES version; otherwise
    // the raw selector is used, so version numbers other than these two are tried.
    id.version = selector % 3 == 0   ? FirmwareImage::VERSION_PLAIN
                 : selector % 3 == 1 ? FirmwareImage::VERSION_AES
                                     : selector;
    id.aesPresent = in.byte() & 1;
    id.fead3 = in.byte();
    id.fead4 = in.byte();
    // Flash size is kept to 0..63 KB, so the application space is small and many images exceed it.
    id.flashSizeKb = in.byte() % 64;
    const uint8_t flipAt = in.byte();
    const uint8_t flipMask = in.byte();
    // The flip settings are read first, so the image is everything that is left.
    const QByteArray image = in.rest();

    checkImage(image, id);
    checkPages(image);
    // The same image bytes serve as content for the sealed images, whose size is fixed.
    checkSealed(image, id.fead3, id.fead4, flipAt, flipMask);
    return 0;
}
