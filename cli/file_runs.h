// How the entry runs a command's flow over its files: once for a command of
// one file; in turn for each file of a command over many; and, for a row
// that checks its files at once, as many at a time as the usable cores and
// the memory budget allow once the manager is keyed, each line still told
// in the order of the files and as soon as the lines before it are.
#pragma once

#include <cstdint>
#include <span>

#include "cli/command_table.h"
#include "cli/fatal.h"

class CryptManager;
struct Options;

RunEnd run_files(const Command& command, CryptManager& manager, const Options& options,
                 std::span<const char* const> files, std::uint64_t budget, FileLines& lines);
