// The banner and usage text, the help, and what a person at a terminal is
// told of a command line that is not understood.
#pragma once

#include <span>
#include <string>

#include "cli/command_table.h"
#include "cli/outcome.h"

// Writes the banner and usage text to standard error; the last line has no
// line end.
void print_usage();

// Writes the full help to standard output.
void print_help();

// Writes "Sealwright X.Y.Z" and a line end to standard output.
void print_version();

// The line about a usage problem: its text with word in place of %s (an
// option's "=value" left out) and the commands' words in place of %c ("a, b
// or c"), and where the help is.
std::string problem_line(UsageProblem problem, const char* word, std::span<const Command> commands);
