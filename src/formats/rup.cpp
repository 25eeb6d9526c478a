// SPDX-License-Identifier: MIT
#include "formats/rup.h"

#include "common/checksums.h"
#include "common/number_text.h"
#include "common/win1252.h"
#include "formats/byte_reader.h"
#include "formats/patch_limits.h"
#include "formats/record_overlay.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace quibo {
namespace {

// Reads, describes, applies and builds patches whose records XOR one file into another, so that
// the same records serve both directions. ReadRup checks a patch from start to end, and Describe,
// CheckAgainst, IsItsOutput and Apply each begin by calling it. The last three then take the MD5
// of the user's file and let PickFile choose the entry and the direction. Apply turns that entry
// into overlay records, streams them through Md5Sink and compares the sum with the MD5 the patch
// promises. MakeRup writes the parts in the order ReadRup expects: header, fields, file entry,
// overflow, XOR records, end mark.
constexpr std::string_view MAGIC = "NINJA2";
// One of these bytes leads each item after the header fields. ReadRup stops at COMMAND_END, so
// bytes behind it are not looked at.
constexpr std::uint8_t COMMAND_END = 0x00;
constexpr std::uint8_t COMMAND_FILE = 0x01;
constexpr std::uint8_t COMMAND_XOR = 0x02;
// Changes closer than this share an XOR record: a record's head costs about that much.
constexpr std::size_t JOIN_GAP = 8;
// How much of a file Md5Of sums at a time, which also bounds the copy it holds when the file gives
// no view.
constexpr std::size_t MD5_BLOCK = std::size_t{1} << 20;
// A file's type byte is the index into this list, so the order must stay as it is. Describe shows
// a type of 10 or more by its number.
constexpr std::array<std::string_view, 10> TYPES = {"raw",  "NES", "FDS",        "SNES",      "N64",
                                                    "Game Boy", "Master System", "Mega Drive", "PC Engine", "Lynx"};

std::string Number(std::uint64_t n) { return GroupedNumber(static_cast<std::int64_t>(n)); }

// A number as NINJA 2.0 writes it: a byte giving how many bytes follow, then those, little-endian.
std::optional<std::uint64_t> ReadVlv(ByteReader& reader) {
    const auto width = reader.U8();
    // More than eight bytes would not fit the 64-bit result. The caller sees the same nullopt as
    // for a patch that ran out and reports the item as cut short.
    if (!width || *width > 8) return std::nullopt;
    return reader.Le(*width);
}
// Uses as few bytes as the value needs: 300 becomes 02 2C 01, and 0 becomes the single byte 00
// with nothing after it.
void AppendVlv(std::string& out, std::uint64_t value) {
    std::size_t width = 0;
    for (std::uint64_t v = value; v != 0; v >>= 8) ++width;
    out.push_back(static_cast<char>(width));
    AppendLe(out, value, width);
}

// Owns the OpenSSL context. Copying is deleted because two owners would free it twice. Finish ends
// the sum, so it is called once and no Update may follow it.
struct Md5Context {
    Md5Context() : context(EVP_MD_CTX_new()) {
        if (context == nullptr || EVP_DigestInit_ex(context, EVP_md5(), nullptr) != 1) {
            // The destructor does not run when a constructor throws, so the context is freed here;
            // freeing a null one does nothing.
            EVP_MD_CTX_free(context);
            throw std::runtime_error("MD5 is not available");
        }
    }
    ~Md5Context() { EVP_MD_CTX_free(context); }
    Md5Context(const Md5Context&) = delete;
    Md5Context& operator=(const Md5Context&) = delete;
    void Update(std::string_view bytes) { EVP_DigestUpdate(context, bytes.data(), bytes.size()); }
    Md5Digest Finish() {
        Md5Digest digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest.data(), &length);
        return digest;
    }
    EVP_MD_CTX* context;
};

// Sums the file block by block, so a large one is never copied whole. An empty file skips the loop
// and gives the MD5 of no bytes.
Md5Digest Md5Of(const ByteSource& file) {
    Md5Context md5;
    std::string block;
    for (std::uint64_t at = 0; at < file.Size(); at += MD5_BLOCK) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(MD5_BLOCK, file.Size() - at));
        const std::string_view view = file.View(at, size);
        // A view counts only when it covers the full block. Anything shorter is dropped and the
        // block is read into the buffer instead, as a partial view would leave bytes out of the
        // sum.
        if (view.size() == size) {
            md5.Update(view);
        } else {
            block = ReadPadded(file, at, size);
            md5.Update(block);
        }
    }
    return md5.Finish();
}
Md5Digest Md5Of(std::string_view bytes) {
    Md5Context md5;
    md5.Update(bytes);
    return md5.Finish();
}

std::string Md5Text(const Md5Digest& digest) { return DigestText(digest); }

// Overflow bytes are stored with every bit inverted.
std::string Inverted(std::string_view bytes) {
    // Inverting twice gives the first bytes back, so ReadRup and MakeRup share this function: 0Fh
    // becomes F0h and F0h becomes 0Fh.
    std::string out(bytes);
    for (char& c : out) c = static_cast<char>(~c);
    return out;
}

// A sink that passes bytes on and sums them, so the output's MD5 is known without reading it again.
class Md5Sink final : public ByteSink {
public:
    explicit Md5Sink(ByteSink& inner) : inner_(inner) {}
    // An MD5 depends on the order of the bytes, so writes must arrive in output order, as
    // StreamOverlay sends them.
    void Write(std::string_view bytes) override {
        inner_.Write(bytes);
        md5_.Update(bytes);
    }
    std::uint64_t Written() const override { return inner_.Written(); }
    void ReadBack(std::uint64_t offset, char* buffer, std::size_t count) override { inner_.ReadBack(offset, buffer, count); }
    void Expect(std::uint64_t size) override { inner_.Expect(size); }
    // The other sink's room; what is kept is summed.
    std::span<char> Room(std::size_t count) override { return room_.Add(inner_.Room(count)); }
    // Room is lent before the workers fill it, so its bytes can be summed no earlier than here.
    // StreamOverlay keeps 0 when the pieces were not all made and may then send the whole output
    // again through Write, so dropped room must stay out of the sum.
    void Keep(std::size_t count) override {
        inner_.Keep(room_.Keep(count, [this](std::string_view bytes) { md5_.Update(bytes); }));
    }
    Md5Digest Finish() { return md5_.Finish(); }

private:
    // Borrowed: the sink passed in must outlive this one.
    ByteSink& inner_;
    Md5Context md5_;
    LentRoom room_;
};

// Which entry a file of this MD5 is, and which way: forward from its source, or back from its target.
struct Pick {
    // Points into the RupInfo that was searched, so it is good only while that lives. Null means
    // no entry matched.
    const RupFile* file = nullptr;
    bool backward = false;
};
// The preferred direction wins over the order of the entries; the other one is the fallback. Take
// a patch with entries A to B and B to C, and a file B: normally the target match of the first
// entry is only remembered, and the source match of the second returns it forward, giving C. With
// preferBackward the first entry is taken back, giving A.
Pick PickFile(const RupInfo& info, const Md5Digest& md5, bool preferBackward) {
    Pick pick;
    for (const RupFile& file : info.files) {
        if (!preferBackward && file.sourceMd5 == md5) return {&file, false};
        if (file.targetMd5 == md5 && pick.file == nullptr) pick = {&file, true};
    }
    if (pick.file == nullptr && preferBackward) {
        for (const RupFile& file : info.files) {
            if (file.sourceMd5 == md5) return {&file, false};
        }
    }
    return pick;
}

// The text goes on from words such as "the file", as IgnoredCheckNote puts them. It lists both
// MD5s of each entry, because a file matching either one would have been accepted.
std::string MismatchText(const RupInfo& info, const Md5Digest& md5) {
    std::string text = "is probably not the file this patch was made for: its MD5 is " + Md5Text(md5) + ", and the patch";
    for (std::size_t i = 0; i < info.files.size(); ++i) {
        const RupFile& file = info.files[i];
        text += std::string(i == 0 ? "" : "; it") + " turns a file of MD5 " + Md5Text(file.sourceMd5) +
                " into one of MD5 " + Md5Text(file.targetMd5);
    }
    return text;
}

std::string FieldShown(std::string_view field, bool utf8) {
    std::string text = FieldText(field);
    // Only code-page text is decoded; a field marked UTF-8 is taken as it stands.
    if (!utf8) text = DecodeWindows1252(text);
    // Newlines are written as the two characters backslash and n.
    for (std::size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1)) text.replace(at, 2, "\n");
    return text;
}

}  // namespace

// Gives the parsed patch, or the first defect as words that continue a sentence about the patch.
// Reads past the end give nullopt, so each one is checked before its value is used.
std::variant<RupInfo, std::string> ReadRup(std::string_view patch) {
    if (!patch.starts_with(MAGIC)) return std::string("it does not start with NINJA2");
    ByteReader reader(patch, MAGIC.size());
    RupInfo info;
    const auto encoding = reader.U8();
    if (!encoding) return std::string("it ends inside its header");
    if (*encoding > 1) return "its text encoding is " + std::to_string(*encoding) + ", not 0 (code page) or 1 (UTF-8)";
    info.utf8 = *encoding == 1;
    for (std::size_t i = 0; i < RUP_FIELDS.size(); ++i) {
        // Fields have fixed sizes and no markers, so the order and sizes in RUP_FIELDS are the
        // layout itself. MakeRup walks the same table.
        const auto field = reader.Bytes(RUP_FIELDS[i].size);
        if (!field) return "it ends inside its " + std::string(RUP_FIELDS[i].option) + " field";
        info.fields[i] = FieldShown(*field, info.utf8);
    }
    // The entry that XOR records belong to. It points into info.files, where adding an entry can
    // move the others, so it is set anew after each push_back.
    RupFile* current = nullptr;
    while (true) {
        const auto command = reader.U8();
        if (!command) return std::string("its records end without the end mark");
        if (*command == COMMAND_END) break;
        // The command byte has been read already; stepping back one gives its own position.
        const std::string where = "at offset " + HexText(reader.Position() - 1) + "h";
        if (*command == COMMAND_FILE) {
            RupFile file;
            const auto nameLength = ReadVlv(reader);
            // Each read runs only if the one before it worked, so the single test of md5s covers
            // the whole chain. The length is compared with what is left before the cast, so a
            // 64-bit length cannot be cut down to a small one where size_t is narrower.
            const auto name = nameLength && *nameLength <= reader.Left() ? reader.Bytes(static_cast<std::size_t>(*nameLength))
                                                                         : std::nullopt;
            const auto type = name ? reader.U8() : std::nullopt;
            const auto sourceSize = type ? ReadVlv(reader) : std::nullopt;
            const auto targetSize = sourceSize ? ReadVlv(reader) : std::nullopt;
            const auto md5s = targetSize ? reader.Bytes(32) : std::nullopt;
            if (!md5s) return "its file entry " + where + " is cut short";
            if (*sourceSize > MAX_DECLARED_SIZE || *targetSize > MAX_DECLARED_SIZE) {
                return "its file entry " + where + " declares a file larger than 4 GiB";
            }
            file.name = std::string(*name);
            file.type = *type;
            file.sourceSize = *sourceSize;
            file.targetSize = *targetSize;
            std::copy_n(md5s->begin(), 16, file.sourceMd5.begin());
            std::copy_n(md5s->begin() + 16, 16, file.targetMd5.begin());
            // The mode byte and overflow stand in the patch only when the sizes differ. Reading
            // them for equal sizes would swallow the next command.
            if (file.sourceSize != file.targetSize) {
                const auto mode = reader.U8();
                const auto length = mode ? ReadVlv(reader) : std::nullopt;
                const auto overflow = length && *length <= reader.Left() ? reader.Bytes(static_cast<std::size_t>(*length))
                                                                         : std::nullopt;
                if (!overflow) return "the overflow of its file entry " + where + " is cut short";
                // M marks the tail of a longer source, needed to take the file back; A marks the
                // tail of a longer target, needed going forward.
                const char expected = file.sourceSize > file.targetSize ? 'M' : 'A';
                if (static_cast<char>(*mode) != expected) {
                    return "the overflow of its file entry " + where + " is marked " + HexText(*mode) + "h, not " + expected;
                }
                // A shorter overflow is accepted. With a source of 100 bytes and a target of 130,
                // up to 30 bytes may follow; if there are 20, Apply fills the last 10 with zeros.
                if (overflow->size() > std::max(file.sourceSize, file.targetSize) - std::min(file.sourceSize, file.targetSize)) {
                    return "the overflow of its file entry " + where + " is longer than the files differ";
                }
                file.overflowMode = expected;
                file.overflow = Inverted(*overflow);
                // Counts the bytes the patch itself supplies, here and for each XOR record. Apply
                // uses the total to judge whether the claimed output size is believable.
                file.fillable += overflow->size();
            }
            info.files.push_back(std::move(file));
            current = &info.files.back();
        } else if (*command == COMMAND_XOR) {
            if (current == nullptr) return "its XOR record " + where + " comes before any file entry";
            const auto offset = ReadVlv(reader);
            const auto length = offset ? ReadVlv(reader) : std::nullopt;
            const auto bytes = length && *length <= reader.Left() ? reader.Bytes(static_cast<std::size_t>(*length)) : std::nullopt;
            if (!bytes) return "its XOR record " + where + " is cut short";
            // A record may run past the shorter file, since Apply clips it, but not past the
            // longer one. The second test catches a sum that wraps: offset 2^64 - 4 with 8 bytes
            // adds up to 4 and would pass the first.
            if (*offset + bytes->size() > std::max(current->sourceSize, current->targetSize) || *offset > MAX_DECLARED_SIZE) {
                return "its XOR record " + where + " reaches beyond both files";
            }
            current->records.push_back({*offset, *bytes});
            current->fillable += bytes->size();
        } else {
            return "it holds an unknown command " + HexText(*command) + "h " + where;
        }
    }
    if (info.files.empty()) return std::string("it holds no file entry");
    return info;
}

void WriteRup(std::string_view source, std::string_view target,
              const std::vector<std::pair<std::string, std::string>>& fields, ByteSink& sink) {
    PieceWriter out(sink);
    std::string& patch = out.Bytes();
    patch = MAGIC;
    patch.push_back('\1');  // UTF-8
    for (const RupField& field : RUP_FIELDS) {
        std::string text = FieldValue(fields, field.option);
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) text.replace(at, 1, "\\n");
        patch += PaddedField(text, field.size, '\0');
    }
    patch.push_back(static_cast<char>(COMMAND_FILE));
    AppendVlv(patch, 0);  // a single file: no name
    patch.push_back('\0');  // raw
    AppendVlv(patch, source.size());
    AppendVlv(patch, target.size());
    const Md5Digest sourceMd5 = Md5Of(source), targetMd5 = Md5Of(target);
    patch.append(reinterpret_cast<const char*>(sourceMd5.data()), 16);
    patch.append(reinterpret_cast<const char*>(targetMd5.data()), 16);
    const std::size_t common = std::min(source.size(), target.size());
    if (source.size() != target.size()) {
        const bool shorter = source.size() > target.size();
        const std::string_view tail = shorter ? source.substr(common) : target.substr(common);
        patch.push_back(shorter ? 'M' : 'A');
        AppendVlv(patch, tail.size());
        for (std::size_t at = 0; at < tail.size(); at += STREAM_PIECE) {
            patch += Inverted(tail.substr(at, STREAM_PIECE));
            out.Pass();
        }
    }
    std::size_t i = 0;
    while (i < common) {
        if (source[i] == target[i]) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        for (std::size_t scan = end; scan < common && scan - end < JOIN_GAP; ++scan) {
            if (source[scan] != target[scan]) end = scan + 1;
        }
        patch.push_back(static_cast<char>(COMMAND_XOR));
        if (i == 0) {
            patch += std::string_view("\x01\x00", 2);  // offset 0 in one byte, as NINJA 2.0's own maker writes it
        } else {
            AppendVlv(patch, i);
        }
        AppendVlv(patch, end - i);
        for (std::size_t k = i; k < end; ++k) patch.push_back(static_cast<char>(source[k] ^ target[k]));
        i = end;
        out.Pass();
    }
    patch.push_back(static_cast<char>(COMMAND_END));
    out.Finish();
}

namespace {

class Rup final : public PatchFormat {
public:
    std::variant<PatchFacts, std::string> Describe(std::string_view patch) const override {
        auto read = ReadRup(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return *defect;
        const RupInfo& info = std::get<RupInfo>(read);
        PatchFacts facts;
        facts.needs.reversible = true;
        if (info.files.size() == 1) {
            const RupFile& file = info.files[0];
            facts.needs.sourceSize = file.sourceSize;
            facts.needs.targetSize = file.targetSize;
            facts.needs.sourceMd5 = file.sourceMd5;
            facts.needs.targetMd5 = file.targetMd5;
            std::vector<OverlayRecord> overlay;
            for (const RupXor& record : file.records) overlay.push_back({record.offset, record.bytes.size()});
            if (file.overflowMode == 'A') overlay.push_back({file.sourceSize, file.overflow.size()});
            facts.needs.writes = OverlayWrites(overlay);
        }
        facts.lines.push_back(std::string("Text encoding: ") + (info.utf8 ? "UTF-8" : "code page (read as Windows-1252)"));
        for (std::size_t i = 0; i < RUP_FIELDS.size(); ++i) {
            facts.AddOwnWords(std::string(RUP_FIELDS[i].label), info.fields[i].empty() ? std::string() : ShownText(info.fields[i]));
        }
        facts.lines.push_back("Files: " + Number(info.files.size()));
        for (std::size_t i = 0; i < info.files.size(); ++i) {
            const RupFile& file = info.files[i];
            const std::string n = info.files.size() == 1 ? "File" : "File " + std::to_string(i + 1);
            facts.lines.push_back(n + ": " + (file.name.empty() ? std::string("(single file)") : ShownText(file.name)) +
                                  ", " + (file.type < static_cast<int>(TYPES.size()) ? std::string(TYPES[file.type])
                                                                                     : "type " + std::to_string(file.type)));
            facts.lines.push_back(n + " source: " + Number(file.sourceSize) + " bytes, MD5 " + Md5Text(file.sourceMd5));
            facts.lines.push_back(n + " target: " + Number(file.targetSize) + " bytes, MD5 " + Md5Text(file.targetMd5));
            facts.lines.push_back(n + " records: " + Number(file.records.size()));
        }
        return facts;
    }

    // Nullopt also comes back for a patch that cannot be parsed; Describe and Apply report that
    // defect. A file matching an entry's target passes too, because the patch can take it back.
    std::optional<std::string> CheckAgainst(std::string_view patch, const ByteSource& file) const override {
        auto read = ReadRup(patch);
        if (std::holds_alternative<std::string>(read)) return std::nullopt;
        const RupInfo& info = std::get<RupInfo>(read);
        const Md5Digest md5 = Md5Of(file);
        if (PickFile(info, md5, false).file == nullptr) return MismatchText(info, md5);
        return std::nullopt;
    }

    // Forward is preferred here, so a file that is the target of one entry and the source of
    // another does not count as output.
    bool IsItsOutput(std::string_view patch, const ByteSource& file) const override {
        auto read = ReadRup(patch);
        if (std::holds_alternative<std::string>(read)) return false;
        const Pick pick = PickFile(std::get<RupInfo>(read), Md5Of(file), false);
        return pick.file != nullptr && pick.backward;
    }

    FormatApplyResult Apply(std::string_view patch, const ByteSource& source, ByteSink& sink,
                            const FormatApplyOptions& options, const WorkProgress& progress) const override {
        auto read = ReadRup(patch);
        if (auto* defect = std::get_if<std::string>(&read)) return FormatApplyResult::Defect(*defect);
        const RupInfo& info = std::get<RupInfo>(read);
        const Md5Digest md5 = Md5Of(source);
        FormatApplyResult result;
        Pick pick = PickFile(info, md5, options.backward);
        if (pick.file == nullptr) {
            if (!options.ignoreChecksum || info.files.size() != 1) return FormatApplyResult::Mismatch(MismatchText(info, md5));
            result.notes.push_back(IgnoredCheckNote(MismatchText(info, md5)));
            pick = {&info.files[0], options.backward};
        } else if (pick.backward && !options.backward) {
            // Taken back on the format's own finding (a file entry the front could not name): say so here.
            result.notes.push_back("It is the file this patch makes: a RUP patch works both ways, so it was taken back, "
                                   "and the result is the file the patch was made from.");
        }
        const RupFile& file = *pick.file;
        const std::uint64_t outputSize = pick.backward ? file.sourceSize : file.targetSize;
        const std::uint64_t inputSize = pick.backward ? file.targetSize : file.sourceSize;
        if (outputSize > MaxOutputSize(source.Size(), file.fillable)) {
            return FormatApplyResult::Defect(ClaimsTooMuchText(outputSize));
        }
        std::vector<OverlayRecord> overlay;
        // The longer side's tail comes from the overflow, the rest through the XOR records.
        if (file.overflowMode == (pick.backward ? 'M' : 'A') && inputSize < outputSize) {
            overlay.push_back({inputSize, std::min<std::uint64_t>(file.overflow.size(), outputSize - inputSize), file.overflow});
            OverlayRecord zeros{inputSize + overlay.back().length, outputSize - inputSize - overlay.back().length};
            zeros.run = true;
            overlay.push_back(zeros);
        } else if (inputSize < outputSize) {
            OverlayRecord zeros{inputSize, outputSize - inputSize};
            zeros.run = true;
            overlay.push_back(zeros);
        }
        for (const RupXor& record : file.records) {
            if (record.offset >= outputSize) continue;
            OverlayRecord x{record.offset, std::min<std::uint64_t>(record.bytes.size(), outputSize - record.offset), record.bytes};
            x.xorOnto = true;
            overlay.push_back(x);
        }
        Md5Sink summed(sink);
        if (!StreamOverlay(source, summed, outputSize, overlay, progress)) return FormatApplyResult::Cancel();
        const Md5Digest made = summed.Finish();
        const Md5Digest& promised = pick.backward ? file.sourceMd5 : file.targetMd5;
        if (made != promised && !options.ignoreChecksum) {
            return FormatApplyResult::Defect("applying it gave a file of MD5 " + Md5Text(made) + " instead of " +
                                             Md5Text(promised) + " as the patch promises");
        }
        return result;
    }

    FormatMakeResult Make(const ByteSource& source, const ByteSource& target, ByteSink& patch,
                          const FormatMakeOptions& options, const WorkProgress&) const override {
        WriteRup(WholeView(source), WholeView(target), options.fields, patch);
        return {};
    }
};

}  // namespace

// The instance is made on the first call and shared from then on. It has no fields of its own, so
// calls leave nothing behind for one another.
const PatchFormat& RupFormat() {
    static const Rup format;
    return format;
}

}  // namespace quibo
