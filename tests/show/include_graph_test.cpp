// scripts/include_graph.py: the folders of src/ include each other without circles,
// nothing below the driver includes it, the host's rooms include only those below them
// and the host reaches the PC only through its interface; and the script finds what
// breaks each rule. The compiler keeps the last one too: in the interface the board is
// a name only, so a host file that reaches into it does not compile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "support/shell.h"

namespace {

namespace fs = std::filesystem;

const std::string SCRIPT = std::string(QF_SOURCE_DIR) + "/scripts/include_graph.py";

ShellResult include_graph(const fs::path& src) {
    return run_shell("python3 '" + SCRIPT + "' '" + src.string() + "' 2>&1");
}

// A throw-away src/ of the given files (path -> text).
struct FixtureTree {
    fs::path root;
    explicit FixtureTree(const std::map<std::string, std::string>& files) {
        root = fs::temp_directory_path() / ("qf-include-graph-" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const auto& [path, text] : files) {
            fs::create_directories((root / path).parent_path());
            std::ofstream(root / path) << text;
        }
    }
    ~FixtureTree() { fs::remove_all(root); }
};

// A fixture tree with one change to it, the script's status on it, and a line its report
// must hold.
struct GraphCase {
    const char* what;
    std::map<std::string, std::string> change;
    int status;
    const char* says;
};

template <size_t N>
void expect_reports(const std::map<std::string, std::string>& tree, const GraphCase (&cases)[N]) {
    for (const GraphCase& c : cases) {
        std::map<std::string, std::string> files = tree;
        for (const auto& [path, text] : c.change) files[path] = text;
        FixtureTree t(files);
        ShellResult r = include_graph(t.root);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string(c.says) + "\n"), std::string::npos) << c.what << "\n"
                                                                             << r.out;
    }
}

TEST(IncludeGraph, TheSourceTreeKeepsEveryRule) {
    ShellResult r = include_graph(fs::path(QF_SOURCE_DIR) / "src");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("circles: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("includes into driver/ from below it: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("includes up between the host's rooms: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("includes of pc/ from host/ beyond the front ends' interface: none"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("host/ files that reach the board (pc/machine.h): none"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  driver "), std::string::npos) << r.out;
}

TEST(IncludeGraph, FindsCirclesAndIncludesIntoTheDriver) {
    // a tree: the driver over two subsystems over the toolkit
    const std::map<std::string, std::string> tree = {
        {"driver/show.cpp", "#include \"music/playback.h\"\n#include \"blaster/sb.h\"\n"},
        {"music/playback.h", "#include \"toolkit/ports.h\"\n#include <cstdint>\n"},
        {"music/playback.cpp", "#include \"playback.h\"\n#include \"missing/nowhere.h\"\n"},
        {"blaster/sb.h", "#include \"music/playback.h\"\n"},
        {"toolkit/ports.h", "#pragma once\n"},
    };
    const GraphCase cases[] = {
        {"the tree", {}, 0, "  blaster -> music     1"},
        {"two subsystems include each other",
         {{"music/playback.cpp", "#include \"blaster/sb.h\"\n"}},
         1,
         "circle: blaster music"},
        {"a circle through three folders",
         {{"driver/show.h", ""}, {"toolkit/ports.h", "#include \"../driver/show.h\"\n"}},
         1,
         "circle: blaster driver music toolkit"},
        {"a subsystem includes the driver",
         {{"driver/show.h", ""}, {"blaster/sb.cpp", "  #  include \"driver/show.h\"\n"}},
         1,
         "  blaster/sb.cpp:1: driver/show.h"},
        {"the host may include the driver",
         {{"driver/show.h", ""}, {"host/main.cpp", "#include \"driver/show.h\"\n"}},
         0,
         "includes into driver/ from below it: none"},
        {"a front end includes the session below it",
         {{"host/session/session.h", ""},
          {"host/window/window.cpp", "#include \"host/session/session.h\"\n"}},
         0,
         "includes up between the host's rooms: none"},
        {"a lower room of the host includes a higher one",
         {{"host/session/session.h", ""},
          {"host/files/wav.cpp", "#include \"host/session/session.h\"\n"}},
         1,
         "  host/files/wav.cpp:1: host/session/session.h"},
        {"two front ends side by side",
         {{"host/window/window.h", ""},
          {"host/terminal/view.cpp", "#include \"host/window/window.h\"\n"}},
         1,
         "  host/terminal/view.cpp:1: host/window/window.h"},
    };
    expect_reports(tree, cases);
}

TEST(IncludeGraph, FindsTheHostReachingPastThePcsInterface) {
    // the board over a chip and the interface, a front end on the interface
    const std::map<std::string, std::string> tree = {
        {"pc/front_end.h", "#include \"pc/vga.h\"\n"},
        {"pc/vga.h", "#pragma once\n"},
        {"pc/machine.h", "#include \"pc/front_end.h\"\n#include \"pc/vga.h\"\n"},
        {"driver/show.h", "#pragma once\n"},
        {"host/session/session.cpp", "#include \"pc/front_end.h\"\n#include \"driver/show.h\"\n"},
    };
    const GraphCase cases[] = {
        {"the interface alone", {}, 0, "host/ files that reach the board (pc/machine.h): none"},
        {"a front end includes a chip's header",
         {{"host/window/window.cpp", "#include \"pc/front_end.h\"\n#include \"pc/vga.h\"\n"}},
         1,
         "  host/window/window.cpp:2: pc/vga.h"},
        {"a room includes the board",
         {{"host/files/report.h", "#include \"pc/machine.h\"\n"}},
         1,
         "  host/files/report.h: pc/machine.h"},
        {"the board through a header of the show",
         {{"driver/show.h", "#include \"../pc/machine.h\"\n"}},
         1,
         "  host/session/session.cpp: driver/show.h -> pc/machine.h"},
        {"the show may include the board",
         {{"driver/show.cpp", "#include \"pc/machine.h\"\n"}},
         0,
         "includes of pc/ from host/ beyond the front ends' interface: none"},
    };
    expect_reports(tree, cases);
}

// The real interface: a host file that names only its calls compiles, one that names a
// field of the board does not.
TEST(IncludeGraph, TheBoardIsANameOnlyToAFrontEnd) {
    const std::string calls = "#include \"pc/front_end.h\"\n"
                              "Time now_of(const Machine& m) { return machine_now(m); }\n";
    struct Case {
        const char* what;
        std::string text;
        bool compiles;
    } cases[] = {
        {"the interface's calls", calls, true},
        {"the console through the board",
         calls + "const std::string& text(const Machine& m) { return m.dos.console; }\n", false},
        {"the board made on the stack", calls + "void make() { Machine m; (void)m; }\n", false},
    };
    for (const Case& c : cases) {
        FixtureTree t({{"host/window/fixture.cpp", c.text}});
        ShellResult r =
            run_shell("c++ -std=c++20 -fsyntax-only -I'" + std::string(QF_SOURCE_DIR) + "/src' '" +
                      (t.root / "host/window/fixture.cpp").string() + "' 2>&1");
        EXPECT_EQ(r.status == 0, c.compiles) << c.what << "\n" << r.out;
        if (!c.compiles) EXPECT_NE(r.out.find("incomplete type"), std::string::npos) << r.out;
    }
}

} // namespace
