// Hiding a password argument: the argument's own bytes, and on Windows the
// process's own copies of its command line, which other processes can read.
#include "cli/password.h"

#include <gtest/gtest.h>

#include "cli/command_line.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include <corecrt_startup.h>
#include <stdlib.h>

#include <cwchar>
#include <vector>

#include "cli/process_io.h"
#include "cli/windows_text.h"
#include "system/wide_text.h"
#endif

namespace {

TEST(Password, ArgumentBytesAreOverwritten)
{
    char argument[] = "a password argument much longer than one word";
    hide_password_argument(argument, 3);
    EXPECT_EQ(std::string(argument, sizeof argument - 1), std::string(sizeof argument - 1, '\0'));
}

TEST(Password, ClearWipesEveryByte)
{
    Password password;
    const std::string typed(Password::CAPACITY, 'p');
    std::memcpy(password.buffer(), typed.data(), typed.size());
    password.set_size(typed.size());
    password.clear();
    EXPECT_EQ(password.size(), 0u);
    EXPECT_EQ(std::string(password.buffer(), Password::CAPACITY), std::string(Password::CAPACITY, '\0'));
}

#if defined(_WIN32)
// CTest runs this test with --gtest_filter on the command line, so that text
// stands in for a password the test can look for.
TEST(Password, WindowsCommandLineNoLongerShowsIt)
{
    const std::string needle = "gtest_filter";
    if (std::strstr(GetCommandLineA(), needle.c_str()) == nullptr) {
        GTEST_SKIP() << "run without --gtest_filter";
    }
    // The word that holds it, as the system splits the line.
    int index = -1;
    const auto words = split_command_line(GetCommandLineA());
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].text.find(needle) != std::string::npos) {
            index = static_cast<int>(i);
        }
    }
    ASSERT_GT(index, 0);
    std::string argument = words[static_cast<std::size_t>(index)].text;
    hide_password_argument(argument.data(), index);
    EXPECT_EQ(std::strstr(GetCommandLineA(), needle.c_str()), nullptr);
    EXPECT_EQ(std::wcsstr(GetCommandLineW(), L"gtest_filter"), nullptr);
    // Nor the runtime's own copies of it, while every other word stays.
    EXPECT_TRUE(_acmdln == nullptr || std::strstr(_acmdln, needle.c_str()) == nullptr);
    EXPECT_TRUE(_wcmdln == nullptr || std::wcsstr(_wcmdln, L"gtest_filter") == nullptr);
    for (int i = 0; i < __argc; ++i) {
        EXPECT_EQ(std::strstr(__argv[i], needle.c_str()), nullptr) << "__argv[" << i << "]";
        if (__wargv != nullptr) {
            EXPECT_EQ(std::wcsstr(__wargv[i], L"gtest_filter"), nullptr) << "__wargv[" << i << "]";
        }
    }
    const auto after = split_command_line(GetCommandLineA());
    ASSERT_EQ(after.size(), words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (static_cast<int>(i) != index) {
            EXPECT_EQ(after[i].text, words[i].text) << "word " << i;
        }
    }
}

// A process started with a command line of the test's choosing, which hides
// its password argument and reads its password from the environment as the
// tool does, then looks at every copy of them that it holds: the system's
// lines and environment block, which other processes can read, and those of
// each C runtime (msvcrt, which this program is built on, and the universal
// runtime, loaded here as a library may load it). The case gives the word
// before the password, one whose characters the code page's best fit can
// turn into a quote, a backslash or a blank.
constexpr const wchar_t* CHILD_MARK = L"SEALWRIGHT_TEST_HIDING_CHILD";
constexpr const char* PASSWORD = "PWsecret1";
constexpr const char* ENV_SECRET = "ENVsecret2";

template <typename Char>
bool holds(const Char* text, const std::basic_string<Char>& needle)
{
    return text != nullptr && std::basic_string_view<Char>(text).find(needle) != std::basic_string_view<Char>::npos;
}

template <typename Char>
void expect_no_entry_holds(Char** table, int count, const std::basic_string<Char>& needle, const char* what)
{
    for (int i = 0; table != nullptr && (count < 0 || i < count) && table[i] != nullptr; ++i) {
        EXPECT_FALSE(holds(table[i], needle)) << what << "[" << i << "]";
    }
}

// Whether entry is the variable's ("SWPW=", in any case) with no character
// of value left where it stood: every position of the value overwritten
// (the bytes after a nul that ended it early are the entry's own still).
template <typename Char>
void expect_value_gone_from_every_position(const Char* entry, const std::basic_string<Char>& value, const char* what)
{
    constexpr std::size_t NAME = 5; // "SWPW="
    const std::basic_string<Char> name(entry, entry + std::min(std::char_traits<Char>::length(entry), NAME));
    if (name.size() < NAME || (name[0] | 0x20) != 's' || (name[1] | 0x20) != 'w' || (name[2] | 0x20) != 'p' ||
        (name[3] | 0x20) != 'w' || name[4] != '=') {
        return;
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        EXPECT_NE(entry[NAME + i], value[i]) << what << ": character " << i << " of the value is still there";
    }
}

TEST(Password, HidingInTheChild)
{
    if (GetEnvironmentVariableW(CHILD_MARK, nullptr, 0) == 0) {
        GTEST_SKIP() << "run by Password.WindowsEveryCopyLosesIt";
    }
    LoadLibraryW(L"ucrtbase.dll");
    const std::string narrow_before = GetCommandLineA();
    const std::vector<CommandLineWord<wchar_t>> words = split_command_line(GetCommandLineW());
    ASSERT_EQ(words.size(), 4u);
    const std::wstring earlier = words[2].text;

    int argc = __argc;
    char** argv = program_arguments(argc, __argv);
    ASSERT_EQ(argc, 4);
    ASSERT_STREQ(argv[3], PASSWORD);
    hide_password_argument(argv[3], 3);
    std::string value;
    bool exact = false;
    ASSERT_TRUE(take_environment_value("SWPW", value, exact));
    EXPECT_EQ(value, ENV_SECRET);
    std::printf("code page %u\n", GetACP());

    const std::string password = PASSWORD;
    const std::wstring wide_password = wide_text(password);
    // The wide line: the password's word starred, every other word as it was.
    const auto after = split_command_line(GetCommandLineW());
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[2].text, earlier);
    EXPECT_EQ(after[3].text.find_first_not_of(L'*'), std::wstring::npos);
    // The narrow line: exactly the password's bytes starred, where they stood.
    const std::string narrow_after = GetCommandLineA();
    ASSERT_EQ(narrow_after.size(), narrow_before.size());
    const std::size_t first = narrow_before.rfind(password);
    ASSERT_NE(first, std::string::npos) << narrow_before;
    for (std::size_t i = 0; i < narrow_after.size(); ++i) {
        const bool inside = i >= first && i < first + password.size();
        EXPECT_EQ(narrow_after[i], inside ? '*' : narrow_before[i]) << "byte " << i << " of " << narrow_after;
    }

    // Each runtime's copies, reached by their exported names.
    struct Runtime {
        const wchar_t* name;
        bool data; // exports its variables as data, not through functions
    };
    for (const Runtime runtime : {Runtime{L"msvcrt.dll", true}, Runtime{L"ucrtbase.dll", false}}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(runtime.name)));
        HMODULE module = GetModuleHandleW(runtime.name);
        if (module == nullptr) {
            continue;
        }
        auto at = [&](const char* variable, const char* function) -> void* {
            if (runtime.data) {
                return reinterpret_cast<void*>(GetProcAddress(module, variable));
            }
            auto f = reinterpret_cast<void* (*)()>(reinterpret_cast<void*>(GetProcAddress(module, function)));
            return f == nullptr ? nullptr : f();
        };
        auto narrow_line = static_cast<char**>(at("_acmdln", "__p__acmdln"));
        auto wide_line = static_cast<wchar_t**>(at("_wcmdln", "__p__wcmdln"));
        auto count = static_cast<int*>(at("__argc", "__p___argc"));
        auto narrow_argv = static_cast<char***>(at("__argv", "__p___argv"));
        auto wide_argv = static_cast<wchar_t***>(at("__wargv", "__p___wargv"));
        auto environment = static_cast<char***>(at("_environ", "__p__environ"));
        auto wide_environment = static_cast<wchar_t***>(at("_wenviron", "__p__wenviron"));
        // Its lines are copies of the system's, hidden as they are.
        ASSERT_NE(narrow_line, nullptr);
        EXPECT_EQ(std::string(*narrow_line), narrow_after);
        if (wide_line != nullptr && *wide_line != nullptr) {
            EXPECT_EQ(std::wstring(*wide_line), std::wstring(GetCommandLineW()));
        }
        const int n = count == nullptr ? -1 : *count;
        expect_no_entry_holds(narrow_argv == nullptr ? nullptr : *narrow_argv, n, password, "argv");
        expect_no_entry_holds(wide_argv == nullptr ? nullptr : *wide_argv, n, wide_password, "wargv");
        expect_no_entry_holds(environment == nullptr ? nullptr : *environment, -1, std::string(ENV_SECRET), "environ");
        expect_no_entry_holds(wide_environment == nullptr ? nullptr : *wide_environment, -1,
                              wide_text(ENV_SECRET), "wenviron");
        for (char** e = environment == nullptr ? nullptr : *environment; e != nullptr && *e != nullptr; ++e) {
            expect_value_gone_from_every_position(*e, std::string(ENV_SECRET), "environ");
        }
        if (runtime.data) {
            auto initial = reinterpret_cast<char***>(GetProcAddress(module, "__initenv"));
            expect_no_entry_holds(initial == nullptr ? nullptr : *initial, -1, std::string(ENV_SECRET), "initenv");
        } else {
            auto initial = reinterpret_cast<char** (*)()>(
                reinterpret_cast<void*>(GetProcAddress(module, "_get_initial_narrow_environment")));
            expect_no_entry_holds(initial == nullptr ? nullptr : initial(), -1, std::string(ENV_SECRET), "initial");
        }
    }

    // The system's environment block, as the system hands it out.
    wchar_t* block = GetEnvironmentStringsW();
    ASSERT_NE(block, nullptr);
    bool named = false;
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        EXPECT_FALSE(holds(entry, wide_text(ENV_SECRET))) << "the environment block";
        expect_value_gone_from_every_position(entry, wide_text(ENV_SECRET), "the environment block");
        named = named || _wcsnicmp(entry, L"SWPW=", 5) == 0;
    }
    EXPECT_TRUE(named) << "every other variable kept, this one among them";
    FreeEnvironmentStringsW(block);
    EXPECT_NE(GetEnvironmentVariableW(L"PATH", nullptr, 0), 0u);
}

// Runs this program as the child above, earlier and the password after the
// filter that picks it; "" when the child passed, else what it printed, with
// page the code page it ran under.
std::string run_hiding_child(const std::wstring& earlier, unsigned& page)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_filter=Password.HidingInTheChild " + earlier +
                        L" " + wide_text(PASSWORD);

    // This process's environment and the child's two variables, each entry
    // with its nul, the block ended by a second one.
    std::vector<wchar_t> environment;
    auto add = [&environment](const wchar_t* entry) {
        environment.insert(environment.end(), entry, entry + std::wcslen(entry) + 1);
    };
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        add(entry);
    }
    FreeEnvironmentStringsW(block);
    add((std::wstring(CHILD_MARK) + L"=1").c_str());
    add((L"SWPW=" + wide_text(ENV_SECRET)).c_str());
    environment.push_back(L'\0');

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        return "no pipe";
    }
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = write_end;
    start.hStdError = write_end;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                        environment.data(), nullptr, &start, &child);
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        return "not started";
    }
    std::string printed;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        printed.append(buffer, got);
    }
    CloseHandle(read_end);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    page = 0;
    if (const auto at = printed.find("code page "); at != std::string::npos) {
        page = static_cast<unsigned>(std::strtoul(printed.c_str() + at + 10, nullptr, 10));
    }
    return status == 0 && printed.find("[  PASSED  ] 1 test") != std::string::npos ? "" : printed;
}

TEST(Password, WindowsEveryCopyLosesIt)
{
    // The code page the run was meant for, where it was chosen (under Wine,
    // by the locale).
    char meant[16] = {};
    if (GetEnvironmentVariableA("SEALWRIGHT_TEST_CODE_PAGE", meant, sizeof meant) > 0) {
        ASSERT_EQ(GetACP(), std::strtoul(meant, nullptr, 10));
    }
    const struct {
        const wchar_t* earlier;
        unsigned page; // the code page the case is for; 0: any
    } cases[] = {
        {L"c.bf", 0},
        {L"PWsecret1", 0},            // the password's text, kept where it is another word
        {L"\"my files\\c.bf\"", 0},
        {L"a\uFF02b.bf", 1252},     // the fullwidth quote, a quote in best fit
        {L"\"a b\uFF3C\"", 1252},   // the fullwidth backslash, before the closing quote
        {L"a\u3000b.bf", 1252},     // the ideographic space, a blank
        {L"a\u2002b.bf", 1252},     // the en space
        {L"\"a b\u8868\"", 932},    // a character whose second byte is a backslash
        {L"PWsecret1\u8868", 932},    // the password's text again, before a character of two bytes
    };
    for (const auto& c : cases) {
        if (c.page != 0 && c.page != GetACP()) {
            continue;
        }
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.earlier)));
        unsigned page = 0;
        EXPECT_EQ(run_hiding_child(c.earlier, page), "");
        EXPECT_EQ(page, GetACP());
    }
}

#endif

} // namespace
