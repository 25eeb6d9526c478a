// SPDX-License-Identifier: MIT
#include "common/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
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

unsigned WorkerThreads(std::size_t stretches, unsigned wanted) {
    // Past this many threads the text and the disk are the bound, and every
    // thread more costs its stack and its start.
    constexpr unsigned MAX_THREADS = 16;
    unsigned threads = wanted;
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1U, MAX_THREADS);
    if (stretches < threads) threads = static_cast<unsigned>(std::max<std::size_t>(stretches, 1));
    return threads;
}

bool RunOrdered(std::size_t count, unsigned threads, std::size_t ahead, const std::function<void(std::size_t)>& produce,
                const std::function<bool(std::size_t)>& consume) {
    ahead = std::max<std::size_t>(ahead, 1);
    std::mutex mutex;
    std::condition_variable workReady;  // a stretch may be begun, or the job stops
    std::condition_variable stretchDone;
    std::vector<char> done(count, 0);
    std::size_t next = 0;      // the first stretch not yet begun
    std::size_t consumed = 0;  // stretches consumed so far
    bool stop = false;
    std::exception_ptr failure;
    std::size_t failedAt = count;
    const auto fail = [&](std::size_t i) {  // called with the mutex held
        if (i < failedAt) {
            failure = std::current_exception();
            failedAt = i;
        }
        stop = true;
        workReady.notify_all();
        stretchDone.notify_all();
    };
    const auto work = [&] {
        std::unique_lock lock(mutex);
        for (;;) {
            workReady.wait(lock, [&] { return stop || next >= count || next < consumed + ahead; });
            if (stop || next >= count) return;
            const std::size_t i = next++;
            lock.unlock();
            try {
                produce(i);
            } catch (...) {
                lock.lock();
                fail(i);
                return;
            }
            lock.lock();
            done[i] = 1;
            // Only this thread's wait for the next stretch to consume needs waking.
            if (i == consumed) stretchDone.notify_one();
        }
    };

    std::vector<std::thread> workers;
    if (threads > 1 && count > 1) {
        workers.reserve(threads);
        try {
            for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
        } catch (const std::system_error&) {
            // Fewer threads than asked for: those there are do the work.
        }
    }
    bool finished = true;
    if (workers.empty()) {
        for (std::size_t i = 0; i < count && finished; ++i) {
            produce(i);
            finished = consume(i);
        }
        return finished;
    }
    for (std::size_t i = 0; i < count; ++i) {
        {
            std::unique_lock lock(mutex);
            stretchDone.wait(lock, [&] { return done[i] || stop; });
            if (stop) {
                finished = false;
                break;
            }
        }
        bool more = false;
        try {
            more = consume(i);
        } catch (...) {
            const std::lock_guard lock(mutex);
            fail(i);
        }
        const std::lock_guard lock(mutex);
        consumed = i + 1;
        if (!more) {
            stop = true;
            finished = false;
            workReady.notify_all();
            break;
        }
        // One more stretch may be begun: one worker is enough to wake.
        workReady.notify_one();
    }
    {
        // Workers still waiting for a stretch to begin learn that there is none.
        const std::lock_guard lock(mutex);
        stop = true;
        workReady.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
    if (failure) std::rethrow_exception(failure);
    return finished;
}

void RunAll(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& produce) {
    RunOrdered(count, threads, std::max<std::size_t>(count, 1), produce, [](std::size_t) { return true; });
}

namespace {

// At most this many threads for one ForEachPart, as for RunOrdered: past it
// the copy out of memory or the disk is the bound.
constexpr unsigned MAX_PARTS = 16;

// Helper threads of ForEachPart running now, across the whole program. Two
// callers side by side (three DATs read at once, a sum beside a read) share
// the cores instead of each starting one thread per core, so the program never
// holds more helpers, nor their stacks' address space, than it has cores.
std::atomic<unsigned> partHelpersRunning{0};

// Takes up to `wanted` helpers from those free, and returns how many it took.
unsigned TakePartHelpers(unsigned wanted, unsigned limit) {
    unsigned running = partHelpersRunning.load();
    for (;;) {
        const unsigned take = running >= limit ? 0 : std::min(wanted, limit - running);
        if (take == 0) return 0;
        if (partHelpersRunning.compare_exchange_weak(running, running + take)) return take;
    }
}

}  // namespace

void ForEachPart(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work, bool parallel,
                 std::size_t grain) {
    if (count == 0) return;
    const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1U, MAX_PARTS);
    const std::size_t wanted = parallel ? std::min<std::size_t>(cores, std::max<std::size_t>(1, count / std::max<std::size_t>(grain, 1))) : 1;
    const unsigned taken = wanted > 1 ? TakePartHelpers(static_cast<unsigned>(wanted - 1), cores - 1) : 0;
    const std::size_t parts = std::size_t{taken} + 1;
    std::vector<std::exception_ptr> failed(parts);
    const auto run = [&](std::size_t part) {
        try {
            work(count * part / parts, count * (part + 1) / parts);
        } catch (...) {
            failed[part] = std::current_exception();
        }
    };
    // The first part runs on this thread, and so do the parts no thread could be had for.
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
    partHelpersRunning -= taken;
    for (const std::exception_ptr& error : failed) {
        if (error) std::rethrow_exception(error);
    }
}

bool RunReporting(const std::function<void()>& work, const std::function<bool(std::int64_t, std::int64_t)>& progress,
                  std::int64_t total, const std::function<void()>& beforeReport) {
    std::future<void> running;
    if (progress) {
        try {
            running = std::async(std::launch::async, work);
        } catch (const std::system_error&) {
        }
    }
    if (!running.valid()) {
        work();
        return true;
    }
    bool cancelled = false;
    while (running.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (beforeReport) beforeReport();
        if (!cancelled && !progress(0, total)) cancelled = true;
    }
    running.get();  // passes on what the work threw
    return !cancelled;
}

}  // namespace quibo
