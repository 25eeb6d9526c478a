// SPDX-License-Identifier: MIT
#include "patch/source_cure.h"

#include "common/bytes.h"
#include "common/number_text.h"
#include "console/console_image.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>

namespace quibo {
namespace {

// A header or trailer put back is read into memory: one past this is no header.
constexpr std::uint64_t MOST_RESTORED_BYTES = std::uint64_t{1} << 20;

std::string Bytes(std::uint64_t count) { return GroupedNumber(static_cast<std::int64_t>(count)) + " bytes"; }

// "a z64 copy": the copy the patch was applied to.
std::string CopyText(const SourceForm& form) {
    switch (form.kind) {
        case FormKind::ByteOrder: return "a " + std::string(N64OrderId(form.patchOrder)) + " copy";
        case FormKind::HeaderRemoved: return "a copy without its " + form.headerName;
        case FormKind::HeaderAdded: return "a copy with a " + form.headerName + " put on";
        case FormKind::Cut: return "a copy cut to " + Bytes(form.shape.Size());
        case FormKind::Padded:
            return "a copy padded with " + Hex2(static_cast<std::uint8_t>(form.fill)) + " bytes to " + Bytes(form.shape.Size());
        case FormKind::Deinterleaved: return "a plain copy";
        case FormKind::Interleaved: return "an SMD-interleaved copy";
        case FormKind::ChecksumSetBack: return "a copy with its " + form.setBackNames + " set back to " + form.formerValue;
        case FormKind::Exact: break;
    }
    return "a copy";
}

// "written in v64 order": what the restore did.
std::string RestoredText(const SourceForm& form) {
    switch (form.kind) {
        case FormKind::ByteOrder: return "written in " + std::string(N64OrderId(form.fileOrder)) + " order";
        case FormKind::HeaderRemoved: return "given the header back";
        case FormKind::Deinterleaved: return "written in SMD interleave";
        case FormKind::Interleaved: return "written in plain form";
        default: return "written as the patch makes it";
    }
}



bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return a == b || std::filesystem::equivalent(a, b, error);
}

}  // namespace

std::optional<RestorePlan> PlanRestore(const SourceForm& form, const ByteSource& file,
                                       std::optional<std::uint64_t> resultSize, std::string& why) {
    RestorePlan plan;
    switch (form.kind) {
        case FormKind::ByteOrder:
            // Each byte-order change undoes itself.
            plan.order = form.shape.pieces.front().order;
            return plan;
        case FormKind::HeaderRemoved: {
            const VariantPiece& image = form.shape.pieces.front();
            const std::uint64_t after = image.offset + image.length;
            if (image.offset > MOST_RESTORED_BYTES || file.Size() - std::min(after, file.Size()) > MOST_RESTORED_BYTES) {
                why = "the bytes around the image are too many to be a header, so the result has none";
                return std::nullopt;
            }
            plan.prefix = ReadSpan(file, 0, static_cast<std::int64_t>(image.offset));
            plan.order = InverseOrder(image.order);
            if (after < file.Size()) plan.suffix = ReadSpan(file, static_cast<std::int64_t>(after), static_cast<std::int64_t>(file.Size() - after));
            return plan;
        }
        case FormKind::Deinterleaved:
            if (!resultSize) {
                why = "the patch does not say how large its result is, which the SMD header must, so it is written plain";
                return std::nullopt;
            }
            plan.prefix = SmdHeaderFor(static_cast<std::int64_t>((*resultSize + SMD_BLOCK_BYTES - 1) / SMD_BLOCK_BYTES));
            plan.order = UnitOrder::PlainToSmd;
            plan.padUnits = true;
            return plan;
        case FormKind::Interleaved:
            plan.drop = SMD_HEADER_BYTES;
            plan.order = UnitOrder::SmdToPlain;
            return plan;
        default: return std::nullopt;
    }
}

RestoringSink::RestoringSink(ByteSink& inner, RestorePlan plan)
    : inner_(inner), plan_(std::move(plan)), unit_(UnitOfOrder(plan_.order)) {}

void RestoringSink::Start() {
    if (started_) return;
    started_ = true;
    if (!plan_.prefix.empty()) inner_.Write(plan_.prefix);
}

void RestoringSink::Pass(char* units, std::size_t count) {
    ApplyUnitOrder(plan_.order, units, count);
    inner_.Write(std::string_view(units, count));
    passed_ += count;
}

void RestoringSink::Write(std::string_view bytes) {
    Start();
    written_ += bytes.size();
    if (dropped_.size() < plan_.drop) {
        const std::size_t take = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(plan_.drop - dropped_.size()));
        dropped_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
    }
    if (bytes.empty()) return;
    if (!pending_.empty()) {
        const std::size_t take = std::min(bytes.size(), unit_ - pending_.size());
        pending_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (pending_.size() < unit_) return;
        Pass(pending_.data(), pending_.size());
        pending_.clear();
    }
    const std::size_t whole = bytes.size() / unit_ * unit_;
    if (plan_.order == UnitOrder::Same) {
        inner_.Write(bytes.substr(0, whole));
        passed_ += whole;
    } else {
        std::string units;
        for (std::size_t at = 0; at < whole;) {
            const std::size_t count = std::min(whole - at, std::max(unit_, STREAM_PIECE / unit_ * unit_));
            units.assign(bytes.substr(at, count));
            Pass(units.data(), units.size());
            at += count;
        }
    }
    pending_.assign(bytes.substr(whole));
}

void RestoringSink::ReadBack(std::uint64_t offset, char* buffer, std::size_t count) {
    const std::uint64_t end = offset + count;
    // The bytes left out come from memory, as do those of the unit not yet passed on.
    for (std::uint64_t at = offset; at < std::min(end, plan_.drop); ++at) buffer[at - offset] = dropped_[static_cast<std::size_t>(at)];
    const std::uint64_t passedEnd = plan_.drop + passed_;
    const std::uint64_t from = std::max(offset, plan_.drop);
    const std::uint64_t to = std::min(end, passedEnd);
    if (from < to) {
        // Whole units, read back from the file in its order and put back into the patch's.
        const std::uint64_t first = (from - plan_.drop) / unit_ * unit_;
        const std::uint64_t last = std::min(passed_, (to - plan_.drop + unit_ - 1) / unit_ * unit_);
        std::string units(static_cast<std::size_t>(last - first), '\0');
        inner_.ReadBack(plan_.prefix.size() + first, units.data(), units.size());
        ApplyUnitOrder(InverseOrder(plan_.order), units.data(), units.size());
        std::copy_n(units.data() + (from - plan_.drop - first), to - from, buffer + (from - offset));
    }
    for (std::uint64_t at = std::max(offset, passedEnd); at < end; ++at) {
        buffer[at - offset] = pending_[static_cast<std::size_t>(at - passedEnd)];
    }
}

void RestoringSink::Finish() {
    Start();
    if (!pending_.empty()) {
        if (plan_.padUnits) {
            pending_.resize(unit_, '\0');
            Pass(pending_.data(), pending_.size());
        } else {
            inner_.Write(pending_);  // a last partial unit keeps its bytes where they are
        }
        pending_.clear();
    }
    if (!plan_.suffix.empty()) inner_.Write(plan_.suffix);
}

std::string CuredFilePreset(const std::string& filePath, const std::string& patchPath, const SourceForm& form,
                            CuredForm cured) {
    std::filesystem::path preset = PatchedFilePreset(filePath, patchPath);
    if (cured == CuredForm::AsThePatchMakes) {
        if (form.kind == FormKind::ByteOrder) preset.replace_extension(std::string(".") + std::string(N64OrderId(form.patchOrder)));
        if (form.kind == FormKind::Deinterleaved) preset.replace_extension(".bin");
        if (form.kind == FormKind::Interleaved) preset.replace_extension(".smd");
    }
    if (SameFile(preset.string(), filePath) || SameFile(preset.string(), patchPath)) {
        const std::string extension = preset.extension().string();
        preset.replace_extension();
        preset += " (patched)" + extension;
    }
    return preset.string();
}

CuredForm CuredFormOfName(const SourceForm& form, const std::string& outputPath) {
    const auto named = [&outputPath](std::initializer_list<std::string_view> extensions) {
        for (const std::string_view extension : extensions) {
            if (HasExtension(outputPath, "." + std::string(extension))) return true;
        }
        return false;
    };
    switch (form.kind) {
        case FormKind::ByteOrder:
            return named({N64OrderId(form.patchOrder)}) ? CuredForm::AsThePatchMakes : CuredForm::AsTheFile;
        case FormKind::Deinterleaved:
            return named({"bin", "md", "gen"}) ? CuredForm::AsThePatchMakes : CuredForm::AsTheFile;
        case FormKind::Interleaved: return named({"smd"}) ? CuredForm::AsThePatchMakes : CuredForm::AsTheFile;
        default: return CuredForm::AsTheFile;
    }
}

std::string CuredNote(const std::string& filePath, const SourceForm& form, bool restored, const std::string& why) {
    std::string note = "Applied to " + CopyText(form) + " of " + QuotedPath(filePath) + ", which is as it was; the result was " +
                       (restored ? RestoredText(form) : "written as the patch makes it");
    if (!why.empty()) note += ": " + why;
    return note + ".";
}

std::string CuredOutputThereMessage(const std::string& path) {
    return QuotedPath(path) + " is already there, and the patched copy is never written over a file it was not "
           "told to replace: name the file to write.";
}

std::string CuredOverTheFileMessage(const std::string& path) {
    return QuotedPath(path) + " is the file to patch: the patched copy is written as a new file, never over it.";
}

std::string HeaderPutBackNote(std::uint64_t resultSize, std::uint64_t imageSize) {
    return "The header was put back as it was, and the result is " + Bytes(resultSize) + " where the image was " +
           Bytes(imageSize) + ": the sizes it names may need setting.";
}

}  // namespace quibo
