// SPDX-License-Identifier: MIT
#include "common/image_buffer.h"

#include <cstdint>
#ifdef __linux__
#include <sys/mman.h>
#endif

namespace quibo {

void ReserveImage(std::string& bytes, std::size_t size) {
    bytes.reserve(size);
    AdviseHugePages(bytes.data(), size);
}

void AdviseHugePages(const void* data, std::size_t size) {
#ifdef __linux__
    // Only the whole huge pages inside the buffer; a hint, so a refusal changes nothing.
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    if (size < 4 * HUGE_PAGE) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (start + size) & ~(HUGE_PAGE - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace quibo
