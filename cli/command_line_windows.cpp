// The password argument on Windows. The narrow argv that main receives is
// the wide command line converted to the ANSI code page; the wide line is
// what was typed, so the argument is held to it.
#include "cli/command_line.h"

#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>

#include "cli/windows_text.h"
#include "crypto/wipe.h"

bool password_argument_exact(const char* argument, int index)
{
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return false;
    }
    bool exact = false;
    if (index >= 0 && index < count) {
        const std::wstring typed = wide[index];
        std::string bytes(typed.size() * 4 + 4, '\0');
        int n = 0;
        exact = wide_to_code_page(typed.c_str(), static_cast<int>(typed.size()), bytes.data(),
                                  static_cast<int>(bytes.size()), n) &&
                static_cast<std::size_t>(n) == std::strlen(argument) &&
                std::memcmp(bytes.data(), argument, static_cast<std::size_t>(n)) == 0;
        secure_wipe(bytes.data(), bytes.size());
    }
    for (int i = 0; i < count; ++i) {
        secure_wipe(wide[i], std::wcslen(wide[i]) * sizeof(wchar_t));
    }
    LocalFree(wide);
    return exact;
}

void hide_password_argument(char* argument, int index)
{
    // The runtime's argv is a copy: the process's own command line, which
    // other processes can read, is overwritten too, in both its forms.
    hide_command_line_word(GetCommandLineW(), index);
    hide_command_line_word(GetCommandLineA(), index);
    secure_wipe(argument, std::strlen(argument));
}
