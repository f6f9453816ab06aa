// Hiding a password argument: the argument's own bytes, and on Windows the
// process's own copies of its command line, which other processes can read.
#include "cli/password.h"

#include <gtest/gtest.h>

#include "cli/command_line.h"

#include <cstring>
#include <string>

#if defined(_WIN32)
#include <windows.h>

#include <corecrt_startup.h>
#include <stdlib.h>

#include "cli/windows_text.h"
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
#endif

} // namespace
