// SPDX-License-Identifier: MIT
#include "common/checksums.h"

#include "common/crc32.h"
#include "common/file_io.h"

#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quibo {
namespace {

// Side by side, each sum runs on its own core and meets a block in the shared
// cache: large blocks make a read cost little per byte.
constexpr std::size_t SHARED_BLOCK_SIZE = std::size_t{1} << 20;
// On one thread a block is read and then passed over four times: it must stay
// in the core's own cache between the read and the last pass.
constexpr std::size_t ONE_THREAD_BLOCK_SIZE = std::size_t{128} << 10;
// Blocks in flight in the side-by-side form: the fastest sum may run this far
// ahead of the slowest. Bounds the memory to a few MiB.
constexpr std::size_t RING_BLOCKS = 4;
// Feeding all four sums piece by piece keeps each piece in the first-level cache
// while the four pass over it.
constexpr std::size_t CACHE_STEP = std::size_t{32} << 10;

struct DigestContext {
    explicit DigestContext(const EVP_MD* md) : context(EVP_MD_CTX_new()) {
        if (context == nullptr || EVP_DigestInit_ex(context, md, nullptr) != 1) {
            EVP_MD_CTX_free(context);
            throw std::runtime_error("the digest could not be started");
        }
    }
    ~DigestContext() { EVP_MD_CTX_free(context); }
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;

    void Update(std::string_view bytes) {
        if (!bytes.empty() && EVP_DigestUpdate(context, bytes.data(), bytes.size()) != 1) {
            throw std::runtime_error("the digest could not be computed");
        }
    }
    template <std::size_t N>
    void Finish(std::array<std::uint8_t, N>& out) {
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(context, out.data(), &length) != 1 || length != N) {
            throw std::runtime_error("the digest could not be finished");
        }
    }

    EVP_MD_CTX* context;
};

// A block of the file in flight: its bytes and where they start.
struct Block {
    std::string_view bytes;
    std::int64_t offset = 0;
};

// Hands out a file's blocks in order: first the bytes the caller already
// holds, then reads of the rest, into a scratch buffer or, when the caller
// keeps the whole file, straight to their place in it.
class BlockSource {
public:
    BlockSource(const RandomAccessFile& file, std::string_view start, std::span<char> keep, std::size_t blockSize)
        : file_(file), size_(file.Size()), blockSize_(blockSize) {
        start_ = start.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(size_, static_cast<std::int64_t>(start.size()))));
        // A file that grew past the room the caller made is summed all the same, only not kept.
        if (!keep.empty() && size_ <= static_cast<std::int64_t>(keep.size())) {
            keep_ = keep.data();
            if (!start_.empty() && start_.data() != keep_) std::memmove(keep_, start_.data(), start_.size());
            start_ = std::string_view(keep_, start_.size());
        }
    }

    bool AtEnd() const { return next_ >= size_; }
    std::size_t BlockSize() const { return blockSize_; }

    // The next block, read into `scratch` (BlockSize() bytes) unless it is held
    // already or kept. A file that shrinks meanwhile ends early; the sums then
    // cover what was read, and `Size` says how much that was.
    Block Next(char* scratch) {
        Block block{{}, next_};
        if (next_ < static_cast<std::int64_t>(start_.size())) {
            block.bytes = start_.substr(static_cast<std::size_t>(next_), blockSize_);
        } else {
            char* into = keep_ != nullptr ? keep_ + next_ : scratch;
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(size_ - next_, static_cast<std::int64_t>(blockSize_)));
            const std::size_t got = file_.ReadAt(next_, into, want);
            if (got < want) size_ = next_ + static_cast<std::int64_t>(got);
            block.bytes = std::string_view(into, got);
        }
        next_ += static_cast<std::int64_t>(block.bytes.size());
        return block;
    }

    std::int64_t Size() const { return size_; }
    bool Kept() const { return keep_ != nullptr; }

private:
    const RandomAccessFile& file_;
    std::int64_t size_;
    std::size_t blockSize_;
    std::string_view start_;
    char* keep_ = nullptr;
    std::int64_t next_ = 0;
};

// The part of a block that lies at or after `from`.
std::string_view From(const Block& block, std::int64_t from) {
    if (block.offset >= from) return block.bytes;
    const std::int64_t skip = from - block.offset;
    if (skip >= static_cast<std::int64_t>(block.bytes.size())) return {};
    return block.bytes.substr(static_cast<std::size_t>(skip));
}

// One thread's share of the side-by-side form: one sum of one range.
struct SumTask {
    Hasher* hasher;
    Hasher::Algorithm algorithm;
    std::int64_t from;
};

void SumBlocksSideBySide(BlockSource& source, const std::vector<SumTask>& tasks) {
    std::vector<std::vector<char>> buffers(source.Kept() ? 0 : RING_BLOCKS, std::vector<char>(source.BlockSize()));
    std::array<Block, RING_BLOCKS> ring{};
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t published = 0;  // blocks handed out so far
    bool finished = false;      // no block follows the published ones
    bool abandoned = false;     // reading failed: stop at once
    std::vector<std::size_t> done(tasks.size(), 0);  // blocks each task has summed
    std::exception_ptr taskFailure;

    std::vector<std::thread> threads;
    threads.reserve(tasks.size());
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        threads.emplace_back([&, t] {
            const SumTask& task = tasks[t];
            for (std::size_t n = 0;; ++n) {
                Block block;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return abandoned || published > n || finished; });
                    if (abandoned || published <= n) return;
                    block = ring[n % RING_BLOCKS];
                }
                try {
                    task.hasher->Update(task.algorithm, From(block, task.from));
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!taskFailure) taskFailure = std::current_exception();
                    abandoned = true;
                    changed.notify_all();
                    return;
                }
                std::lock_guard lock(mutex);
                done[t] = n + 1;
                changed.notify_all();
            }
        });
    }

    std::exception_ptr readFailure;
    try {
        for (std::size_t n = 0; !source.AtEnd(); ++n) {
            {
                // Block n reuses the slot of block n - RING_BLOCKS: wait until every task is past it.
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return abandoned || *std::min_element(done.begin(), done.end()) + RING_BLOCKS > n;
                });
                if (abandoned) break;
            }
            const Block block = source.Next(buffers.empty() ? nullptr : buffers[n % RING_BLOCKS].data());
            if (block.bytes.empty()) break;
            std::lock_guard lock(mutex);
            ring[n % RING_BLOCKS] = block;
            published = n + 1;
            changed.notify_all();
        }
    } catch (...) {
        readFailure = std::current_exception();
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
        if (readFailure) abandoned = true;
        changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    if (readFailure) std::rethrow_exception(readFailure);
    if (taskFailure) std::rethrow_exception(taskFailure);
}

}  // namespace

std::string DigestText(std::span<const std::uint8_t> digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const std::uint8_t byte : digest) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

struct Hasher::State {
    std::uint32_t crc = 0;
    DigestContext md5{EVP_md5()};
    DigestContext sha1{EVP_sha1()};
    DigestContext sha256{EVP_sha256()};
};

Hasher::Hasher() : state_(std::make_unique<State>()) {}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::Update(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += CACHE_STEP) {
        const std::string_view piece = bytes.substr(at, CACHE_STEP);
        for (const Algorithm algorithm : ALGORITHMS) Update(algorithm, piece);
    }
}

void Hasher::Update(Algorithm algorithm, std::string_view bytes) {
    switch (algorithm) {
    case Algorithm::Crc32:
        state_->crc = Crc32Update(state_->crc, bytes.data(), bytes.size());
        break;
    case Algorithm::Md5:
        state_->md5.Update(bytes);
        break;
    case Algorithm::Sha1:
        state_->sha1.Update(bytes);
        break;
    case Algorithm::Sha256:
        state_->sha256.Update(bytes);
        break;
    }
}

ImageSums Hasher::Finish() {
    ImageSums sums;
    sums.crc32 = state_->crc;
    state_->md5.Finish(sums.md5);
    state_->sha1.Finish(sums.sha1);
    state_->sha256.Finish(sums.sha256);
    return sums;
}

ImageSums SumBytes(std::string_view bytes) {
    Hasher hasher;
    hasher.Update(bytes);
    return hasher.Finish();
}

FileSums SumFile(const RandomAccessFile& file, std::int64_t headerLength, SumThreads threads, std::string_view start,
                 std::span<char> keep) {
    BlockSource source(file, start, keep, threads == SumThreads::One ? ONE_THREAD_BLOCK_SIZE : SHARED_BLOCK_SIZE);
    Hasher whole;
    Hasher image;
    // With no header the image is the whole file: summed once.
    const bool separateImage = headerLength > 0;

    if (threads == SumThreads::One) {
        std::vector<char> buffer(source.Kept() ? 0 : source.BlockSize());
        while (!source.AtEnd()) {
            const Block block = source.Next(buffer.data());
            if (block.bytes.empty()) break;
            whole.Update(block.bytes);
            if (separateImage) image.Update(From(block, headerLength));
        }
    } else {
        std::vector<SumTask> tasks;
        for (const Hasher::Algorithm algorithm : Hasher::ALGORITHMS) {
            tasks.push_back({&whole, algorithm, 0});
            if (separateImage) tasks.push_back({&image, algorithm, headerLength});
        }
        SumBlocksSideBySide(source, tasks);
    }

    FileSums sums;
    sums.size = source.Size();
    sums.kept = source.Kept();
    sums.whole = whole.Finish();
    sums.headerLength = std::clamp<std::int64_t>(headerLength, 0, sums.size);
    sums.image = separateImage ? image.Finish() : sums.whole;
    return sums;
}

}  // namespace quibo
