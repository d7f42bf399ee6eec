// The tools' command lines: a mistake is one line in the tool's own words that names the
// word or the file it is about and where the help is; -h and -V answer on standard output.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "support/shell.h"

namespace fs = std::filesystem;

namespace {

struct Case {
    const char* tool; // QFASSET_BINARY or TUNEGEN_BINARY
    std::string args; // DIR/ stands for the test's folder
    int status;
    std::string says; // the start of what it writes (standard error, or output for status 0)
};

std::string in_dir(std::string s, const std::string& dir) {
    for (size_t at; (at = s.find("DIR/")) != std::string::npos;) s.replace(at, 4, dir + "/");
    return s;
}

TEST(ToolCommandLines, MistakesAreOneLineThatNamesWhatIsWrong) {
    const fs::path dir = fs::temp_directory_path() / ("qf_tool_cli_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "text") << "plain text, no picture\n";
    const char* q = QFASSET_BINARY;
    const char* t = TUNEGEN_BINARY;
    const Case cases[] = {
        // words it does not take, with the nearest name when one is close
        {q, "pictures decode a b", 1,
         "qfasset: unknown command pictures (did you mean picture?); see qfasset --help\n"},
        {q, "picture decod a b", 1,
         "qfasset: unknown command decod (did you mean decode?); see qfasset picture --help\n"},
        {q, "paint a b", 1, "qfasset: unknown command paint; see qfasset --help\n"},
        {q, "--hepl", 1,
         "qfasset: unknown option --hepl (did you mean --help?); see qfasset --help\n"},
        {q, "font ecnode a b", 1,
         "qfasset: unknown command ecnode (did you mean encode?); see qfasset font --help\n"},
        {q, "picture decode --rav a b", 1,
         "qfasset: unknown option --rav (did you mean --raw?); see qfasset picture decode "
         "--help\n"},
        {q, "picture decode a b c", 1,
         "qfasset: unexpected argument c; see qfasset picture decode --help\n"},
        {t, "--wavv x a b", 2,
         "tunegen: unknown option --wavv (did you mean --wav?); see tunegen --help\n"},
        {t, "a b c", 2, "tunegen: unexpected argument c; see tunegen --help\n"},
        // values missing, options twice, options that exclude each other
        {q, "picture encode a b --like", 1,
         "qfasset: --like needs a value; see qfasset picture encode --help\n"},
        {q, "picture encode a b --like x --like y", 1,
         "qfasset: --like is given more than once; see qfasset picture encode --help\n"},
        {q, "picture decode --iff --raw a b", 1,
         "qfasset: --iff and --raw cannot be given together; see qfasset picture decode --help\n"},
        {q, "font encode a b --edge 33", 1,
         "qfasset: --edge: a glyph edge is 1 to 32 pixels, not 33; see qfasset font encode "
         "--help\n"},
        {t, "", 2, "tunegen: SCORE is required; see tunegen --help\n"},
        {t, "score.tune out --wav", 2, "tunegen: --wav needs a value; see tunegen --help\n"},
        // files it cannot read or decode, by name
        {q, "picture decode DIR/text DIR/x.png", 1,
         "qfasset: DIR/text: picture file shorter than its palette\n"},
        {q, "picture decode --raw DIR/text DIR/x.png", 1,
         "qfasset: DIR/text: raw picture shorter than 768 + 64000 bytes\n"},
        {q, "font decode DIR/text DIR/x.png", 1,
         "qfasset: DIR/text: glyph edge 112 is outside 1 to 32\n"},
        {q, "picture encode DIR/x.png DIR/quillf.001 --like DIR/text", 1,
         "qfasset: DIR/text: picture file shorter than its palette\n"},
        {q, "picture decode DIR/missing DIR/x.png", 1,
         "qfasset: cannot open DIR/missing: No such file or directory\n"},
        {t, "DIR/missing DIR/out", 1, "tunegen: cannot read DIR/missing\n"},
        // help and version, short and long
        {q, "-h", 0, "qfasset: the show's pictures and fonts"},
        {q, "-V", 0, "qfasset " QF_VERSION "\n"},
        {q, "--version", 0, "qfasset " QF_VERSION "\n"},
        {t, "-h", 0, "tunegen: compiles a score"},
        {t, "-V", 0, "tunegen " QF_VERSION "\n"},
    };
    for (const Case& c : cases) {
        const std::string args = in_dir(c.args, dir.string());
        const ShellResult r = run_shell(std::string(c.tool) + " " + args +
                                        (c.status == 0 ? " 2>&1" : " 2>&1 >/dev/null"));
        EXPECT_EQ(r.status, c.status) << args << "\n" << r.out;
        EXPECT_EQ(r.out.substr(0, in_dir(c.says, dir.string()).size()),
                  in_dir(c.says, dir.string()))
            << args;
    }
    EXPECT_FALSE(fs::exists(dir / "x.png")) << "a failed decode writes nothing";
    fs::remove_all(dir);
}

} // namespace
