// SPDX-License-Identifier: MIT
// The file streams an apply reads and writes through, driven by any list of
// reads and writes: a FileSource over a file of a few blocks answers every
// ReadAt and View with the file's bytes (its block cache and its window
// never hand back stale or foreign bytes), and a FileSink reads back and
// commits exactly what was written to it.
#include "formats/file_streams.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

std::string ScratchPath(const char* what) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && folder[0] == '/' ? folder : "/tmp") + "/quibo-fuzz-streams-" + what + "-" +
           std::to_string(::getpid());
}

// The input read as numbers, zero once it runs out.
class Script {
public:
    explicit Script(std::string_view bytes) : bytes_(bytes) {}
    bool More() const { return at_ < bytes_.size(); }
    std::uint32_t Next(int bytes) {
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value = value << 8 | (at_ < bytes_.size() ? static_cast<std::uint8_t>(bytes_[at_]) : 0U);
            ++at_;
        }
        return value;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

// A file of up to five cache blocks, each byte telling its own offset apart.
std::string FileBytes(std::uint32_t size) {
    std::string bytes(size, '\0');
    for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131U) ^ (i >> 9));
    return bytes;
}

void CheckSource(Script& script) {
    constexpr std::uint32_t MOST = 5 * quibo::BlockCache::BLOCK + 1000;
    const std::string bytes = FileBytes(script.Next(3) % MOST);
    const std::string path = ScratchPath("source");
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    {
        const quibo::FileSource source(path);
        if (source.Size() != bytes.size()) std::abort();
        std::string buffer;
        for (int step = 0; step < 64 && script.More(); ++step) {
            const bool view = script.Next(1) % 2 == 0;
            const std::uint64_t offset = script.Next(3) % (bytes.size() + 16);
            const std::size_t count = script.Next(3) % (3 * quibo::BlockCache::BLOCK);
            const std::size_t expected = offset >= bytes.size() ? 0 : std::min<std::size_t>(count, bytes.size() - offset);
            std::string_view got;
            if (view) {
                got = source.View(offset, count);
            } else {
                buffer.assign(count, '\0');
                got = std::string_view(buffer.data(), source.ReadAt(offset, buffer.data(), count));
            }
            if (got.size() != expected) std::abort();
            if (expected != 0 && std::memcmp(got.data(), bytes.data() + offset, expected) != 0) std::abort();
        }
    }
    ::unlink(path.c_str());
}

void CheckSink(Script& script) {
    const std::string path = ScratchPath("sink");
    std::string written;
    {
        quibo::FileSink sink(path);
        for (int step = 0; step < 32 && script.More(); ++step) {
            const std::uint32_t count = script.Next(3) % (2 * quibo::BlockCache::BLOCK);
            const std::string piece = FileBytes(count + 7).substr(7);
            sink.Write(piece);
            written += piece;
            if (sink.Written() != written.size()) std::abort();
            if (written.empty()) continue;
            const std::uint64_t offset = script.Next(3) % written.size();
            const std::size_t back = script.Next(3) % (written.size() - offset + 1);
            std::string buffer(back, '\0');
            sink.ReadBack(offset, buffer.data(), back);
            if (buffer != std::string_view(written).substr(offset, back)) std::abort();
        }
        sink.Commit();
    }
    std::ifstream in(path, std::ios::binary);
    const std::string committed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path.c_str());
    if (committed != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script script(std::string_view(reinterpret_cast<const char*>(data), size));
    if (script.Next(1) % 2 == 0) {
        CheckSource(script);
    } else {
        CheckSink(script);
    }
    return 0;
}
