// SPDX-License-Identifier: MIT
// Running work that cannot report how far it is (reading a large file whole)
// on a thread of its own, so that a window stays drawn and its progress
// dialog, without a total, shows the work going on.
#pragma once

#include "platform/Dialogs.h"

#include <chrono>
#include <future>
#include <optional>
#include <system_error>
#include <utility>

namespace quibo {

// How often the waiting window looks at the work.
inline constexpr std::chrono::milliseconds BACKGROUND_WAIT{50};

// Runs `work` (which must touch no widget) on its own thread while a progress
// report captioned `caption` shows `label`; its result, or nothing when the user
// pressed Cancel. A cancelled work cannot stop half-way: it is let finish and
// its result dropped. Where no thread can be started it runs here.
template <class Work>
auto RunInBackground(Dialogs& dialogs, QWidget* parent, const QString& caption, const QString& label, Work work)
    -> std::optional<decltype(work())> {
    std::future<decltype(work())> running;
    try {
        running = std::async(std::launch::async, std::move(work));
    } catch (const std::system_error&) {
        return work();
    }
    auto progress = dialogs.Progress(parent, caption);
    bool cancelled = !progress->Update(label, 0, 0);
    while (running.wait_for(BACKGROUND_WAIT) != std::future_status::ready) {
        if (!cancelled && !progress->Update(label, 0, 0)) cancelled = true;
    }
    auto result = running.get();
    if (cancelled) return std::nullopt;
    return result;
}

}  // namespace quibo
