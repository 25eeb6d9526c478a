// SPDX-License-Identifier: MIT
// Any bytes read as a patch file: parsing never fails, and a text in the form
// the writers produce is given back byte for byte by building its document.
#include "common/win1252.h"
#include "formats/qpt_format.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(quibo::FIELD_SEPARATOR, start);
        fields.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return fields;
        start = at + quibo::FIELD_SEPARATOR.size();
    }
}

// The writers' form: the header text, eleven fields each closed by a
// separator, a flag of "0" or "1", and list fields that begin with an item separator.
bool InWritersForm(std::string_view text) {
    const auto fields = Fields(text);
    if (fields.size() != 12 || !fields[11].empty() || fields[0] != quibo::PATCH_MAGIC) return false;
    if (fields[6] != "0" && fields[6] != "1") return false;
    for (int list = 8; list <= 10; ++list) {
        if (!fields[list].empty() && fields[list].substr(0, quibo::ITEM_SEPARATOR.size()) != quibo::ITEM_SEPARATOR) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = quibo::DecodeWindows1252(bytes);
    const quibo::ParsedPatch parsed = quibo::ParsePatchText(text);
    if (parsed.FieldCount < 0 || static_cast<std::size_t>(parsed.FieldCount) != Fields(text).size() - (text.empty() ? 1 : 0)) {
        std::abort();
    }
    if (InWritersForm(text) && quibo::BuildPatchText(parsed.Document) != text) std::abort();
    // Whatever was parsed builds a text that parses back to the same document.
    const quibo::PatchDocument& doc = parsed.Document;
    bool clean = true;
    for (const auto* field : {&doc.Name, &doc.Author, &doc.TargetFile, &doc.Version, &doc.Description, &doc.Password}) {
        clean = clean && field->find(quibo::FIELD_SEPARATOR) == std::string::npos;
    }
    if (clean && quibo::ParsePatchText(quibo::BuildPatchText(doc)).Document != doc) std::abort();
    return 0;
}
