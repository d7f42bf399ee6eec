// scripts/include_graph.py: the folders of src/ include each other without circles and
// nothing below the driver includes it; and the script finds what breaks either rule.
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

TEST(IncludeGraph, TheSourceTreeKeepsBothRules) {
    ShellResult r = include_graph(fs::path(QF_SOURCE_DIR) / "src");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("circles: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("includes into driver/ from below it: none"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("includes up between the host's rooms: none"), std::string::npos) << r.out;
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
    struct Case {
        const char* what;
        std::map<std::string, std::string> change;
        int status;
        const char* says; // a line the report must hold
    } cases[] = {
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
    for (const Case& c : cases) {
        std::map<std::string, std::string> files = tree;
        for (const auto& [path, text] : c.change) files[path] = text;
        FixtureTree t(files);
        ShellResult r = include_graph(t.root);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string(c.says) + "\n"), std::string::npos) << c.what << "\n"
                                                                             << r.out;
    }
}

} // namespace
