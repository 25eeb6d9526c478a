// SPDX-License-Identifier: MIT
#include "patch/xdelta_file.h"

#include "common/bytes.h"
#include "common/file_error.h"
#include "common/file_io.h"
#include "formats/vcdiff.h"
#include "patch/patch_make.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quibo {

PreadFileSource::PreadFileSource(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat status {};
    if (fd_ < 0 || ::fstat(fd_, &status) != 0) {
        const int error = errno;
        if (fd_ >= 0) ::close(fd_);
        throw FileError(path_, std::strerror(error));
    }
    size_ = static_cast<std::uint64_t>(status.st_size);
}

PreadFileSource::~PreadFileSource() { ::close(fd_); }

std::size_t PreadFileSource::ReadAt(std::uint64_t offset, char* buffer, std::size_t count) const {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd_, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileError(path_, std::strerror(errno));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::string_view PreadFileSource::View(std::uint64_t offset, std::size_t count) const {
    if (offset >= size_) return {};
    view_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset)));
    view_.resize(ReadAt(offset, view_.data(), view_.size()));
    return view_;
}

MakeOutcome MakeXdeltaPatchFile(const std::string& originalPath, const std::string& modifiedPath,
                                const std::string& patchPath, const std::string& secondary,
                                const WorkProgress& progress) {
    const auto refused = [](std::string message) { return MakeOutcome{MakeOutcome::Result::Refused, std::move(message)}; };
    try {
        if (const auto problem = CheckPatchToWrite(originalPath, modifiedPath, patchPath, {})) {
            return refused(DescribeMakeProblem(*problem, originalPath, modifiedPath, patchPath));
        }
        PreadFileSource original(originalPath), modified(modifiedPath);
        MemorySink patch;
        FormatMakeOptions options;
        options.sourceName = FileNameOf(originalPath);
        options.targetName = FileNameOf(modifiedPath);
        options.secondary = secondary;
        const FormatMakeResult made = XdeltaFormat().Make(original, modified, patch, options, progress);
        if (made.status == FormatMakeResult::Status::Cancelled) return MakeOutcome{MakeOutcome::Result::Cancelled, {}};
        if (made.status == FormatMakeResult::Status::Refused) return refused(made.problem);
        WriteFileReplacing(patchPath, patch.Bytes());
    } catch (const FileError& error) {
        return refused(MakeFailedMessage(error));
    }
    return MakeOutcome{};
}

}  // namespace quibo
