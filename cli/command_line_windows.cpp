// The command line on Windows. The narrow argv that main receives is the
// runtime's own split, converted to the ANSI code page, which fits names and
// passwords to it ('?' or a look-alike); the wide command line is what was
// typed. Every word therefore comes from one split of the wide line, the
// same split that finds the password's span to hide.
#include "cli/command_line.h"

#include <windows.h>

#include <corecrt_startup.h>
#include <stdlib.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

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

// Overwrites the entry of an argv that holds the password: the one at index
// where it holds exactly those characters, else the only one that does.
template <typename Char>
void wipe_entry(Char** argv, int argc, int index, const std::basic_string<Char>& password)
{
    if (argv == nullptr || password.empty()) {
        return;
    }
    auto holds = [&](int i) { return argv[i] != nullptr && password == argv[i]; };
    int at = index < argc && holds(index) ? index : -1;
    for (int i = 0; at < 0 && i < argc; ++i) {
        if (holds(i)) {
            at = i;
            for (int j = i + 1; j < argc; ++j) {
                at = holds(j) ? -1 : at; // not the only one: which is it is not known
            }
            break;
        }
    }
    if (at >= 0) {
        secure_wipe(argv[at], password.size() * sizeof(Char));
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
    // The password as the runtime's copies hold it: wide, and in the code page.
    auto words = split_command_line(GetCommandLineW());
    std::wstring wide = index >= 0 && static_cast<std::size_t>(index) < words.size()
                            ? words[static_cast<std::size_t>(index)].text
                            : std::wstring();
    wipe_words(words);
    Password narrow;
    std::string in_code_page;
    if (password_argument_bytes(argument, index, narrow) != nullptr) {
        in_code_page.assign(narrow.c_str(), narrow.size());
    }

    // The system's lines, which other processes can read, and the runtime's.
    wchar_t* system_wide = GetCommandLineW();
    char* system_narrow = GetCommandLineA();
    hide_command_line_word(system_wide, index);
    hide_command_line_word(system_narrow, index);
    if (_wcmdln != nullptr && _wcmdln != system_wide) {
        hide_command_line_word(_wcmdln, index);
    }
    if (_acmdln != nullptr && _acmdln != system_narrow) {
        hide_command_line_word(_acmdln, index);
    }
    wipe_entry(__argv, __argc, index, in_code_page);
    if (main_argv != __argv) {
        wipe_entry(main_argv, main_argc, index, in_code_page);
    }
    wipe_entry(__wargv, __argc, index, wide);
    secure_wipe(in_code_page.data(), in_code_page.size());
    secure_wipe(wide.data(), wide.size() * sizeof(wchar_t));
    secure_wipe(argument, std::strlen(argument));
}
