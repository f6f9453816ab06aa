// Text on Windows: the exact conversion from UTF-16 to the ANSI code page,
// and the command line split as the system splits it, for the password
// argument and the console prompt.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Converts wide[0..n) to the ANSI code page into out (capacity bytes); true
// with bytes set when every character has an exact counterpart there, false
// when one would become another character (or the result does not fit).
bool wide_to_code_page(const wchar_t* wide, int n, char* out, int capacity, int& bytes);

// One word of a command line: line[begin..end) as it stands, and the
// argument it gives.
template <typename Char>
struct CommandLineWord {
    std::size_t begin;
    std::size_t end;
    std::basic_string<Char> text;
};

// Splits a command line as CommandLineToArgvW does: words
// between spaces or tabs outside quotes; 2n backslashes before a quote give
// n and the quote opens or closes quoting, 2n + 1 give n and a literal
// quote; other backslashes stand as they are; "" inside quotes gives a
// quote and ends quoting. The program name, word 0, is read as the runtime
// reads it: quotes open and close anywhere in it, without escapes, and a
// blank outside them ends it.
template <typename Char>
std::vector<CommandLineWord<Char>> split_command_line(const Char* line);

// Overwrites with '*' a word's span in one copy of a command line:
// line[begin, begin + span.size()) where the copy holds span there, else
// every place in it that does (a copy made otherwise than the one split
// expects).
template <typename Char>
void hide_span(Char* line, std::size_t begin, const std::basic_string<Char>& span);

// Where a word of the wide line stands in the narrow copy that the system
// makes of that line in the ANSI code page, converting each character on
// its own (best fit, one or two bytes): its first byte, and its bytes.
struct NarrowSpan {
    std::size_t begin;
    std::string bytes;
};
NarrowSpan narrow_span(const wchar_t* line, const CommandLineWord<wchar_t>& word);
