#pragma once

#include <cstdint>

// 32-bit additive accumulator used by the AES image check. Despite the name it
// is a plain sum modulo 2^32, which is what the bootloader computes too.
class CRCcalculator
{
public:
    CRCcalculator() = default;

    void reset() { m_value = 0; }
    void add(uint32_t word) { m_value += word; }
    uint32_t getValue() const { return m_value; }

private:
    uint32_t m_value = 0;
};
