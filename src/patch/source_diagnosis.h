// SPDX-License-Identifier: MIT
// Why a file is not the one a patch is for, and what to do: the forms the
// patch's file may reach a user in are tried on the file, cheapest first
// (another N64 byte order, a header taken off or put on, padding cut or
// added, SMD interleave undone or made, checksum fields set back), each read
// through a view of the file, and the first that is the patch's file (or what
// the patch makes) is named in the user's words with how Quibo can apply it.
#pragma once

#include "dat/skipper.h"
#include "formats/format_table.h"
#include "formats/n64_order.h"
#include "patch/source_variants.h"

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quibo {

// What a patch asks of its file, as far as a form is tested against it.
struct SourceProbe {
    PatchNeeds needs;
    const PatchFormat* format = nullptr;  // set: its own checks (CheckAgainst) are made too
    std::string_view patch;               // the patch's bytes, for those checks
};

// Whether the probe carries anything a form can be told by.
bool CanProbe(const SourceProbe& probe);

enum class FormKind {
    Exact,            // the file as it is
    ByteOrder,        // an N64 image in another byte order
    HeaderRemoved,    // the file carries a header the patch's file lacks
    HeaderAdded,      // the patch's file carries a header the file lacks
    Cut,              // the file is longer: padding or an overdump past the patch's file
    Padded,           // the file was trimmed: the patch's file is it padded
    Deinterleaved,    // the file is SMD-interleaved, the patch's file plain
    Interleaved,      // the file is plain, the patch's file SMD-interleaved
    ChecksumSetBack,  // checksum fields a fixer set since
};

// One form of the file and what it is called.
struct SourceForm {
    FormKind kind = FormKind::Exact;
    VariantShape shape;
    bool isOutput = false;  // it is what the patch makes, not the file it is for
    // ByteOrder
    N64Order fileOrder = N64Order::Z64, patchOrder = N64Order::Z64;
    // HeaderRemoved, HeaderAdded: its name ("16-byte iNES header") and length;
    // HeaderRemoved also keeps what follows the image the skipper took, if anything.
    std::string headerName;
    std::uint64_t headerBytes = 0;
    // Padded: the byte padded with
    char fill = 0;
    // ChecksumSetBack: what was set back, and its values
    std::string setBackNames, formerValue, presentValue;
};

// The user's file as a form: its size, and the forms of it worth a test.
struct DiagnoseOptions {
    std::string_view fileName;  // for the system its extension names
    // The header skippers to try besides the built-in ones (a DAT library's); nothing: the built-in ones.
    const std::vector<Skipper>* skippers = nullptr;
    bool parallel = true;  // a large file is summed on every core
    // Looked at between the pieces of the sums: asked to stop, the diagnosis throws WorkCancelled.
    std::stop_token stop = {};
};

struct SourceDiagnosis {
    std::optional<SourceForm> found;  // nothing: no form Quibo tries is the patch's file
    std::uint64_t bytesRead = 0;      // of the file, to sum the forms it tried
};

// Tries the forms of `file` against `probe`, cheapest first, without writing
// anything; sizes that cannot be the patch's file are not read. The exact
// file is the first form tried. Throws FileError, and WorkCancelled when options.stop asks.
SourceDiagnosis DiagnoseSource(const SourceProbe& probe, const ByteSource& file, const DiagnoseOptions& options = {});

// Whether a file of `fileSize` bytes can be any form of the patch's file, told
// before it is read (`skippers` as DiagnoseOptions takes them).
bool SizeCanFit(const PatchNeeds& needs, std::uint64_t fileSize, const std::vector<Skipper>* skippers = nullptr);

// The user's words for a form found of the file at `filePath`: what it is,
// and what Quibo can do with it ("... Quibo can apply it to a z64 copy and
// write the result in v64 order.").
std::string FormText(const std::string& filePath, const SourceForm& form);

// Whether Quibo can apply the patch to a converted copy of the file in that form.
bool FormCanBeCured(const SourceForm& form);

// What is added to the words for a file that is not the patch's in any form tried.
inline constexpr char NO_FORM_FITS_TEXT[] =
    "None of its other forms Quibo tries (byte order, header, padding, interleave, checksums) is that file either.";

}  // namespace quibo
