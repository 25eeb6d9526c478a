// SPDX-License-Identifier: MIT
#include "formats/ebp.h"

#include "common/number_text.h"
#include "formats/byte_reader.h"
#include "formats/ips.h"
#include "formats/record_overlay.h"

#include <nlohmann/json.hpp>

namespace quibo {
namespace {

constexpr std::string_view PATCHER = "EBPatcher";

// One past the IPS end mark, walking the records, or nothing when the records run out first.
std::optional<std::size_t> IpsEnd(std::string_view patch) {
    if (!patch.starts_with(IPS_MAGIC)) return std::nullopt;
    ByteReader reader(patch, IPS_MAGIC.size());
    while (true) {
        const auto offset = reader.Bytes(3);
        if (!offset) return std::nullopt;
        if (*offset == IPS_END) return reader.Position();
        const auto size = reader.Bytes(2);
        if (!size) return std::nullopt;
        const std::size_t length = (static_cast<std::uint8_t>((*size)[0]) << 8) | static_cast<std::uint8_t>((*size)[1]);
        if (!reader.Bytes(length == 0 ? 3 : length)) return std::nullopt;
    }
}

std::string Text(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

}  // namespace

std::variant<EbpParts, std::string> ReadEbp(std::string_view patch) {
    const auto end = IpsEnd(patch);
    if (!end) return std::string("its IPS records do not reach the end mark \"EOF\"");
    EbpParts parts;
    parts.ips = patch.substr(0, *end);
    const std::string_view rest = patch.substr(*end);
    if (rest.find_first_not_of(" \t\r\n") == std::string_view::npos) return parts;
    const nlohmann::json object = nlohmann::json::parse(rest, nullptr, false);
    if (object.is_discarded() || !object.is_object()) {
        return std::string("what follows its IPS end mark is not a JSON object");
    }
    parts.metadata.present = true;
    parts.metadata.patcher = Text(object, "patcher");
    parts.metadata.title = Text(object, "title");
    parts.metadata.author = Text(object, "author");
    parts.metadata.description = Text(object, "description");
    return parts;
}

std::optional<std::string> EbpFromIps(std::string_view ips, const EbpMetadata& metadata) {
    const auto end = IpsEnd(ips);
    if (!end || *end != ips.size()) return std::nullopt;
    nlohmann::json object = nlohmann::json::object();
    object["patcher"] = metadata.patcher.empty() ? std::string(PATCHER) : metadata.patcher;
    object["title"] = metadata.title;
    object["author"] = metadata.author;
    object["description"] = metadata.description;
    // Text that is not UTF-8 is kept readable rather than refused.
    return std::string(ips) + object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> IpsFromEbp(std::string_view ebp) {
    auto read = ReadEbp(ebp);
    if (std::holds_alternative<std::string>(read)) return std::nullopt;
    return std::string(std::get<EbpParts>(read).ips);
}

namespace {

class Ebp final : public PatchFormat {
public:
    std::variant<PatchFacts, std::string> Describe(std::string_view patch) const override {
        auto read = ReadEbp(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return *defect;
        const EbpParts& parts = std::get<EbpParts>(read);
        auto ips = ReadIpsInfo(parts.ips);
        if (auto* defect = std::get_if<std::string>(&ips)) return *defect;
        const IpsInfo& info = std::get<IpsInfo>(ips);
        PatchFacts facts;
        const auto shown = [](const std::string& text) { return text.empty() ? std::string() : ShownText(text); };
        facts.AddOwnWords("Title", shown(parts.metadata.title));
        facts.AddOwnWords("Author", shown(parts.metadata.author));
        facts.AddOwnWords("Description", shown(parts.metadata.description));
        // The tool that made it, not the patch's author's words.
        facts.lines.push_back("Patcher: " + (parts.metadata.patcher.empty() ? std::string("none") : ShownText(parts.metadata.patcher)));
        facts.lines.push_back("Records: " + GroupedNumber(static_cast<std::int64_t>(info.records)));
        facts.lines.push_back("Runs: " + GroupedNumber(static_cast<std::int64_t>(info.runs)));
        std::vector<OverlayRecord> writes;
        ForEachIpsRecord(parts.ips, [&](const IpsRecord& record) { writes.push_back({record.offset, record.length}); });
        facts.needs.writes = OverlayWrites(writes);
        facts.needs.writesTo = info.furthestEnd;
        if (info.truncation) facts.needs.cutTo = *info.truncation;
        return facts;
    }

    FormatApplyResult Apply(std::string_view patch, const ByteSource& source, ByteSink& sink, const FormatApplyOptions&,
                            const WorkProgress& progress) const override {
        auto read = ReadEbp(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return FormatApplyResult::Defect(*defect);
        return ApplyIpsToSink(std::get<EbpParts>(read).ips, source, sink, progress);
    }

    FormatMakeResult Make(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                          const FormatMakeOptions& options, const WorkProgress&) const override {
        const auto ips = MakeIps(WholeView(source), WholeView(target));
        if (!ips) return FormatMakeResult::Refuse(IPS_BEYOND_REACH_TEXT);
        EbpMetadata metadata;
        metadata.title = FieldValue(options.fields, "title");
        metadata.author = FieldValue(options.fields, "author");
        metadata.description = FieldValue(options.fields, "description");
        const auto made = EbpFromIps(*ips, metadata);
        // EBP has no room for the truncation length that a shorter target needs.
        if (!made) return FormatMakeResult::Refuse(EBP_SHORTER_TEXT);
        patch.Write(*made);
        return {};
    }

    std::optional<std::string> ToIps(std::string_view patch) const override { return IpsFromEbp(patch); }
    std::optional<std::string> FromIps(std::string_view ips) const override { return EbpFromIps(ips, {}); }
};

}  // namespace

const PatchFormat& EbpFormat() {
    static const Ebp format;
    return format;
}

}  // namespace quibo
