// SPDX-License-Identifier: MIT
#include "common/parallel.h"

#include <system_error>
#include <thread>

namespace quibo {

void RunTogether(const std::function<void()>& beside, const std::function<void()>& here, bool parallel) {
    std::thread helper;
    if (parallel) {
        try {
            helper = std::thread(beside);
        } catch (const std::system_error&) {
        }
    }
    if (!helper.joinable()) {
        beside();
        here();
        return;
    }
    try {
        here();
    } catch (...) {
        helper.join();
        throw;
    }
    helper.join();
}

}  // namespace quibo
