// The banner and usage text.
#pragma once

// Writes the banner and usage text to standard error; the last line has no
// line end.
void print_usage();

// Writes the full help to standard output.
void print_help();

// Writes "Sealwright X.Y.Z" and a line end to standard output.
void print_version();
