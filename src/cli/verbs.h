// SPDX-License-Identifier: MIT
// The verbs of quibo-cli. Each takes its own arguments (the verb's name first)
// and returns the exit code: 0 done, 1 the operation failed (nothing written), 2 usage error,
// 3 (show --against only) the patch cannot tell whether the file is its own.
#pragma once

#include <QStringList>

namespace quibo::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;
// show --against: the patch carries nothing to tell whether the file is the one it is for.
inline constexpr int EXIT_CANNOT_TELL = 3;

int Apply(const QStringList& arguments);
int Make(const QStringList& arguments);
int Show(const QStringList& arguments);
int Convert(const QStringList& arguments);
int Merge(const QStringList& arguments);
int Detect(const QStringList& arguments);
int NesInfo(const QStringList& arguments);
int NesClean(const QStringList& arguments);
int Expand(const QStringList& arguments);
int Info(const QStringList& arguments);
int Identify(const QStringList& arguments);
int SnesChecksum(const QStringList& arguments);
int N64ByteOrder(const QStringList& arguments);
int SnesCopierHeader(const QStringList& arguments);
int FixChecksum(const QStringList& arguments);
int Smd(const QStringList& arguments);
int ConsoleHeader(const QStringList& arguments);
int Recover(const QStringList& arguments);
int Cue(const QStringList& arguments);
int Edc(const QStringList& arguments);
int Chd(const QStringList& arguments);
int FindSourceVerb(const QStringList& arguments);

}  // namespace quibo::cli
