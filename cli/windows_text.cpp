#include "cli/windows_text.h"

#include <windows.h>

#include "crypto/wipe.h"

bool wide_to_code_page(const wchar_t* wide, int n, char* out, int capacity, int& bytes)
{
    bytes = 0;
    if (n == 0) {
        return true;
    }
    // A UTF-8 code page holds every character; it only refuses broken
    // UTF-16. The others report a character they had to replace.
    const UINT page = GetACP();
    BOOL replaced = FALSE;
    const int got = page == CP_UTF8
                        ? WideCharToMultiByte(page, WC_ERR_INVALID_CHARS, wide, n, out, capacity, nullptr, nullptr)
                        : WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, wide, n, out, capacity, nullptr, &replaced);
    if (got <= 0 || replaced) {
        if (got > 0) {
            secure_wipe(out, static_cast<std::size_t>(got));
        }
        return false;
    }
    // Back again, as a check that no character was exchanged for another.
    std::wstring back(static_cast<std::size_t>(n) + 1, L'\0');
    const int again = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, out, got, back.data(), n + 1);
    const bool same = again == n && back.compare(0, static_cast<std::size_t>(n), wide, static_cast<std::size_t>(n)) == 0;
    secure_wipe(back.data(), back.size() * sizeof(wchar_t));
    if (!same) {
        secure_wipe(out, static_cast<std::size_t>(got));
        return false;
    }
    bytes = got;
    return true;
}

template <typename Char>
std::vector<CommandLineWord<Char>> split_command_line(const Char* line)
{
    std::vector<CommandLineWord<Char>> words;
    std::size_t i = 0;
    auto blank = [](Char c) { return c == Char(' ') || c == Char('\t'); };

    // The program name, as the runtime reads it: no escapes, quotes that
    // open and close anywhere in it, and a blank outside them ends it, so
    // that "Z:\my tools"\prog.exe is one name.
    CommandLineWord<Char> name{0, 0, {}};
    bool quoted_name = false;
    for (; line[i] != Char(0) && (quoted_name || !blank(line[i])); ++i) {
        if (line[i] == Char('"')) {
            quoted_name = !quoted_name;
        } else {
            name.text += line[i];
        }
    }
    name.end = i;
    words.push_back(std::move(name));

    for (;;) {
        while (blank(line[i])) {
            ++i;
        }
        if (line[i] == Char(0)) {
            break;
        }
        CommandLineWord<Char> word{i, i, {}};
        bool quoted = false;
        while (line[i] != Char(0) && (quoted || !blank(line[i]))) {
            if (line[i] == Char('\\')) {
                std::size_t k = 0;
                while (line[i + k] == Char('\\')) {
                    ++k;
                }
                if (line[i + k] == Char('"')) {
                    word.text.append(k / 2, Char('\\'));
                    if (k % 2 == 1) {
                        word.text += Char('"');
                        i += k + 1;
                    } else {
                        i += k; // the quote opens or closes quoting next
                    }
                } else {
                    word.text.append(k, Char('\\'));
                    i += k;
                }
            } else if (line[i] == Char('"')) {
                if (quoted && line[i + 1] == Char('"')) {
                    word.text += Char('"'); // and quoting ends
                    quoted = false;
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                word.text += line[i];
                ++i;
            }
        }
        word.end = i;
        words.push_back(std::move(word));
    }
    return words;
}

template <typename Char>
bool hide_command_line_word(Char* line, int index)
{
    std::vector<CommandLineWord<Char>> words = split_command_line(line);
    const bool found = index >= 0 && static_cast<std::size_t>(index) < words.size();
    if (found) {
        const CommandLineWord<Char>& word = words[static_cast<std::size_t>(index)];
        for (std::size_t i = word.begin; i < word.end; ++i) {
            line[i] = Char('*');
        }
    }
    for (auto& word : words) {
        secure_wipe(word.text.data(), word.text.size() * sizeof(Char));
    }
    return found;
}

template std::vector<CommandLineWord<char>> split_command_line(const char*);
template std::vector<CommandLineWord<wchar_t>> split_command_line(const wchar_t*);
template bool hide_command_line_word(char*, int);
template bool hide_command_line_word(wchar_t*, int);
