// The manual pages that the build makes (and an install puts in share/man) come from the
// same tables as the help: every option of quillfern's is in its page, the tools' commands
// and options in theirs.
#include <gtest/gtest.h>

#include <string>

#include "host/options/options.h"
#include "support/shell.h"

namespace {

// An option's name as the manual page writes it: "\-\-frame\-at".
std::string in_roff(const std::string& name) {
    std::string out;
    for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

std::string page(const char* name) {
    return run_shell(std::string("gzip -dc '") + QF_BUILD_DIR + "/man/" + name + ".gz'").out;
}

TEST(ManualPages, MadeFromTheOptionTables) {
    const std::string quillfern = page("quillfern.6");
    EXPECT_EQ(quillfern.rfind(".TH QUILLFERN 6 ", 0), 0u) << quillfern.substr(0, 80);
    for (size_t i = 0; i < OPTION_DOC_COUNT; i++) {
        const std::string head = ".B " + in_roff(OPTION_DOCS[i].name);
        EXPECT_NE(quillfern.find(head), std::string::npos) << head;
    }
    for (const char* part : {".SH EXIT STATUS", ".SH KEYS", "Alt+Enter", "qfasset (1)"})
        EXPECT_NE(quillfern.find(part), std::string::npos) << part;
    const std::string qfasset = page("qfasset.1");
    EXPECT_EQ(qfasset.rfind(".TH QFASSET 1 ", 0), 0u);
    for (const char* part : {"qfasset picture encode [OPTIONS] IN OUT", "qfasset module render",
                             "qfasset init", "\\-\\-like FILE", "\\-\\-edge N", ".SH EXIT STATUS"})
        EXPECT_NE(qfasset.find(part), std::string::npos) << part;
    const std::string tunegen = page("tunegen.1");
    EXPECT_EQ(tunegen.rfind(".TH TUNEGEN 1 ", 0), 0u);
    for (const char* part : {"SCORE OUT", "\\-\\-wav PREVIEW.wav", "\\-\\-samples DIR"})
        EXPECT_NE(tunegen.find(part), std::string::npos) << part;
}

} // namespace
