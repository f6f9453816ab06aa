// The command flows, one per row of the commands' table
// (cli/command_table.h). Each opens its file before it reads anything or
// asks for a password, keys the manager where the password argument did
// not, hands the store its plan and its streams, and answers how the run
// went. The store chooses the route for the data (store/crypt_manager.h).
#pragma once

#include <cstdint>

#include "cli/fatal.h"
#include "cli/options.h"

class CryptManager;

// enc: the data of standard input, or of --input's file, sealed into the
// container at path ("-": standard output). Without --force, enc replaces
// only containers, empty files and names that do not exist yet.
RunEnd run_enc(CryptManager& manager, const Options& options, const char* path, std::uint64_t budget);
// dec: the verified data of the container at path ("-": standard input)
// to standard output, or into --output's file, which is put in place once
// it holds all of it.
RunEnd run_dec(CryptManager& manager, const Options& options, const char* path, std::uint64_t budget);
// rekey: the container at path opened under the old password and sealed
// under a new one into the same file, which keeps its old container on any
// failure.
RunEnd run_rekey(CryptManager& old, const Options& options, const char* path, std::uint64_t budget);
// check: each container named after the command word (path the first of
// them) verified under one password, nothing of its data written anywhere:
// a line for each on standard output, "FILE: OK" or "FILE: " and what dec
// would say; the status dec would give for the first that failed.
RunEnd run_check(CryptManager& manager, const Options& options, const char* path, std::uint64_t budget);
