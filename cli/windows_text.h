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

// Overwrites word index of line with '*', exactly its span; false when the
// line has no such word.
template <typename Char>
bool hide_command_line_word(Char* line, int index);
