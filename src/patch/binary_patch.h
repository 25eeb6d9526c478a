// SPDX-License-Identifier: MIT
// What the byte-level patch formats (IPS, BPS, UPS) share: progress reports
// during long work and the result of building a patched file in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quibo {

// Called now and then during long work with how far it is; returning false
// cancels the work, and nothing is written.
using WorkProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

// A patched file built completely in memory before anything is written.
struct PatchOutput {
    enum class Status { Built, Defective, Cancelled };
    Status status = Status::Built;
    std::string bytes;   // the whole output file, when Built
    std::string defect;  // when Defective: the user's words for what is wrong with the patch (names no file)
};

}  // namespace quibo
