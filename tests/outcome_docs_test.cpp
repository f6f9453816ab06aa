// The README's and the manual's tables of exit statuses say what the table
// of outcomes in cli/fatal.cpp says: every message with its status.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cli/fatal.h"
#include "tests/files.h"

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

TEST(OutcomeDocs, ReadmeStatusTableAgreesWithTheCode)
{
    const auto table = Section(Lines(std::string(SEALWRIGHT_SOURCE_DIR) + "/README.md"), "## Exit statuses", "## ");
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
        EXPECT_TRUE(found) << "no row of the README's table shows it with status " << row.status;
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

} // namespace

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
