// SPDX-License-Identifier: MIT
// Two pieces of work at once, for the few jobs on whole images that are worth
// a second thread.
#pragma once

#include <functional>

namespace quibo {

// Runs `beside` on a thread of its own while `here` runs on this one, and
// returns when both are done. With `parallel` false, or when the system has no
// thread to give, runs them one after the other on this thread. What either
// throws comes out here once both have ended (`here`'s first when both throw).
void RunTogether(const std::function<void()>& beside, const std::function<void()>& here, bool parallel = true);

}  // namespace quibo
