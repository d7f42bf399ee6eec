// Where the program finds the show's files without --data (the current directory, data/
// beside it, ../share/quillfern/data beside it), and the line it says before power-on
// when the folder it reads holds none of them: the show still runs and says for itself
// what it misses.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

// A copy of the program in root/bin, with the default files at data_at (relative to root;
// "" for none).
fs::path program_in(const fs::path& root, const std::string& data_at) {
    fs::create_directories(root / "bin");
    fs::copy_file(QF_BINARY, root / "bin" / "quillfern");
    if (!data_at.empty()) {
        fs::create_directories(root / data_at);
        for (const auto& e : fs::directory_iterator(QF_DATA_DIR))
            fs::copy_file(e.path(), root / data_at / e.path().filename());
    }
    return root / "bin" / "quillfern";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DataFiles, FoundBesideTheProgramOrSaidWhereTheProgramLooked) {
    fs::path root = fs::temp_directory_path() / ("qf_data_files_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    root = fs::canonical(root); // as the program sees its own place
    const fs::path alone = program_in(root / "alone", "");
    const fs::path built = program_in(root / "built", "bin/data");
    const fs::path installed = program_in(root / "installed", "share/quillfern/data");
    fs::create_directories(root / "cwd");
    fs::create_directories(root / "empty");
    const std::string cwd = fs::canonical(root / "cwd").string();
    const std::string files = "the show's files (quillf.000 to quillf.004)";
    const struct {
        fs::path program;
        std::string args;
        std::string note; // the line on standard error, "" for none
        const char* ends; // the end of the show's text
    } cases[] = {
        {built, "", "", "one horse open sleigh!\n"},
        {installed, "", "", "one horse open sleigh!\n"},
        {alone, "",
         "quillfern: none of " + files + " in the current directory (" + cwd + "), " +
             (root / "alone/bin/data").string() + " or " +
             (root / "alone/share/quillfern/data").string() +
             "; the show runs without them (--data DIR gives their folder)\n",
         "ckligt minne! (Or sth like that)\n"},
        {installed, "--data ../empty",
         "quillfern: --data ../empty holds none of " + files + "; the show runs without them\n",
         "ckligt minne! (Or sth like that)\n"},
        {alone, "--data " + (root / "built/bin/data").string(), "", "one horse open sleigh!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program.string() + " " + c.args);
        const ShellResult r = run_shell(
            "cd '" + cwd + "' && '" + c.program.string() + "' --headless " + c.args +
            " --keys \"0.1:4 0.2:y 20:esc 60:esc\" --linger 0 2>'" + (root / "err").string() + "'");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(slurp(root / "err"), c.note);
        ASSERT_GE(r.out.size(), std::strlen(c.ends));
        EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(c.ends)), c.ends);
    }
    fs::remove_all(root);
}

// One folder is one intro: its own scroll.txt and dialogue.txt replace the built-in texts
// with no rebuild (the default ones give the very frames of the built-in ones), and a bad
// one is refused before power-on with the build's message.
TEST(DataFiles, TheFolderTextsReplaceTheBuiltInOnes) {
    const fs::path root = fs::temp_directory_path() / ("qf_own_texts_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "plain");
    for (const char* name : {"quillf.000", "quillf.001", "quillf.002", "quillf.003", "quillf.004"})
        fs::copy_file(fs::path(QF_DATA_DIR) / name, root / "plain" / name);
    fs::copy(root / "plain", root / "defaults");
    for (const char* name : {"scroll.txt", "dialogue.txt"})
        fs::copy_file(fs::path(QF_DATA_DIR) / name, root / "defaults" / name);
    fs::copy(root / "plain", root / "own");
    std::ofstream(root / "own" / "scroll.txt") << "HELLO FROM MY FOLDER\n";
    std::ofstream(root / "own" / "dialogue.txt") << "X: MY OWN LINE\n";
    // frame 700 is 10 s into the scroller, frame 2200 the first line of the dialogue
    auto frames = [&](const std::string& folder) {
        fs::remove_all(root / "f");
        const ShellResult r =
            run_shell(std::string(QF_BINARY) + " --headless --data '" + (root / folder).string() +
                      "' --keys \"0.1:4 0.2:n 20:esc\" --max-seconds 32 "
                      "--frames '" +
                      (root / "f").string() + "' --frame-at 700,2200 >/dev/null");
        EXPECT_EQ(r.status, 0) << folder;
        return slurp(root / "f/frame-000700.png") + "|" + slurp(root / "f/frame-002200.png");
    };
    const std::string plain = frames("plain");
    ASSERT_GT(plain.size(), 2u);
    EXPECT_EQ(frames("defaults"), plain);
    const std::string own = frames("own");
    EXPECT_NE(own.substr(0, own.find('|')), plain.substr(0, plain.find('|'))) << "scroll text";
    EXPECT_NE(own.substr(own.find('|')), plain.substr(plain.find('|'))) << "dialogue";

    std::ofstream(root / "own" / "dialogue.txt") << "X: OK\nX: NO \xC3\xA9\n";
    const ShellResult bad = run_shell(std::string(QF_BINARY) + " --headless --data '" +
                                      (root / "own").string() + "' 2>&1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out.rfind("quillfern: " + (root / "own/dialogue.txt").string() +
                                ":2: column 4: '\xC3\xA9' is not in the fonts",
                            0),
              0u)
        << bad.out;
    fs::remove_all(root);
}

} // namespace
