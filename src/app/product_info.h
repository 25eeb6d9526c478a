// SPDX-License-Identifier: MIT
// Who makes Quibo and where to reach them: shown by the about window and the beta notice.
#pragma once

namespace quibo {

inline constexpr char AUTHOR_NAME[] = "the Quibo Team";
inline constexpr char AUTHOR_EMAIL[] = "quibo-team@example.org";
inline constexpr char HOME_PAGE[] = "https://quibo.example.org/";

// The one application id of the desktop entry, MIME type, metainfo and icons.
inline constexpr char APPLICATION_ID[] = "org.example.Quibo";

}  // namespace quibo
