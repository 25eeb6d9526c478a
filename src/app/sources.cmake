# SPDX-License-Identifier: MIT
target_sources(quibo_windows PRIVATE
  app/frmAbout.cpp
  app/frmMain.cpp
)
