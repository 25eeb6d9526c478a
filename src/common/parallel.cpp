// SPDX-License-Identifier: MIT
#include "common/parallel.h"

#include <exception>
#include <system_error>
#include <thread>

namespace quibo {

void RunTogether(const std::function<void()>& beside, const std::function<void()>& here, bool parallel) {
    std::exception_ptr besideFailed;
    std::thread helper;
    if (parallel) {
        try {
            helper = std::thread([&beside, &besideFailed] {
                try {
                    beside();
                } catch (...) {
                    besideFailed = std::current_exception();  // passed on below, not lost with the thread
                }
            });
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
    if (besideFailed) std::rethrow_exception(besideFailed);
}

}  // namespace quibo
