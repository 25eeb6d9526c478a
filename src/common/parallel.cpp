// SPDX-License-Identifier: MIT
#include "common/parallel.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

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

void ForEachPart(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work, bool parallel,
                 std::size_t grain) {
    if (count == 0) return;
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t parts = parallel ? std::min(cores, std::max<std::size_t>(1, count / std::max<std::size_t>(grain, 1))) : 1;
    std::vector<std::exception_ptr> failed(parts);
    const auto run = [&](std::size_t part) {
        try {
            work(count * part / parts, count * (part + 1) / parts);
        } catch (...) {
            failed[part] = std::current_exception();
        }
    };
    // Part 0 runs on this thread, and so do the parts no thread could be had for.
    std::vector<std::thread> helpers;
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(run, part);
        } catch (const std::system_error&) {
            break;
        }
    }
    run(0);
    for (std::size_t part = helpers.size() + 1; part < parts; ++part) run(part);
    for (std::thread& helper : helpers) helper.join();
    for (const std::exception_ptr& error : failed) {
        if (error) std::rethrow_exception(error);
    }
}

}  // namespace quibo
