// SPDX-License-Identifier: MIT
// Work at once on several threads, for the few jobs on whole images that are
// worth more than one.
#pragma once

#include <cstddef>
#include <functional>

namespace quibo {

// Runs `beside` on a thread of its own while `here` runs on this one, and
// returns when both are done. With `parallel` false, or when the system has no
// thread to give, runs them one after the other on this thread. What either
// throws comes out here once both have ended (`here`'s first when both throw).
void RunTogether(const std::function<void()>& beside, const std::function<void()>& here, bool parallel = true);

// Runs `work` over the parts of [0, count), each part [begin, end) on a
// thread of its own, as many as the system has cores (one part per `grain`
// items at least), and returns when all are done. With `parallel` false, or
// when no thread can be had, the parts run here. What a part throws comes out
// here once all have ended (the first part's first).
void ForEachPart(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work,
                 bool parallel = true, std::size_t grain = 1);

}  // namespace quibo
