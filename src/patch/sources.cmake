# SPDX-License-Identifier: MIT
# Using patches of every kind: the .qpt applier, maker and editor, and the
# front that checks, applies, makes, converts and describes any kind.
target_sources(quibo_core PRIVATE
  patch/any_patch.cpp
  patch/patch_apply.cpp
  patch/patch_convert.cpp
  patch/patch_edit.cpp
  patch/patch_make.cpp
  patch/patch_sniff.cpp
  patch/xdelta_file.cpp
)
target_sources(quibo_windows PRIVATE
  patch/frmPatchApply.cpp
  patch/frmPatchEdit.cpp
  patch/frmPatchMaker.cpp
)
