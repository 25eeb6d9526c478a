# SPDX-License-Identifier: MIT
target_sources(quibo_core PRIVATE
  patch/patch_apply.cpp
  patch/patch_format.cpp
  patch/patch_make.cpp
  patch/patch_sniff.cpp
)
target_sources(quibo_windows PRIVATE
  patch/frmPatchApply.cpp
  patch/frmPatchMaker.cpp
)
# The patch editor.
target_sources(quibo_core PRIVATE patch/patch_edit.cpp)
target_sources(quibo_windows PRIVATE patch/frmPatchEdit.cpp)
# BPS patches, and the numbers and closing checksums BPS and UPS share.
target_sources(quibo_core PRIVATE patch/bps.cpp patch/bps_delta.cpp patch/bps_make.cpp
  patch/binary_patch.cpp patch/varint.cpp)
# The byte-level patch formats and the applier that takes every kind.
target_sources(quibo_core PRIVATE patch/any_patch.cpp patch/ips.cpp patch/patch_convert.cpp patch/patch_kind.cpp patch/ups.cpp)
