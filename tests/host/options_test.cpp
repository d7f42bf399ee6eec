// The options: one table behind the parser, --help and the README's table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "host/options/options.h"
#include "support/shell.h"

namespace {

struct Row {
    std::string option, fallback, meaning;
};

std::string row_text(const Row& r) {
    return "| `" + r.option + "` | " + r.fallback + " | " + r.meaning + " |";
}

// The table's rows as the README must have them (a '|' in a cell is escaped).
std::vector<Row> rows_from_docs() {
    auto esc = [](std::string s) {
        for (size_t i = 0; (i = s.find('|', i)) != std::string::npos; i += 2) s.insert(i, "\\");
        return s;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < OPTION_DOC_COUNT; i++) {
        const OptionDoc& d = OPTION_DOCS[i];
        rows.push_back({std::string(d.name) + (*d.value ? " " + std::string(d.value) : ""),
                        esc(d.fallback), esc(d.meaning)});
    }
    return rows;
}

// The README's option table: the rows that start with "| `--".
std::vector<std::string> readme_rows() {
    std::ifstream in(std::string(QF_SOURCE_DIR) + "/README.md");
    std::vector<std::string> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| `--", 0) == 0) rows.push_back(line);
    }
    return rows;
}

TEST(Options, ReadmeTableIsTheHelpTable) {
    std::vector<Row> want = rows_from_docs();
    std::vector<std::string> got = readme_rows();
    for (size_t i = 0; i < std::max(want.size(), got.size()); i++) {
        std::string w = i < want.size() ? row_text(want[i]) : "(none)";
        std::string g = i < got.size() ? got[i] : "(none)";
        EXPECT_EQ(g, w) << "README.md's option table, row " << i + 1;
    }
}

TEST(Options, EveryOptionTheParserTakesIsDocumented) {
    std::vector<std::string> parsed = parser_option_names();
    std::set<std::string> documented;
    for (size_t i = 0; i < OPTION_DOC_COUNT; i++) documented.insert(OPTION_DOCS[i].name);
    EXPECT_EQ(std::set<std::string>(parsed.begin(), parsed.end()), documented);
    EXPECT_EQ(parsed.size(), documented.size()); // no option twice
}

TEST(Options, HelpListsEveryOptionWithItsDefaultAndTheKeysAndStatuses) {
    ShellResult r = run_shell(std::string(QF_BINARY) + " --help");
    ASSERT_EQ(r.status, 0);
    // the help wraps its lines: compare with the words in one line
    std::string flat;
    for (char c : r.out) {
        if (c == '\n' || c == ' ') {
            if (!flat.empty() && flat.back() != ' ') flat += ' ';
        } else {
            flat += c;
        }
    }
    for (size_t i = 0; i < OPTION_DOC_COUNT; i++) {
        const OptionDoc& d = OPTION_DOCS[i];
        std::string head = std::string(" ") + d.name + (*d.value ? " " + std::string(d.value) : "");
        std::string entry = head + " " + d.meaning;
        if (*d.fallback) entry += std::string(" [default: ") + d.fallback + "]";
        EXPECT_NE(flat.find(entry), std::string::npos) << entry;
    }
    for (const char* part : {"esc enter space backspace plus minus", "Alt+Enter", "F11", "F12",
                             "Pause", "Exit status:", "3 the show waits for a key"}) {
        EXPECT_NE(flat.find(part), std::string::npos) << part;
    }
    ShellResult v = run_shell(std::string(QF_BINARY) + " --version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("quillfern ", 0), 0u) << v.out;
}

} // namespace
