// SPDX-License-Identifier: MIT
// Who makes Quibo and where to reach them: shown by the about window and the beta notice.
#pragma once

namespace quibo {

inline constexpr char AUTHOR_NAME[] = "the Quibo Team";
inline constexpr char AUTHOR_EMAIL[] = "quibo-team@example.org";
inline constexpr char HOME_PAGE[] = "https://quibo.example.org/";

}  // namespace quibo
