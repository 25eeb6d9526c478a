// SPDX-License-Identifier: MIT
// The table of formats: every row wins the bid for its own files, and the lists kept outside the code (the MIME database entries, the
// desktop entry, the shell completion) and the file-dialog filters say what
// the rows say.
#include "formats/format_table.h"
#include "formats/qpt_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace quibo {
namespace {

using namespace std::string_literals;

// The smallest file each recognisable row is known by, by `--format` id.
const std::map<std::string_view, std::string> SAMPLES = {
    {"ips32", "IPS32EEOF"},
    {"ebp", "PATCHEOF{}"},
    {"ips", "PATCHEOF"},
    {"bps", "BPS1"},
    {"ups", "UPS1"},
    {"xdelta", "\xD6\xC3\xC4\x00"s},
    {"ppf", "PPF30"},
    {"aps-n64", "APS10\x01\x00"s},
    {"aps-gba", "APS1"},
    {"rup", "NINJA2"},
    {"bdf", "BSDIFF40"},
    {"pmsr", "PMSR"},
    {"dps", "a" + std::string(191 + 2 + 4, '\0') + "\x01" + std::string(8, '\0')},  // a name, then one empty record
    {"zip", "PK\x03\x04"s},
    {"7z", "7z\xBC\xAF\x27\x1C"},
    {"rar", "Rar!\x1A\x07"},
    {"gz", "\x1F\x8B"},
    {"xz", "\xFD" "7zXZ\x00"s},
    {"bz2", "BZh91AY&SY"},
    {"zst", "\x28\xB5\x2F\xFD"},
    {"lz", "LZIP\x01"},
    {"tar", std::string(257, '\0') + "ustar"},
    {"chd", "MComprHD"},
    {"qpt", std::string(PATCH_MAGIC) + std::string(FIELD_SEPARATOR_BYTES)},
};

// Each row wins the bid for its own sample over every other row: a longer
// magic (IPS32, APS10 with its type bytes, EBP's tail) outbids the shorter one
// it begins with, whatever the order of the rows.
TEST(FormatTable, EachRowWinsTheBidForItsSmallestSample) {
    for (const FormatRow& row : FormatRows()) {
        if (row.bid == nullptr) continue;  // it bids by its name alone
        const auto sample = SAMPLES.find(row.id);
        if (sample == SAMPLES.end()) {
            ADD_FAILURE() << "the row " << row.id << " has no sample in this test";
            continue;
        }
        const KindBid bid = TellKind(FileLook{sample->second, sample->second});
        EXPECT_EQ(bid.row, &row) << row.id << " lost its sample to " << (bid.row ? bid.row->id : "none");
        EXPECT_GE(bid.strength, KIND_BID_CONTENT) << row.id;
    }
    // Bytes of no kind: a plain text, a game image's start.
    EXPECT_EQ(RecogniseFormat("hello", "hello"), nullptr);
    EXPECT_EQ(RecogniseFormat("\x4E\x45\x53\x1A"s, "\x4E\x45\x53\x1A"s), nullptr);
}

// The name bids least: alone only for a kind whose files may carry no magic
// (DPS, .qpt, the oldest tar), and beside bytes it only settles between
// equal bids: a file without its kind's magic is no file of that kind.
TEST(FormatTable, TheNameBidsLeast) {
    const std::string separated = "\x01\x02" + std::string(FIELD_SEPARATOR_BYTES);
    const struct {
        std::string bytes;
        const char* name;
        const char* wins;  // the row's id; "" for none
    } cases[] = {
        {"garbage", "hack.ips", ""},
        {"garbage", "hack.dps", "dps"},
        {"garbage", "HACK.QPT", "qpt"},
        {"PATCHEOF", "hack.bps", "ips"},
        {"PATCHEOF{}", "hack.ips", "ebp"},
        {"BPS1", "hack.ips", "bps"},
        {"garbage", "dl.zip", ""},
        {"garbage", "old.tar", "tar"},
        {"garbage", "game.chd", ""},
        {separated, "notes.txt", "qpt"},  // a hint only: no patch by its content
        {separated, "hack.ips", "qpt"},
    };
    for (const auto& c : cases) {
        const KindBid bid = TellKind(FileLook{c.bytes, c.bytes, c.bytes.size(), c.name});
        EXPECT_EQ(bid.row != nullptr ? bid.row->id : "", std::string_view(c.wins)) << c.name << " " << c.bytes;
    }
    EXPECT_FALSE(IsPatchContent(separated));
    EXPECT_TRUE(IsPatchContent("Header text" + std::string(FIELD_SEPARATOR_BYTES)));
}

TEST(FormatTable, RowsAreWholeAndTheirNamesLeadBack) {
    std::set<std::string_view> ids;
    for (const FormatRow& row : FormatRows()) {
        EXPECT_TRUE(ids.insert(row.id).second) << "two rows are " << row.id;
        EXPECT_FALSE(row.name.empty()) << row.id;
        EXPECT_FALSE(row.extensions.empty()) << row.id;
        EXPECT_FALSE(row.filterText.empty()) << row.id;
        EXPECT_EQ(FormatRowOf(row.kind), &row) << row.id;
        EXPECT_EQ(FormatRowById(row.id), &row) << row.id;
        // What a row offers, a format must be there to do (.qpt has its own applier).
        if (row.kind != PatchKind::Quibo && row.offers != 0) {
            EXPECT_NE(row.format, nullptr) << row.id;
        }
        // A name in any letter case leads to a row with that extension.
        for (std::string_view extension : row.extensions) {
            const FormatRow* named = FormatRowOfName("HACK." + std::string(extension));
            ASSERT_NE(named, nullptr) << extension;
            EXPECT_NE(std::find(named->extensions.begin(), named->extensions.end(), extension),
                      named->extensions.end());
        }
    }
    // An .ips about to be written is IPS, not IPS32.
    EXPECT_EQ(FormatRowOfName("hack.ips")->kind, PatchKind::Ips);
}

// The filters keep the words the windows have always shown.
TEST(FormatTable, FiltersFollowTheRows) {
    EXPECT_EQ(PatchFilter(ApplicableRows(), true),
              "All Patches (*.qpt;*.ips;*.bps;*.ups;*.xdelta;*.vcdiff;*.delta;*.xdelta3;*.ppf;*.aps;*.rup;*.ebp;*.bdf;"
              "*.bsdiff;*.mod;*.dps)|*.qpt;*.ips;*.bps;*.ups;*.xdelta;*.vcdiff;*.delta;*.xdelta3;*.ppf;*.aps;*.rup;*.ebp;"
              "*.bdf;*.bsdiff;*.mod;*.dps|"
              "Quibo Patch Files (*.qpt)|*.qpt|IPS Patches (*.ips)|*.ips|BPS Patches (*.bps)|*.bps|UPS Patches (*.ups)|*.ups|"
              "xdelta Patches (*.xdelta;*.vcdiff;*.delta;*.xdelta3)|*.xdelta;*.vcdiff;*.delta;*.xdelta3|"
              "PPF Patches (*.ppf)|*.ppf|APS Patches (*.aps)|*.aps|RUP Patches (*.rup)|*.rup|EBP Patches (*.ebp)|*.ebp|"
              "BDF Patches (*.bdf;*.bsdiff)|*.bdf;*.bsdiff|PMSR Patches (*.mod)|*.mod|DPS Patches (*.dps)|*.dps|"
              "All Files (*.*)|*.*")
        << "a new format that applies joins this filter; change the expected text with it";
    EXPECT_EQ(PatchFilter({FormatRowOf(PatchKind::Quibo)}, false), PATCH_FILE_FILTER);
    EXPECT_EQ(PatchFilter({FormatRowOf(PatchKind::Bps)}, false), "BPS Patches (*.bps)|*.bps|All Files (*.*)|*.*");
    // The archives patches come in join "All Patches" and stand as one entry of their own, before "All Files".
    const std::string archives =
        "*.zip;*.7z;*.rar;*.gz;*.tgz;*.xz;*.bz2;*.zst;*.lz;*.tar;*.txz;*.tbz2;*.tzst";
    EXPECT_EQ(ArchivesFilterEntry(), "Archives (" + archives + ")|" + archives + "|")
        << "a new archive kind joins this entry; change the expected text with it";
    EXPECT_EQ(PatchFilter({FormatRowOf(PatchKind::Quibo), FormatRowOf(PatchKind::Bps)}, true, ArchiveRows()),
              "All Patches (*.qpt;*.bps;" + archives + ")|*.qpt;*.bps;" + archives +
                  "|Quibo Patch Files (*.qpt)|*.qpt|BPS Patches (*.bps)|*.bps|" + ArchivesFilterEntry() +
                  "All Files (*.*)|*.*");
    std::vector<std::string> items;
    for (const FormatRow* row : MakeableRows()) items.push_back(MakerFormatText(*row));
    EXPECT_EQ(items, (std::vector<std::string>{"Quibo patch (*.qpt)", "IPS patch (*.ips)", "BPS patch (*.bps)",
                                               "xdelta patch (*.xdelta)", "PPF patch (*.ppf)", "APS (N64) patch (*.aps)", "APS (GBA) patch (*.aps)",
                                               "RUP patch (*.rup)", "EBP patch (*.ebp)", "BDF patch (*.bdf)",
                                               "PMSR patch (*.mod)", "DPS patch (*.dps)"}));
    EXPECT_EQ(RowIdList(MakeableRows()), "qpt, ips, bps, xdelta, ppf, aps-n64, aps-gba, rup, ebp, bdf, pmsr or dps");
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The types a shared-mime-info package defines, each with its globs.
std::map<std::string, std::set<std::string>> MimeTypes(const std::string& xml) {
    std::map<std::string, std::set<std::string>> types;
    const std::regex typeRe(R"re(<mime-type type="([^"]+)">([\s\S]*?)</mime-type>)re");
    const std::regex globRe(R"re(<glob pattern="\*\.([^"]+)")re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), typeRe); it != std::sregex_iterator(); ++it) {
        std::set<std::string>& globs = types[(*it)[1].str()];
        const std::string body = (*it)[2].str();
        for (auto g = std::sregex_iterator(body.begin(), body.end(), globRe); g != std::sregex_iterator(); ++g) {
            globs.insert((*g)[1].str());
        }
    }
    return types;
}

constexpr char SHARED_MIME_DATABASE[] = "/usr/share/mime/packages/freedesktop.org.xml";

// Our package defines a type for every row whose type the shared database
// lacks, with the row's extensions, and claims no name the shared database has.
TEST(FormatTable, TheMimePackageDefinesTheTypesTheSharedDatabaseLacks) {
    const auto ours = MimeTypes(ReadText(QUIBO_SOURCE_DIR "/data/linux/org.example.Quibo.xml"));
    ASSERT_FALSE(ours.empty());
    const std::string sharedText = ReadText(SHARED_MIME_DATABASE);
    if (sharedText.empty()) GTEST_SKIP() << SHARED_MIME_DATABASE << " is not installed here";
    const auto shared = MimeTypes(sharedText);
    std::set<std::string> expected;
    for (const FormatRow& row : FormatRows()) {
        if (row.mimeType.empty() || shared.contains(std::string(row.mimeType))) continue;
        expected.insert(std::string(row.mimeType));
        const auto found = ours.find(std::string(row.mimeType));
        ASSERT_NE(found, ours.end()) << row.mimeType << " of " << row.id << " is not in our package";
        std::set<std::string> extensions;
        for (std::string_view extension : row.extensions) extensions.insert(std::string(extension));
        // Rows that share a type (the two APS kinds) share its globs.
        EXPECT_TRUE(std::includes(found->second.begin(), found->second.end(), extensions.begin(), extensions.end()))
            << row.mimeType;
    }
    for (const auto& [type, globs] : ours) {
        EXPECT_TRUE(expected.contains(type)) << type << " is no row's type, or the shared database has it already";
    }
}

// The desktop entry offers Quibo for every kind the applier takes.
TEST(FormatTable, TheDesktopEntryNamesEveryKindTheApplierTakes) {
    const std::string entry = ReadText(QUIBO_SOURCE_DIR "/data/linux/org.example.Quibo.desktop");
    std::smatch line;
    ASSERT_TRUE(std::regex_search(entry, line, std::regex("\nMimeType=([^\n]*)")));
    for (const FormatRow* row : ApplicableRows()) {
        if (row->mimeType.empty()) continue;
        EXPECT_NE(line[1].str().find(std::string(row->mimeType) + ";"), std::string::npos) << row->mimeType;
    }
}

// The shell completes `make --format` with the ids the CLI takes.
TEST(FormatTable, TheCompletionOffersTheFormatsMakeTakes) {
    const std::string script = ReadText(QUIBO_SOURCE_DIR "/data/linux/quibo-cli.bash");
    std::smatch offered;
    ASSERT_TRUE(std::regex_search(script, offered, std::regex(R"re(--format\) _quibo_cli_offer "([^"]*)")re")));
    std::string ids;
    for (const FormatRow* row : MakeableRows()) ids += (ids.empty() ? "" : " ") + std::string(row->id);
    EXPECT_EQ(offered[1].str(), ids);
}

// The lists README.md keeps by hand say what the rows say.
TEST(FormatTable, TheReadmeListsTheKindsTheRowsOffer) {
    const std::string readme = ReadText(QUIBO_SOURCE_DIR "/README.md");
    std::smatch applied, made;
    ASSERT_TRUE(std::regex_search(readme, applied, std::regex("\nKinds the applier takes: ([^\n]*)\\.\n")));
    EXPECT_EQ(applied[1].str(), RowNameList(ApplicableRows(), " and "));
    ASSERT_TRUE(std::regex_search(readme, made, std::regex("\nKinds the maker makes \\(`--format`\\): ([^\n]*)\\.\n")));
    EXPECT_EQ(made[1].str(), RowIdList(MakeableRows()));
}

TEST(FormatTable, KindsQuiboCannotUseAreNamed) {
    // Every patch row applies (a .qpt through its own tool): what is refused
    // as what it is are archives and disc images.
    for (const FormatRow& row : FormatRows()) {
        if (row.sort == KindSort::Patch && row.kind != PatchKind::Quibo) {
            EXPECT_NE(row.format, nullptr) << row.name;
        }
    }
    EXPECT_EQ(CannotUseMessage(*FormatRowOf(PatchKind::Chd), "game.chd"), "\"game.chd\" is a CHD image, not a patch.");
    EXPECT_EQ(CannotUseMessage(*FormatRowOf(PatchKind::Zip), "hack.zip"),
              "\"hack.zip\" is a ZIP archive: take the patch out of it first.");
    EXPECT_EQ(KindWithArticle(*FormatRowOf(PatchKind::Xdelta)), "an xdelta patch");
    EXPECT_EQ(KindWithArticle(*FormatRowOf(PatchKind::Ups)), "a UPS patch");
    // The kinds looked for are every patch row, archives left out.
    const std::string unknown = UnknownKindMessage("junk.bin");
    for (const FormatRow& row : FormatRows()) {
        EXPECT_EQ(unknown.find(std::string(row.name)) != std::string::npos, row.sort == KindSort::Patch) << row.id;
    }
}

}  // namespace
}  // namespace quibo
