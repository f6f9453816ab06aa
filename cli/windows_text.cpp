/*
 * Converts UTF-16 to the ANSI code page exactly or not at all, and locates and blanks words in a
 * command line. Splitting yields for each word both its argument and its raw span, quotes and
 * backslashes included; the raw span is what a copy of the line holds, so it is what hiding must
 * match. For a narrow copy, narrow_span first turns the wide span into a byte offset and bytes.
 */
#include "cli/windows_text.h"

#include <windows.h>

#include <string_view>

#include "crypto/wipe.h"
#include "system/wide_text.h"

bool wide_to_code_page(const wchar_t* wide, int n, char* out, int capacity, int& bytes)
{
    bytes = 0;
    // WideCharToMultiByte treats a length of zero as an error, so empty text succeeds here with no
    // bytes.
    if (n == 0) {
        return true;
    }
    // A UTF-8 code page holds every character; it only refuses broken
    // UTF-16. The others report a character they had to replace.
    const UINT page = GetACP();
    // Stays FALSE for UTF-8, where the system demands a null pointer in its place; there a failure
    // shows only as got being 0.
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
    // The spare unit lets a result one longer than n come back as a count that differs from n; a
    // longer one still fails with 0, which differs too.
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
        // For the line a "b c" the second word has begin 2, at the quote, end 7, and the text b c.
        CommandLineWord<Char> word{i, i, {}};
        bool quoted = false;
        // A quote left open runs the word to the end of the line.
        while (line[i] != Char(0) && (quoted || !blank(line[i]))) {
            if (line[i] == Char('\\')) {
                std::size_t k = 0;
                while (line[i + k] == Char('\\')) {
                    ++k;
                }
                if (line[i + k] == Char('"')) {
                    // Three backslashes and a quote give one backslash and a literal quote, four
                    // characters consumed; two give one backslash and leave the quote for the next
                    // pass.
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
                // Inside quotes, so "a""b c" gives a"b and then a separate word starting at c.
                // Looking one ahead reads the terminator at the furthest.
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
void hide_span(Char* line, std::size_t begin, const std::basic_string<Char>& span)
{
    // An empty span would match everywhere, and the search below would never advance.
    if (span.empty()) {
        return;
    }
    const std::basic_string_view<Char> text(line);
    auto fill = [&](std::size_t at) {
        for (std::size_t i = 0; i < span.size(); ++i) {
            line[at + i] = Char('*');
        }
    };
    // The order matters: begin is checked first so that the subtraction cannot wrap. With 10
    // characters, begin 8 and a span of 4, only 2 remain, and the search takes over.
    if (begin <= text.size() && text.size() - begin >= span.size() && text.compare(begin, span.size(), span) == 0) {
        fill(begin);
        return;
    }
    // The view looks at the line being overwritten, so the search resumes past each filled place;
    // a span of only '*' would otherwise be found there again forever.
    for (std::size_t at = text.find(span); at != text.npos; at = text.find(span, at + span.size())) {
        fill(at);
    }
}

NarrowSpan narrow_span(const wchar_t* line, const CommandLineWord<wchar_t>& word)
{
    std::wstring before(line, word.begin);
    std::wstring span(line + word.begin, word.end - word.begin);
    // The offset is the converted length of all that precedes the word: three characters, one of
    // them taking two bytes, give begin 4. The wide copy of the word is wiped, but bytes still
    // carries the word to the caller.
    NarrowSpan narrow{page_text(before, CP_ACP).size(), page_text(span, CP_ACP)};
    secure_wipe(span.data(), span.size() * sizeof(wchar_t));
    return narrow;
}

// The template bodies are visible only here, so other sources link against these instantiations; a
// further character type needs its own.
template std::vector<CommandLineWord<char>> split_command_line(const char*);
template std::vector<CommandLineWord<wchar_t>> split_command_line(const wchar_t*);
template void hide_span(char*, std::size_t, const std::string&);
template void hide_span(wchar_t*, std::size_t, const std::wstring&);
