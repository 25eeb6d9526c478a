// SPDX-License-Identifier: MIT
// Room for a whole image in memory, taken so that filling it is cheap.
#pragma once

#include <cstddef>
#include <string>

namespace quibo {

// Reserves `size` bytes in `bytes` (which must be empty). A large reservation
// asks the system for huge pages: filling tens of MiB then costs a few page
// faults instead of thousands.
void ReserveImage(std::string& bytes, std::size_t size);

// The same request for any buffer of `size` bytes at `data` not yet filled.
void AdviseHugePages(const void* data, std::size_t size);

}  // namespace quibo
