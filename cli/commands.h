// The command flows, one per row of the commands' table
// (cli/command_table.h). Each opens its file before it reads anything or
// asks for a password, keys the manager where the password argument did
// not, hands the store its plan and its streams, and answers how the run
// went (a command over many files, how each file went on its line). The
// store chooses the route for the data (store/crypt_manager.h).
#pragma once

#include "cli/fatal.h"
#include "cli/options.h"

// enc: the data of standard input, or of --input's file, sealed into the
// container at the file ("-": standard output). Without --force, enc
// replaces only containers, empty files and names that do not exist yet.
RunEnd run_enc(const CommandRun& run);
// dec: the verified data of the container at the file ("-": standard
// input) to standard output, or into --output's file, which is put in place
// once it holds all of it.
RunEnd run_dec(const CommandRun& run);
// rekey: the container at the file opened under the old password and
// sealed under a new one into the same file, which keeps its old container
// on any failure.
RunEnd run_rekey(const CommandRun& run);
// check, for each file in turn: the container verified under the one
// password (asked for once a container is there to check), nothing of its
// data written anywhere, and its line told: "FILE: OK", or what dec would
// say of it.
RunEnd run_check(const CommandRun& run);
// salvage: the data of the container at the file ("-": standard input)
// written into --output's file as far as the container holds it, verified
// or not; the status says which (0, or 113 for unverified data).
RunEnd run_salvage(const CommandRun& run);
// info, for each file in turn, without a password and from its header and
// its size alone: its line, what the container holds (its data length, its
// payload, and the bytes after it or that it is cut short), or what dec
// would say of what is not one.
RunEnd run_info(const CommandRun& run);
