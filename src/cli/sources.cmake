# SPDX-License-Identifier: MIT
target_sources(quibo-cli PRIVATE
  cli/cli_make.cpp
  cli/cli_patch.cpp
  cli/cli_support.cpp
  cli/main.cpp
)
