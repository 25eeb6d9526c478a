// SPDX-License-Identifier: MIT
// Work on several threads: two pieces at once, a whole image split into
// parts, and long jobs split into numbered stretches that threads work on while
// the calling thread takes each result in order (writing it, reporting
// progress, or stopping the job).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <stop_token>

namespace quibo {

// Thrown by long work (a large file's sums) asked through its std::stop_token
// to stop, between two of its pieces, so that the work ends early with nothing
// made; whoever handed the token in catches it.
class WorkCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "the work was cancelled"; }
};

// Throws WorkCancelled when `stop` asks the work to stop.
inline void ThrowIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw WorkCancelled();
}

// Runs `beside` on a thread of its own while `here` runs on this one, and
// returns when both are done. With `parallel` false, or when the system has no
// thread to give, runs them one after the other on this thread. What either
// throws comes out here once both have ended (`here`'s first when both throw).
void RunTogether(const std::function<void()>& beside, const std::function<void()>& here, bool parallel = true);

// How a job is split. Zero in either field takes the job's own default; tests
// set them to put the seams between stretches at known places.
struct WorkSplit {
    std::size_t stretch = 0;  // size of one stretch, in the job's own unit
    unsigned threads = 0;     // worker threads; 1 does everything on the calling thread
};

// Worker threads for a job of `stretches` stretches: the processor's hardware
// threads (at least 1, at most a bound that keeps memory and start-up small),
// never more than there are stretches. `wanted` above 0 is taken as it is.
unsigned WorkerThreads(std::size_t stretches, unsigned wanted = 0);

// Runs produce(i) for every i below `count` on `threads` threads, and
// consume(i) on the calling thread for i = 0, 1, 2... as soon as produce(i) has
// ended. No stretch is begun more than `ahead` places after the one being
// consumed, so that a buffer per `i % ahead` is enough. consume returning false
// stops the job: nothing more is begun, what runs ends, and RunOrdered returns
// false. What produce or consume throws stops the job the same way and comes out
// here, once every thread has ended (the exception of the lowest stretch first).
// With one thread, or when the system has no thread to give, everything runs
// on the calling thread in order.
bool RunOrdered(std::size_t count, unsigned threads, std::size_t ahead, const std::function<void(std::size_t)>& produce,
                const std::function<bool(std::size_t)>& consume);

// produce(i) for every i below `count` on `threads` threads; returns when all
// have ended. What produce throws comes out here as with RunOrdered.
void RunAll(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& produce);

// Runs `work`, which cannot stop half-way; with `progress`, on a thread of its
// own while this one goes on calling progress(0, total) every 50 ms (and
// `beforeReport`, if any, before each call), so that a window stays
// responsive and its Cancel takes effect as soon as the work ends. Without
// `progress`, or when the system has no thread to give, runs it here. False
// when cancelled; what `work` throws comes out here once it has ended.
bool RunReporting(const std::function<void()>& work, const std::function<bool(std::int64_t, std::int64_t)>& progress,
                  std::int64_t total, const std::function<void()>& beforeReport = {});

// Runs `work` over the parts of [0, count), each part [begin, end) on a
// thread of its own, as many as the system has cores (at most 16, one part
// per `grain` items at least, and fewer while other calls hold helpers: the
// whole program shares one core's worth of threads each), and returns when
// all are done. With `parallel` false, or when no thread can be had, the
// work runs here as one part. What a part throws comes out
// here once all have ended (the first part's first).
void ForEachPart(std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work,
                 bool parallel = true, std::size_t grain = 1);

}  // namespace quibo
