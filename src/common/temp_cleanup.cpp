// SPDX-License-Identifier: MIT
#include "common/temp_cleanup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace quibo {
namespace {

// A fixed table the signal handler can walk without taking a lock or memory.
constexpr int SLOT_COUNT = 64;
constexpr std::size_t NAME_CAPACITY = 4096;

enum SlotState : int { Free = 0, Filling = 1, Live = 2 };

struct Slot {
    std::atomic<int> state{Free};
    char name[NAME_CAPACITY] = {};  // zeroed, so the table is constant-initialized and costs no start-up work
};

Slot slots[SLOT_COUNT];

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void RemoveAndEnd(int signalNumber) {
    const int savedErrno = errno;
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == Live) ::unlink(slot.name);
    }
    errno = savedErrno;
    // The handler was installed with SA_RESETHAND: the signal raised again now
    // ends the process as it would have without us, once this handler returns.
    ::raise(signalNumber);
}

void InstallHandlersOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int signalNumber : SIGNALS) {
            struct sigaction previous {};
            if (::sigaction(signalNumber, nullptr, &previous) != 0) continue;
            // A program that handles or ignores the signal itself keeps its way.
            if ((previous.sa_flags & SA_SIGINFO) || previous.sa_handler != SIG_DFL) continue;
            struct sigaction action {};
            action.sa_handler = RemoveAndEnd;
            sigemptyset(&action.sa_mask);
            for (const int other : SIGNALS) sigaddset(&action.sa_mask, other);
            action.sa_flags = SA_RESETHAND;
            ::sigaction(signalNumber, &action, nullptr);
        }
    });
}

}  // namespace

int RememberTemporaryFile(const std::string& path) {
    if (path.size() >= NAME_CAPACITY) return -1;
    InstallHandlersOnce();
    for (int i = 0; i < SLOT_COUNT; ++i) {
        int expected = Free;
        if (!slots[i].state.compare_exchange_strong(expected, Filling, std::memory_order_acq_rel)) continue;
        std::memcpy(slots[i].name, path.c_str(), path.size() + 1);
        slots[i].state.store(Live, std::memory_order_release);
        return i;
    }
    return -1;
}

void ForgetTemporaryFile(int token) {
    if (token < 0 || token >= SLOT_COUNT) return;
    slots[token].state.store(Free, std::memory_order_release);
}

}  // namespace quibo
