#pragma once

#include <cstddef>

// Counts heap allocations made through operator new in this process.
namespace AllocCounter {
std::size_t count();
}
