// SPDX-License-Identifier: MIT
// Making an xdelta patch of two files for quibo-cli make: the files are read
// through a positioned-read byte source, so that only the maker's windows and
// index are held, and the patch is written through a temporary file.
#pragma once

#include "formats/byte_stream.h"
#include "patch/any_patch.h"

#include <string>

namespace quibo {

// A file read with pread, its views copied into a buffer of its own.
// Throws FileError when it cannot be opened or read.
class PreadFileSource final : public ByteSource {
public:
    explicit PreadFileSource(const std::string& path);
    ~PreadFileSource() override;
    PreadFileSource(const PreadFileSource&) = delete;
    PreadFileSource& operator=(const PreadFileSource&) = delete;
    std::uint64_t Size() const override { return size_; }
    std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const override;
    std::string_view View(std::uint64_t offset, std::size_t count) const override;

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    mutable std::string view_;
};

// Makes the xdelta patch that turns the file at `originalPath` into the one
// at `modifiedPath` (any lengths) and writes it to `patchPath`; `secondary`
// is "lzma" or empty. A patch that would replace either input is refused.
// Never throws.
MakeOutcome MakeXdeltaPatchFile(const std::string& originalPath, const std::string& modifiedPath,
                                const std::string& patchPath, const std::string& secondary,
                                const WorkProgress& progress = {});

}  // namespace quibo
