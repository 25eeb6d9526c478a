# SPDX-License-Identifier: MIT
# Using patches of every kind: the front that checks, applies, makes, converts,
# stacks and describes any kind, and the file streams it reads and writes.
target_sources(quibo_core PRIVATE
  patch/after_apply.cpp
  patch/any_patch.cpp
  patch/apply_plan.cpp
  patch/disc_apply.cpp
  patch/archive_patches.cpp
  patch/patched_name.cpp
  patch/write_overlap.cpp
  patch/patch_facts.cpp
  patch/patch_stack.cpp
  patch/patch_merge.cpp
  patch/patch_convert.cpp
  patch/work_files.cpp
  patch/source_variants.cpp
  patch/source_diagnosis.cpp
  patch/source_cure.cpp
  patch/find_source.cpp
)
