// SPDX-License-Identifier: MIT
#include "dat/dat_file.h"

#include "common/file_error.h"
#include "common/file_io.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quibo {
namespace {

// Turns the text of a DAT into a DatFile. ReadDatFile checks the length and loads the bytes,
// DatKindOf picks the form, and one of two readers walks the text: ReadLogiqx over a pugixml tree,
// ReadClrmameproDat over tokens with a stack of open blocks. Both hand their entries as raw
// strings to a RomSink, which checks them and either appends to the reader's DatFile or counts a
// skip there. Broken structure or too many entries refuses the whole file, leaving dat empty and
// error set, while a bad entry costs only itself.
constexpr char TOO_MANY_ENTRIES[] = "more entries than any DAT holds";
constexpr char TOO_LARGE[] = "too large to be a DAT file (over 512 MiB)";

std::string At(const std::string& path, std::size_t line, std::string_view what) {
    return path + ": line " + std::to_string(line) + ": " + std::string(what);
}

// The fields of one entry as written, before they are checked.
struct RawRom {
    std::string name;
    std::string size;
    std::string crc;
    std::string md5;
    std::string sha1;
    std::string sha256;
    std::string status;
    // Zero means not known, which works because real lines start at 1; the sink then falls back to
    // the offset.
    std::size_t line = 0;     // known as read (text form), or
    std::size_t offset = 0;   // worked out from the byte offset only when needed (XML)
};

// Collects entries, checking each and counting what is left out.
class RomSink {
public:
    RomSink(DatFile& dat, const std::string& path, std::string_view text, std::size_t maxEntries,
            const DatRomHandler& onRom)
        : dat_(dat), path_(path), text_(text), maxEntries_(maxEntries), onRom_(onRom) {}

    // The member hides the free function of the same name, hence the quibo:: on the call. That
    // call counts line breaks from the start of the text, so it is made for messages and not for
    // entries that are kept.
    std::size_t LineOf(const RawRom& raw) const { return raw.line != 0 ? raw.line : quibo::LineOf(text_, raw.offset); }

    // False once the file holds more entries than any DAT does.
    bool Add(const std::string& game, const RawRom& raw, std::string_view description = {}) {
        if (kept_ + dat_.skipped >= maxEntries_) return false;
        std::string why;
        DatRom rom;
        rom.game = game;
        rom.rom = raw.name;
        if (!onRom_) rom.gameDescription = description;
        if (Check(raw, rom, why)) {
            ++kept_;
            if (onRom_) {
                onRom_(std::move(rom));
            } else {
                dat_.roms.push_back(std::move(rom));
            }
        } else {
            if (dat_.skipped == 0) dat_.firstSkip = At(path_, LineOf(raw), why);
            ++dat_.skipped;
        }
        return true;
    }

private:
    static bool Check(const RawRom& raw, DatRom& rom, std::string& why) {
        if (raw.status == "nodump") {
            why = "the entry is marked as not dumped";
            return false;
        }
        std::int64_t size = -1;
        const auto [end, error] = std::from_chars(raw.size.data(), raw.size.data() + raw.size.size(), size);
        if (raw.size.empty() || error != std::errc() || end != raw.size.data() + raw.size.size() || size < 0) {
            why = raw.size.empty() ? "the entry has no size" : "the size \"" + raw.size + "\" is not a number";
            return false;
        }
        if (size > DAT_MAX_ROM_BYTES) {
            why = "the size " + raw.size + " is larger than any dump";
            return false;
        }
        rom.size = size;
        const auto crc = ParseCrc32Text(raw.crc);
        if (!crc) {
            why = raw.crc.empty() ? "the entry has no CRC32" : "the CRC32 \"" + raw.crc + "\" is not 8 hexadecimal digits";
            return false;
        }
        rom.crc32 = *crc;
        if (!raw.md5.empty()) {
            rom.md5 = ParseDigestText<16>(raw.md5);
            if (!rom.md5) {
                why = "the MD5 \"" + raw.md5 + "\" is not 32 hexadecimal digits";
                return false;
            }
        }
        if (!raw.sha1.empty()) {
            rom.sha1 = ParseDigestText<20>(raw.sha1);
            if (!rom.sha1) {
                why = "the SHA-1 \"" + raw.sha1 + "\" is not 40 hexadecimal digits";
                return false;
            }
        }
        if (!raw.sha256.empty()) {
            rom.sha256 = ParseDigestText<32>(raw.sha256);
            if (!rom.sha256) {
                why = "the SHA-256 \"" + raw.sha256 + "\" is not 64 hexadecimal digits";
                return false;
            }
        }
        rom.badDump = raw.status == "baddump";
        return true;
    }

    DatFile& dat_;
    const std::string& path_;
    std::string_view text_;
    std::size_t maxEntries_;
    const DatRomHandler& onRom_;
    std::size_t kept_ = 0;
};

// --- clrmamepro text ---------------------------------------------------------

struct Token {
    enum class Kind { Open, Close, Word, End } kind = Kind::End;
    std::string_view text;
    std::size_t line = 1;
};

// Splits the text at blanks and parentheses and hands out views into it, so the text must outlive
// the tokens. Quotes keep blanks and parentheses together and are themselves dropped: name "A
// (USA)" gives the words name and A (USA). Once the text is used up, further calls give End again.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : text_(text) {}

    // Nothing when a quoted string runs to the end of the file.
    std::optional<Token> Next() {
        while (at_ < text_.size() && IsSpace(text_[at_])) {
            if (text_[at_] == '\n') ++line_;
            ++at_;
        }
        Token token;
        // Noted before the token is consumed, so a quoted text that spans lines is reported where
        // it opens.
        token.line = line_;
        if (at_ >= text_.size()) return token;
        const char c = text_[at_];
        if (c == '(' || c == ')') {
            token.kind = c == '(' ? Token::Kind::Open : Token::Kind::Close;
            token.text = text_.substr(at_++, 1);
            return token;
        }
        token.kind = Token::Kind::Word;
        if (c == '"') {
            const std::size_t close = text_.find('"', at_ + 1);
            // Neither at_ nor line_ has moved past the opening quote, so Line() still gives the
            // line it stands on.
            if (close == std::string_view::npos) return std::nullopt;
            token.text = text_.substr(at_ + 1, close - at_ - 1);
            // The search for the closing quote jumps over line breaks that the loop above would
            // have counted. Without this, later line numbers would come out too low.
            line_ += static_cast<std::size_t>(std::count(token.text.begin(), token.text.end(), '\n'));
            at_ = close + 1;
            return token;
        }
        // A bare word ends at a parenthesis even without a blank, so rom( gives a word and then an
        // Open. A quote in the middle of a bare word is an ordinary character.
        const std::size_t start = at_;
        while (at_ < text_.size() && !IsSpace(text_[at_]) && text_[at_] != '(' && text_[at_] != ')') ++at_;
        token.text = text_.substr(start, at_ - start);
        return token;
    }

    std::size_t Line() const { return line_; }

private:
    static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

// Case is folded in a alone, so b has to be given in lower case: "ROM" matches "rom", but nothing
// matches "Rom". The cast is needed because tolower is undefined for negative char values.
bool Lowered(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::size_t LineOf(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

std::optional<std::uint32_t> ParseCrc32Text(std::string_view text) {
    if (text.size() != 8) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0) return std::nullopt;
        // Earlier digits move up four bits, so the first is the most significant: "0000001F" ends
        // as 1 << 4 | 15, which is 31. The length test above means that no bit is shifted out.
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> ParseDigestText(std::string_view text) {
    if (text.size() != N * 2) return std::nullopt;
    std::array<std::uint8_t, N> digest{};
    for (std::size_t i = 0; i < N; ++i) {
        const int high = HexDigitValue(text[2 * i]), low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}
template std::optional<std::array<std::uint8_t, 16>> ParseDigestText<16>(std::string_view);
template std::optional<std::array<std::uint8_t, 20>> ParseDigestText<20>(std::string_view);
template std::optional<std::array<std::uint8_t, 32>> ParseDigestText<32>(std::string_view);

// The first character after an optional UTF-8 byte order mark and blanks decides. Empty or blank
// text counts as clrmamepro, since nothing but a < means XML.
DatTextKind DatKindOf(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && text[first] == '<' ? DatTextKind::Xml : DatTextKind::Clrmamepro;
}

namespace {

// ---- Logiqx XML, a stretch of the root's children at a time ----------------
//
// A whole document of a large DAT would take about twice the text again; the
// root's children are instead cut into stretches of about `stretch` bytes
// at the places where one of them ends, found by a scan of the markup alone,
// and each stretch is parsed as a fragment of its own and let go. What the
// scan cannot follow (a tag, comment or element that never ends) is refused
// by it; everything else about the XML is the parser's to judge.

enum class Markup { Text, Comment, Instruction, Cdata, Declaration, StartTag, EmptyTag, EndTag, Unfinished };

struct MarkupItem {
    Markup kind = Markup::Text;
    std::size_t end = 0;    // one past its last byte
    std::string_view name;  // a tag's element name
    const char* unfinished = "";  // Unfinished: what runs to the end of the text
};

bool IsNameEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>'; }

// The item of markup or text that starts at `at`.
MarkupItem NextItem(std::string_view text, std::size_t at) {
    MarkupItem item;
    const auto closedBy = [&](std::string_view close, std::size_t from, Markup kind, const char* what) {
        const std::size_t end = text.find(close, from);
        if (end == std::string_view::npos) {
            item.kind = Markup::Unfinished;
            item.unfinished = what;
        } else {
            item.kind = kind;
            item.end = end + close.size();
        }
        return item;
    };
    if (text[at] != '<') {
        item.end = std::min(text.size(), text.find('<', at));
        return item;
    }
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("<!--")) return closedBy("-->", at + 4, Markup::Comment, "a comment");
    if (rest.starts_with("<![CDATA[")) return closedBy("]]>", at + 9, Markup::Cdata, "a CDATA section");
    if (rest.starts_with("<?")) return closedBy("?>", at + 2, Markup::Instruction, "a processing instruction");
    if (rest.starts_with("<!")) {
        // A DOCTYPE, with the declarations of its internal subset in brackets.
        char quote = 0;
        int depth = 0;
        for (std::size_t i = at + 2; i < text.size(); ++i) {
            const char c = text[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '<' && text.compare(i, 4, "<!--") == 0) {
                const std::size_t end = text.find("-->", i + 4);
                if (end == std::string_view::npos) break;
                i = end + 2;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']') {
                --depth;
            } else if (c == '>' && depth <= 0) {
                item.kind = Markup::Declaration;
                item.end = i + 1;
                return item;
            }
        }
        item.kind = Markup::Unfinished;
        item.unfinished = "a declaration";
        return item;
    }
    const bool closing = rest.starts_with("</");
    const std::size_t nameAt = at + (closing ? 2 : 1);
    std::size_t nameEnd = nameAt;
    while (nameEnd < text.size() && !IsNameEnd(text[nameEnd])) ++nameEnd;
    item.name = text.substr(nameAt, nameEnd - nameAt);
    char quote = 0;
    for (std::size_t i = nameEnd; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (!closing && (c == '"' || c == '\'')) {
            quote = c;
        } else if (c == '>') {
            item.kind = closing ? Markup::EndTag : text[i - 1] == '/' ? Markup::EmptyTag : Markup::StartTag;
            item.end = i + 1;
            return item;
        }
    }
    item.kind = Markup::Unfinished;
    item.unfinished = "a tag";
    return item;
}

bool IsSpaceOnly(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// A text whose bytes are not ASCII's where markup stands (UTF-16, UTF-32):
// it is left to the parser whole.
bool MarkupIsAscii(std::string_view text) {
    if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) return false;
    return text.substr(0, std::min<std::size_t>(text.size(), 4)).find('\0') == std::string_view::npos;
}

class LogiqxReader {
public:
    LogiqxReader(std::string_view text, const std::string& path, std::size_t maxEntries, const DatRomHandler& onRom,
                 std::size_t stretch)
        : text_(text), path_(path), sink_(dat_, path, text, maxEntries, onRom), stretch_(stretch) {}

    DatRead Read() {
        if (!MarkupIsAscii(text_)) return ReadWhole();
        // The parser would take a NUL for the end of the text, and the scan would not.
        if (const std::size_t nul = text_.find('\0'); nul != std::string_view::npos) {
            return Malformed(nul, "it holds a NUL byte, which XML does not allow");
        }
        std::size_t at = text_.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        // Before the root: the XML declaration, comments, a DOCTYPE.
        MarkupItem item;
        for (;;) {
            if (at >= text_.size()) return Malformed(at, "it holds no element");
            item = NextItem(text_, at);
            if (item.kind == Markup::Unfinished) return Malformed(End(), std::string("the file ends inside ") + item.unfinished);
            if (item.kind == Markup::StartTag || item.kind == Markup::EmptyTag) break;
            // Stray text before the root is passed over, as the parser passes it over.
            if (item.kind == Markup::EndTag) return Malformed(at, "</" + std::string(item.name) + "> closes no element");
            at = item.end;
        }
        const std::string_view root = item.name;
        if (root != "datafile" && root != "mame") {
            return Refused(at, "not a DAT file (its XML is <" + std::string(root) + ">, not <datafile>)");
        }
        std::size_t stretch = item.end;
        at = item.end;
        if (item.kind == Markup::StartTag) {
            int depth = 0;
            // What the scan finds wrong is said once the stretch before it has
            // been parsed: the first defect of the file is the one named,
            // wherever the stretches are cut.
            const auto malformed = [&](std::size_t offset, const std::string& what) {
                if (auto refused = Stretch(stretch, at)) return *refused;
                return Malformed(offset, what);
            };
            for (;;) {
                if (at >= text_.size()) return malformed(End(), "the file ends before <" + std::string(root) + "> is closed");
                item = NextItem(text_, at);
                if (item.kind == Markup::Unfinished) return malformed(End(), std::string("the file ends inside ") + item.unfinished);
                // A DOCTYPE belongs before the root; within it the parser would judge one by where the stretch starts.
                if (item.kind == Markup::Declaration) return malformed(at, "a declaration inside <" + std::string(root) + ">");
                if (item.kind == Markup::StartTag) ++depth;
                if (item.kind == Markup::EndTag && depth-- == 0) {
                    if (item.name != root) return malformed(at, "</" + std::string(item.name) + "> closes <" + std::string(root) + ">");
                    if (auto refused = Stretch(stretch, at)) return *refused;
                    at = item.end;
                    break;
                }
                at = item.end;
                if (depth == 0 && at - stretch >= stretch_) {
                    if (auto refused = Stretch(stretch, at)) return *refused;
                    stretch = at;
                }
            }
        }
        // After the root, only comments, instructions and space.
        while (at < text_.size()) {
            item = NextItem(text_, at);
            if (item.kind == Markup::Unfinished) return Malformed(End(), std::string("the file ends inside ") + item.unfinished);
            if (item.kind != Markup::Comment && item.kind != Markup::Instruction &&
                !(item.kind == Markup::Text && IsSpaceOnly(text_.substr(at, item.end - at)))) {
                return Malformed(at, "more follows the end of <" + std::string(root) + ">");
            }
            at = item.end;
        }
        DatRead read;
        read.dat = std::move(dat_);
        return read;
    }

private:
    // Where a text that ends too soon is said to end: its last byte that is not space.
    std::size_t End() const {
        const std::size_t last = text_.find_last_not_of(" \t\r\n");
        return last == std::string_view::npos ? 0 : last;
    }
    DatRead Refused(std::size_t offset, std::string_view what) const {
        DatRead read;
        read.error = At(path_, LineOf(text_, offset), what);
        return read;
    }
    DatRead OutOfMemory() const {
        DatRead read;
        read.error = path_ + ": not enough memory to read it";
        return read;
    }
    DatRead Malformed(std::size_t offset, const std::string& what) const {
        return Refused(offset, "not well-formed XML (" + what + ")");
    }

    // Parses the root's children from `begin` to `end` and takes their entries.
    // The parser takes a copy of the stretch, so that the text keeps every
    // line break for the lines that messages name.
    std::optional<DatRead> Stretch(std::size_t begin, std::size_t end) {
        pugi::xml_document document;
        const pugi::xml_parse_result parsed = document.load_buffer(
            text_.data() + begin, end - begin, pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8);
        if (parsed.status == pugi::status_out_of_memory) return OutOfMemory();
        if (!parsed) {
            return Malformed(begin + static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0)),
                             parsed.description());
        }
        return TakeChildren(document, begin);
    }

    // Takes the header and the entries of the root's children that `parent`
    // holds; `base` is where its offsets count from in the text.
    std::optional<DatRead> TakeChildren(const pugi::xml_node parent, std::size_t base) {
        for (const pugi::xml_node child : parent.children()) {
            const std::string_view kind = child.name();
            if (kind == "header" && !headerSeen_) {
                headerSeen_ = true;
                dat_.name = child.child_value("name");
                dat_.description = child.child_value("description");
                dat_.version = child.child_value("version");
                dat_.skipper = child.child("clrmamepro").attribute("header").value();
                continue;
            }
            if (kind != "game" && kind != "machine") continue;
            const std::string gameName = child.attribute("name").value();
            const std::string_view description = child.child_value("description");
            for (const pugi::xml_node rom : child.children("rom")) {
                RawRom raw;
                raw.name = rom.attribute("name").value();
                raw.size = rom.attribute("size").value();
                raw.crc = rom.attribute("crc").value();
                raw.md5 = rom.attribute("md5").value();
                raw.sha1 = rom.attribute("sha1").value();
                raw.sha256 = rom.attribute("sha256").value();
                raw.status = rom.attribute("status").value();
                raw.offset = base + static_cast<std::size_t>(std::max<std::ptrdiff_t>(rom.offset_debug(), 0));
                if (!sink_.Add(gameName, raw, description)) return Refused(raw.offset, TOO_MANY_ENTRIES);
            }
        }
        return std::nullopt;
    }

    // The whole document at once, for a text in an encoding the scan cannot
    // read (UTF-16, UTF-32), which the parser turns into a copy of its own.
    DatRead ReadWhole() {
        pugi::xml_document document;
        const pugi::xml_parse_result parsed = document.load_buffer(text_.data(), text_.size(), pugi::parse_default);
        if (parsed.status == pugi::status_out_of_memory) return OutOfMemory();
        if (!parsed) return Malformed(static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0)), parsed.description());
        const pugi::xml_node root = document.document_element();
        if (std::string_view(root.name()) != "datafile" && std::string_view(root.name()) != "mame") {
            return Refused(static_cast<std::size_t>(std::max<std::ptrdiff_t>(root.offset_debug(), 0)),
                           "not a DAT file (its XML is <" + std::string(root.name()) + ">, not <datafile>)");
        }
        if (auto refused = TakeChildren(root, 0)) return *refused;
        DatRead read;
        read.dat = std::move(dat_);
        return read;
    }

    std::string_view text_;
    const std::string& path_;
    DatFile dat_;
    RomSink sink_;
    std::size_t stretch_;
    bool headerSeen_ = false;
};

DatRead ReadLogiqx(std::string_view text, const std::string& path, std::size_t maxEntries, const DatRomHandler& onRom,
                   std::size_t stretch = DAT_XML_STRETCH) {
    return LogiqxReader(text, path, maxEntries, onRom, stretch).Read();
}

DatRead ReadClrmamepro(std::string_view text, const std::string& path, std::size_t maxEntries,
                       const DatRomHandler& onRom);

}  // namespace

DatRead ReadLogiqxDat(std::string_view text, const std::string& path, std::size_t maxEntries, std::size_t stretch) {
    return ReadLogiqx(text, path, maxEntries, {}, stretch);
}

DatRead ReadClrmameproDat(std::string_view text, const std::string& path, std::size_t maxEntries) {
    return ReadClrmamepro(text, path, maxEntries, {});
}

namespace {

DatRead ReadClrmamepro(std::string_view text, const std::string& path, std::size_t maxEntries,
                       const DatRomHandler& onRom) {
    DatRead read;
    DatFile dat;
    RomSink sink(dat, path, text, maxEntries, onRom);
    Tokenizer tokens(text);

    enum class Context { Header, Game, Rom, Skip };
    std::vector<Context> stack;
    std::string gameName, gameDescription;
    std::vector<RawRom> gameRoms;  // named once the game closes: its name and description may follow them
    RawRom rom;

    const auto fail = [&](std::size_t line, std::string_view what) {
        read.error = At(path, line, what);
        return read;
    };
    for (;;) {
        const auto token = tokens.Next();
        if (!token) return fail(tokens.Line(), "a quoted text is not closed");
        if (token->kind == Token::Kind::End) {
            if (!stack.empty()) return fail(token->line, "the file ends inside a block (a \")\" is missing)");
            break;
        }
        if (stack.empty()) {
            if (token->kind != Token::Kind::Word) return fail(token->line, "expected a block name such as game");
            const auto open = tokens.Next();
            if (!open || open->kind != Token::Kind::Open)
                return fail(token->line, "expected \"(\" after \"" + std::string(token->text) + "\"");
            if (Lowered(token->text, "clrmamepro")) {
                stack.push_back(Context::Header);
            } else if (Lowered(token->text, "game") || Lowered(token->text, "machine") ||
                       Lowered(token->text, "resource")) {
                stack.push_back(Context::Game);
                gameName.clear();
                gameDescription.clear();
                gameRoms.clear();
            } else {
                stack.push_back(Context::Skip);
            }
            continue;
        }
        const Context context = stack.back();
        if (token->kind == Token::Kind::Close) {
            stack.pop_back();
            if (context == Context::Rom) {
                gameRoms.push_back(std::move(rom));
            } else if (context == Context::Game) {
                for (const RawRom& each : gameRoms) {
                    if (!sink.Add(gameName, each, gameDescription)) return fail(each.line, TOO_MANY_ENTRIES);
                }
                gameRoms.clear();
            }
            continue;
        }
        if (token->kind == Token::Kind::Open) {
            if (context != Context::Skip) return fail(token->line, "expected a field name before \"(\"");
            if (stack.size() >= static_cast<std::size_t>(DAT_MAX_NESTING)) return fail(token->line, "blocks nested too deep");
            stack.push_back(Context::Skip);
            continue;
        }
        if (context == Context::Skip) continue;
        // A field: its name, then a value or a block of its own.
        const std::string_view key = token->text;
        const auto value = tokens.Next();
        if (!value) return fail(tokens.Line(), "a quoted text is not closed");
        if (value->kind == Token::Kind::Open) {
            if (stack.size() >= static_cast<std::size_t>(DAT_MAX_NESTING)) return fail(value->line, "blocks nested too deep");
            if (context == Context::Game && Lowered(key, "rom")) {
                rom = RawRom();
                rom.line = value->line;
                stack.push_back(Context::Rom);
            } else {
                stack.push_back(Context::Skip);
            }
            continue;
        }
        if (value->kind != Token::Kind::Word)
            return fail(token->line, "the field \"" + std::string(key) + "\" has no value");
        const std::string text(value->text);
        if (context == Context::Header) {
            if (Lowered(key, "name")) dat.name = text;
            else if (Lowered(key, "description")) dat.description = text;
            else if (Lowered(key, "version")) dat.version = text;
            else if (Lowered(key, "header")) dat.skipper = text;
        } else if (context == Context::Game) {
            if (Lowered(key, "name")) gameName = text;
            else if (Lowered(key, "description")) gameDescription = text;
        } else {
            if (Lowered(key, "name")) rom.name = text;
            else if (Lowered(key, "size")) rom.size = text;
            else if (Lowered(key, "crc")) rom.crc = text;
            else if (Lowered(key, "md5")) rom.md5 = text;
            else if (Lowered(key, "sha1")) rom.sha1 = text;
            else if (Lowered(key, "sha256")) rom.sha256 = text;
            else if (Lowered(key, "flags") || Lowered(key, "status")) rom.status = text;
        }
    }
    read.dat = std::move(dat);
    return read;
}

}  // namespace

DatRead ReadDatText(std::string_view text, const std::string& path, std::size_t maxEntries) {
    return DatKindOf(text) == DatTextKind::Xml ? ReadLogiqxDat(text, path, maxEntries)
                                               : ReadClrmameproDat(text, path, maxEntries);
}

DatRead ReadDatText(std::string&& text, const std::string& path, std::size_t maxEntries, const DatRomHandler& onRom) {
    if (DatKindOf(text) == DatTextKind::Xml) return ReadLogiqx(text, path, maxEntries, onRom);
    return ReadClrmamepro(text, path, maxEntries, onRom);
}

DatRead ReadDatFile(const std::string& path) {
    DatRead read;
    try {
        // Measured first, so an oversized file is refused without loading its bytes. One of
        // exactly 512 MiB is still read.
        if (FileLength(path) > DAT_MAX_FILE_BYTES) {
            read.error = path + ": " + TOO_LARGE;
            return read;
        }
        // The temporary string selects the overload that parses XML in place.
        return ReadDatText(ReadWholeFile(path), path);
    } catch (const FileError& error) {
        read.error = error.what();
    } catch (const std::bad_alloc&) {
        read.error = path + ": not enough memory to read it";
    }
    return read;
}

}  // namespace quibo
