// The Windows password rules: a password is taken only when the ANSI code
// page holds its characters exactly, and a password argument is hidden
// exactly where the system's own split of the command line puts it.
#include "cli/windows_text.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <iterator>
#include <string>

namespace {

TEST(WindowsText, OnlyExactConversionsToTheCodePage)
{
    if (GetACP() != 1252) {
        GTEST_SKIP() << "the table is for code page 1252; this system uses " << GetACP();
    }
    struct Case {
        const wchar_t* typed;
        const char* bytes; // null: refused
    };
    const Case cases[] = {
        {L"pass word 1", "pass word 1"},
        {L"p\u00e4ssw\u00f6rd", "p\xe4ssw\xf6rd"},       // Latin-1 letters
        {L"\u20ac100", "\x80" "100"},                   // the euro sign, 0x80 in 1252
        {L"\u043f\u0430\u0440\u043e\u043b\u044c", nullptr}, // Cyrillic
        {L"key\U0001F511", nullptr},                    // an emoji, a surrogate pair
        {L"\u0101bc", nullptr},                         // a-macron, which a best fit makes 'a'
        {L"\u221e", nullptr},                           // infinity, which a best fit makes '8'
        {L"x\xd800y", nullptr},                         // a lone surrogate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - &cases[0]));
        char out[64] = {};
        int n = -1;
        const bool exact = wide_to_code_page(c.typed, static_cast<int>(std::wcslen(c.typed)), out, sizeof out, n);
        if (c.bytes == nullptr) {
            EXPECT_FALSE(exact);
            EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, '\0')) << "nothing left behind";
        } else {
            ASSERT_TRUE(exact);
            EXPECT_EQ(std::string(out, static_cast<std::size_t>(n)), c.bytes);
        }
    }
}

// Every spelling of a word splits as CommandLineToArgvW splits it, and hiding
// word 3 overwrites exactly its span: the same text elsewhere on the line,
// even a word that equals it, stays.
TEST(WindowsText, TheCommandLineSplitsAndHidesAsTheSystemSplitsIt)
{
    const wchar_t* lines[] = {
        L"prog enc c.bf secret",
        L"\"C:\\Program Files\\prog.exe\" enc c.bf \"my pass\" tail",
        L"prog enc secret secret secret",
        L"prog enc c.bf my\\\"pass",
        L"prog enc c.bf a\\\\\\\\\"b c\"d",
        L"prog enc c.bf back\\slash\\\\ next",
        L"prog\tenc  c.bf  \"quoted \"\"inner\"\" quote\"",
        L"prog enc c.bf \"\"",
        L"prog enc c.bf \"unclosed quote with  spaces",
        L"prog enc c.bf \\\\\\\"odd\\\" x",
    };
    for (std::size_t l = 0; l < std::size(lines); ++l) {
        const wchar_t* line = lines[l];
        SCOPED_TRACE(testing::Message() << "line " << l);
        int count = 0;
        LPWSTR* argv = CommandLineToArgvW(line, &count);
        ASSERT_NE(argv, nullptr);
        const auto words = split_command_line(line);
        EXPECT_EQ(words.size(), static_cast<std::size_t>(count));
        for (int i = 1; i < count && static_cast<std::size_t>(i) < words.size(); ++i) {
            EXPECT_EQ(words[static_cast<std::size_t>(i)].text, std::wstring(argv[i])) << "word " << i;
        }
        if (words.size() != static_cast<std::size_t>(count)) {
            for (int i = 0; i < count; ++i) {
                ADD_FAILURE() << "system word " << i << ": " << testing::PrintToString(std::wstring(argv[i]));
            }
            LocalFree(argv);
            continue;
        }
        LocalFree(argv);

        std::wstring hidden = line;
        const auto& word = words[3];
        hide_span(hidden.data(), word.begin, std::wstring(line + word.begin, word.end - word.begin));
        for (std::size_t i = 0; i < hidden.size(); ++i) {
            const bool inside = i >= word.begin && i < word.end;
            EXPECT_EQ(hidden[i], inside ? L'*' : line[i]) << "at " << i;
        }
        const auto after = split_command_line(hidden.c_str());
        ASSERT_EQ(after.size(), words.size());
        EXPECT_EQ(after[3].text.find_first_not_of(L'*'), std::wstring::npos);
    }
    // The program name as the runtime reads it: quotes anywhere in it.
    const struct {
        const wchar_t* line;
        const wchar_t* name;
    } named[] = {
        {L"\"Z:\\my tools\"\\Sealwright.exe enc c.bf pw", L"Z:\\my tools\\Sealwright.exe"},
        {L"\"Seal\"wright.exe enc c.bf pw", L"Sealwright.exe"},
        {L"\"C:\\Program Files\\prog.exe\" enc c.bf pw", L"C:\\Program Files\\prog.exe"},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(n.line)));
        const auto words = split_command_line(n.line);
        ASSERT_EQ(words.size(), 4u);
        EXPECT_EQ(words[0].text, n.name);
        EXPECT_EQ(words[1].text, L"enc");
        EXPECT_EQ(words[3].text, L"pw");
    }
}

} // namespace
