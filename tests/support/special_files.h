// SPDX-License-Identifier: MIT
// Files that are not regular files, made inside a test's folder: a FIFO, a
// socket, and (for root only) character devices, for the tests that every
// tool refuses them without blocking or reading them.
#pragma once

#include <optional>
#include <string>

namespace quibo::test {

// A FIFO at `path`; throws std::runtime_error when it cannot be made.
std::string MakeFifo(const std::string& path);

// A listening-less Unix socket bound at `path`; throws std::runtime_error.
std::string MakeSocket(const std::string& path);

// A character device at `path` with the numbers of the system's null (1, 3),
// zero (1, 5) or full (1, 7) device. Needs root: nothing otherwise, and
// `skipReason` says why.
std::optional<std::string> MakeCharacterDevice(const std::string& path, unsigned minor, std::string& skipReason);

}  // namespace quibo::test
