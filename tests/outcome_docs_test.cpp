// doc/details.md's and the manual's tables of exit statuses say what the
// table of outcomes in cli/fatal.cpp says: every message with its status,
// and the README's sums up every status in a row; the
// help, the manual and the completion name every option and command the
// tool has, and none it has not; and doc/testing.md's table of the fault
// shims' settings names every setting the shims read.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

#include "cli/command_table.h"
#include "cli/fatal.h"
#include "cli/options.h"
#include "tests/files.h"
#include "tests/run_tool.h"

#ifndef SEALWRIGHT_SOURCE_DIR
#error "SEALWRIGHT_SOURCE_DIR must name the source tree"
#endif

namespace {

std::vector<std::string> Lines(const std::string& path)
{
    const Bytes b = ReadFile(path);
    std::istringstream in(std::string(b.begin(), b.end()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines from the one that begins with start up to the next that begins with stop.
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& start,
                                 const std::string& stop)
{
    std::vector<std::string> section;
    bool in = false;
    for (const auto& line : lines) {
        if (in && line.rfind(stop, 0) == 0) {
            break;
        }
        if (line.rfind(start, 0) == 0) {
            in = true;
        } else if (in) {
            section.push_back(line);
        }
    }
    return section;
}

// The message as a document quotes it: between open and close, with the
// document's way of naming the path where the message names one.
std::string Quoted(const OutcomeText& row, const char* open, const char* path, const char* close)
{
    std::string text(open);
    text.append(row.message);
    if (row.names_path) {
        text.append(path);
    }
    text.append(close);
    return text;
}

// The README sums each status up in one row, in rising order: the help's
// statuses, each once.
TEST(OutcomeDocs, ReadmeHasARowForEveryStatus)
{
    const auto table = Section(Lines(std::string(SEALWRIGHT_SOURCE_DIR) + "/README.md"), "## Exit statuses", "## ");
    std::vector<std::int32_t> rows;
    for (const auto& line : table) {
        if (line.size() > 2 && line.rfind("| ", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[2])) != 0) {
            rows.push_back(std::atoi(line.c_str() + 2));
        }
    }
    std::vector<std::int32_t> statuses;
    for (const auto& s : status_table()) {
        statuses.push_back(s.status);
    }
    EXPECT_EQ(rows, statuses);
}

TEST(OutcomeDocs, DetailsStatusTableAgreesWithTheCode)
{
    const auto table = Section(Lines(std::string(SEALWRIGHT_SOURCE_DIR) + "/doc/details.md"),
                               "## Every message and status", "## ");
    ASSERT_FALSE(table.empty());
    for (const auto& row : outcome_table()) {
        const std::string cell = row.usage               ? "banner and usage text"
                                 : row.message == nullptr ? ""
                                                          : Quoted(row, "`", "<file>", "`");
        if (cell.empty()) {
            continue; // success shows nothing
        }
        SCOPED_TRACE(cell);
        const std::string status = "| " + std::to_string(row.status) + " |";
        bool found = false;
        for (const auto& line : table) {
            found = found || (line.find(cell) != std::string::npos && line.size() >= status.size() &&
                              line.compare(line.size() - status.size(), status.size(), status) == 0);
        }
        EXPECT_TRUE(found) << "no row of doc/details.md's table shows it with status " << row.status;
    }
}

TEST(OutcomeDocs, ManualStatusSectionAgreesWithTheCode)
{
    const auto section =
        Section(Lines(std::string(SEALWRIGHT_SOURCE_DIR) + "/doc/Sealwright.1"), ".SH EXIT STATUS", ".SH");
    ASSERT_FALSE(section.empty());
    for (const auto& row : outcome_table()) {
        if (row.message == nullptr && !row.usage) {
            continue;
        }
        const std::string text = row.usage ? "usage text" : Quoted(row, "\"", "\\fIfile\\fP", "\"");
        SCOPED_TRACE(text);
        // Under ".TP", ".B <status>" opens each status's entry.
        int status = -1;
        bool found = false;
        for (std::size_t i = 0; i < section.size(); ++i) {
            if (section[i].rfind(".B ", 0) == 0 && i > 0 && section[i - 1] == ".TP") {
                status = std::atoi(section[i].c_str() + 3);
            } else if (section[i].find(text) != std::string::npos) {
                found = found || status == row.status;
            }
        }
        EXPECT_TRUE(found) << "the manual does not show it under status " << row.status;
    }
}



// The help's list of statuses is the statuses the outcomes end with, each
// once, in rising order.
TEST(OutcomeDocs, HelpListsEveryStatusOnce)
{
    std::set<std::int32_t> used;
    for (const auto& row : outcome_table()) {
        used.insert(row.status);
    }
    std::vector<std::int32_t> listed;
    for (const auto& s : status_table()) {
        listed.push_back(s.status);
    }
    EXPECT_EQ(listed, std::vector<std::int32_t>(used.begin(), used.end()));
}

// What a document says, as one string.
std::string Text(const std::string& path)
{
    const Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

// The words of text that begin with "-" and run on in letters, digits and
// dashes: the options a document names (a manual's "\\-" read as "-", its
// font changes as spaces).
std::set<std::string> OptionsNamed(const std::string& document)
{
    std::string text;
    for (std::size_t i = 0; i < document.size(); ++i) {
        if (document[i] == '\\' && i + 1 < document.size() && document[i + 1] == '-') {
            text += '-';
            ++i;
        } else if (document[i] == '\\' && i + 2 < document.size() && document[i + 1] == 'f') {
            text += ' ';
            i += 2;
        } else {
            text += document[i];
        }
    }
    std::set<std::string> named;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '-' || (i > 0 && std::string(" \t\n([,|\"=").find(text[i - 1]) == std::string::npos)) {
            continue;
        }
        std::size_t end = i + 1;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-')) {
            ++end;
        }
        const std::string word = text.substr(i, end - i);
        if (word.size() > 1 && std::isalpha(static_cast<unsigned char>(word.back()))) {
            named.insert(word);
        }
    }
    return named;
}

TEST(OutcomeDocs, HelpManualAndCompletionNameTheSameOptionsAndCommands)
{
    RunSpec spec;
    spec.args = {"--help"};
    const RunResult help = RunTool(spec);
    ASSERT_EQ(help.status, 0);
    const std::string documents[][2] = {
        {"--help", std::string(help.out.begin(), help.out.end())},
        {"the manual", Text(std::string(SEALWRIGHT_SOURCE_DIR) + "/doc/Sealwright.1")},
        {"the completion", Text(std::string(SEALWRIGHT_SOURCE_DIR) + "/doc/completion.bash")},
    };
    std::set<std::string> options;
    for (const char* o : option_spellings()) {
        options.insert(o);
    }
    for (const auto& [name, text] : documents) {
        SCOPED_TRACE(name);
        const std::set<std::string> named = OptionsNamed(text);
        for (const auto& o : options) {
            EXPECT_TRUE(named.count(o) != 0) << "does not name " << o;
        }
        for (const auto& o : named) {
            // Other programs' options: tar's in the manual's examples, bash's
            // own one-letter ones in the completion.
            const bool another_program = o == "-cf" || o == "-xf" || (name == "the completion" && o.size() == 2);
            EXPECT_TRUE(options.count(o) != 0 || another_program) << "names " << o << ", which the tool does not have";
        }
        for (const Command& c : command_table()) {
            const std::string word = c.word;
            const bool named_as_command = name == "the manual"
                                              ? text.find(".B " + word + "\n") != std::string::npos
                                              : name == "--help" ? text.find("[options] " + word + " ") != std::string::npos
                                                                 : text.find(" " + word + " ") != std::string::npos ||
                                                                       text.find("(" + word + " ") != std::string::npos;
            EXPECT_TRUE(named_as_command) << "does not name the command " << word;
        }
    }
}

} // namespace

namespace {

// The SEALWRIGHT_FAULT_* names that text holds.
std::set<std::string> ShimSettings(const std::string& text)
{
    static const std::string PREFIX = "SEALWRIGHT_FAULT_";
    std::set<std::string> names;
    for (std::size_t at = text.find(PREFIX); at != std::string::npos; at = text.find(PREFIX, at + 1)) {
        std::size_t end = at + PREFIX.size();
        while (end < text.size() && (std::isupper(static_cast<unsigned char>(text[end])) != 0 || text[end] == '_')) {
            ++end;
        }
        names.insert(text.substr(at, end - at));
    }
    return names;
}

} // namespace

// doc/testing.md's table of the fault shims' settings names every setting
// the shims read, each in a row of its own, and none they do not.
TEST(OutcomeDocs, EveryShimSettingIsInTheTestingTable)
{
    const std::string source = SEALWRIGHT_SOURCE_DIR;
    std::set<std::string> read;
    for (const char* shim : {"/tests/fault_shim.c", "/tests/alloc_shim.c", "/tests/record_shim.c"}) {
        const Bytes b = ReadFile(source + shim);
        const std::set<std::string> names = ShimSettings(std::string(b.begin(), b.end()));
        read.insert(names.begin(), names.end());
    }
    std::set<std::string> rows;
    for (const auto& line : Section(Lines(source + "/doc/testing.md"), "## The fault shims' settings", "## ")) {
        if (line.rfind("| `SEALWRIGHT_FAULT_", 0) == 0) {
            const std::set<std::string> named = ShimSettings(line.substr(0, line.find('=')));
            EXPECT_EQ(named.size(), 1u) << line;
            EXPECT_TRUE(rows.insert(*named.begin()).second) << "a second row for " << *named.begin();
        }
    }
    EXPECT_FALSE(read.empty());
    EXPECT_EQ(rows, read);
}
