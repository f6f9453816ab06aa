// The banner and usage text.
#pragma once

// Writes the banner and usage text to standard error; the last line has no
// line end.
void print_usage();
