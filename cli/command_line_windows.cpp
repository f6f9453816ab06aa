// The command line on Windows. The narrow argv that main receives is the
// runtime's own split, converted to the ANSI code page, which fits names and
// passwords to it ('?' or a look-alike); the wide command line is what was
// typed. Every word therefore comes from one split of the wide line, the
// same split that finds the password's span to hide.
#include "cli/command_line.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "cli/process_copies.h"
#include "cli/windows_text.h"
#include "system/wide_text.h"
#include "crypto/wipe.h"

namespace {

// The UTF-8 words that run works with, and the argv that points at them.
std::vector<std::string> words_in_utf8;
std::vector<char*> utf8_argv;
// main's own narrow argv, a copy of the runtime's.
char** main_argv = nullptr;
int main_argc = 0;

std::string to_utf8(const std::wstring& wide)
{
    return page_text(wide);
}

template <typename Char>
void wipe_words(std::vector<CommandLineWord<Char>>& words)
{
    for (auto& word : words) {
        secure_wipe(word.text.data(), word.text.size() * sizeof(Char));
    }
}

// Overwrites every place in the words of an argv that holds the password's
// text. A runtime splits its narrow copy of the line again by itself, and
// a character that its code page fits to a quote, a backslash or a blank
// can give that copy other words: the password then stands inside one of
// them, or in one that sits at another index.
template <typename Char>
void wipe_in_words(Char** argv, int argc, const std::basic_string<Char>& password)
{
    if (argv == nullptr || password.empty()) {
        return;
    }
    for (int i = 0; i < argc && argv[i] != nullptr; ++i) {
        const std::basic_string_view<Char> word(argv[i]);
        for (std::size_t at = word.find(password); at != word.npos; at = word.find(password, at + password.size())) {
            secure_wipe(argv[i] + at, password.size() * sizeof(Char));
        }
    }
}

// Hides span at begin in each of lines, once in each (a runtime may keep
// the system's own line rather than a copy of it).
template <typename Char>
void hide_in_lines(std::vector<Char*> lines, std::size_t begin, const std::basic_string<Char>& span)
{
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    for (Char* line : lines) {
        if (line != nullptr) {
            hide_span(line, begin, span);
        }
    }
}

} // namespace

char** program_arguments(int& argc, char** argv)
{
    main_argv = argv;
    main_argc = argc;
    auto words = split_command_line(GetCommandLineW());
    words_in_utf8.reserve(words.size());
    for (const auto& word : words) {
        words_in_utf8.push_back(to_utf8(word.text));
    }
    wipe_words(words);
    for (auto& word : words_in_utf8) {
        utf8_argv.push_back(word.data());
    }
    utf8_argv.push_back(nullptr);
    argc = static_cast<int>(words_in_utf8.size());
    return utf8_argv.data();
}

const char* password_argument_bytes(const char*, int index, Password& held)
{
    auto words = split_command_line(GetCommandLineW());
    const char* bytes = nullptr;
    if (index >= 0 && static_cast<std::size_t>(index) < words.size()) {
        const std::wstring& typed = words[static_cast<std::size_t>(index)].text;
        int n = 0;
        if (wide_to_code_page(typed.c_str(), static_cast<int>(typed.size()), held.buffer(),
                              static_cast<int>(Password::CAPACITY), n)) {
            held.set_size(static_cast<std::size_t>(n));
            bytes = held.c_str();
        }
    }
    wipe_words(words);
    return bytes;
}

void hide_password_argument(char* argument, int index)
{
    // The password's place in every copy of the line comes from the one
    // split of the system's wide line: its span there, and in the narrow
    // copies the bytes its characters become (a narrow copy is never split
    // again, since the code page's best fit can turn a character of an
    // earlier word into a quote, a backslash or a blank).
    wchar_t* system_wide = GetCommandLineW();
    auto words = split_command_line(system_wide);
    if (index > 0 && static_cast<std::size_t>(index) < words.size()) {
        const CommandLineWord<wchar_t>& word = words[static_cast<std::size_t>(index)];
        std::wstring wide_span(system_wide + word.begin, word.end - word.begin);
        NarrowSpan narrow = narrow_span(system_wide, word);
        // The argument as the runtimes' words hold it.
        std::string narrow_text = page_text(word.text, CP_ACP);

        const std::vector<RuntimeCopies> runtimes = loaded_runtimes();
        std::vector<wchar_t*> wide_lines{system_wide};
        std::vector<char*> narrow_lines{GetCommandLineA()};
        for (const RuntimeCopies& runtime : runtimes) {
            wide_lines.push_back(runtime.wide_line);
            narrow_lines.push_back(runtime.narrow_line);
        }
        hide_in_lines(wide_lines, word.begin, wide_span);
        hide_in_lines(narrow_lines, narrow.begin, narrow.bytes);
        for (const RuntimeCopies& runtime : runtimes) {
            wipe_in_words(runtime.narrow_argv, runtime.argc, narrow_text);
            wipe_in_words(runtime.wide_argv, runtime.argc, word.text);
        }
        wipe_in_words(main_argv, main_argc, narrow_text);
        secure_wipe(wide_span.data(), wide_span.size() * sizeof(wchar_t));
        secure_wipe(narrow.bytes.data(), narrow.bytes.size());
        secure_wipe(narrow_text.data(), narrow_text.size());
    }
    wipe_words(words);
    secure_wipe(argument, std::strlen(argument));
}
