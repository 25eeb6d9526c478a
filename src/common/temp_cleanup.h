// SPDX-License-Identifier: MIT
// Named temporary files that must not outlive the process: an interrupt, a
// termination request or a hang-up removes them before the process ends.
#pragma once

#include <string>

namespace quibo {

// Records `path` as a temporary file to remove should SIGINT, SIGTERM or SIGHUP
// end the process (where that signal still has its default action). Returns a
// token for ForgetTemporaryFile, or -1 when it cannot be recorded (a name too
// long, every slot taken); the file is then only removed by its owner.
int RememberTemporaryFile(const std::string& path);

// The file of `token` is gone or has its final name: a signal leaves it alone.
void ForgetTemporaryFile(int token);

}  // namespace quibo
