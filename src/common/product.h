// SPDX-License-Identifier: MIT
// The product texts every tool shares: name, version and the message-box title.
#pragma once

namespace quibo {

inline constexpr char PRODUCT_NAME[] = "Quibo";
inline constexpr char VERSION_TEXT[] = "v0.01";
// Caption of every message box that has no caption of its own.
inline constexpr char APP_TITLE[] = "Quibo - 1st Release";

}  // namespace quibo
