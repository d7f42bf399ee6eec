// docs/architecture.md, the map of the program, names every file under src/ and no file
// that is not there. The map names a file of src/ in backticks by its path below src/
// (`pc/pit.h`; `src/pc/pit.h` counts too). A backticked path that starts with another
// folder of the repository's root (`tools/gen_texts.cpp`) or with the build's folder
// (`build/...`) is outside src/; a backticked word that is no file's path (`pc/`, `--wav`,
// `quillf.000`) is no name at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct MapCheck {
    std::vector<std::string> unnamed; // files under src/ that the map does not name
    std::vector<std::string> stale;   // names under src/ of files that do not exist
};

// True for a name that belongs to no one's source: an editor's or a tool's hidden file.
bool hidden(const fs::path& rel) {
    for (const fs::path& part : rel) {
        if (part.string().starts_with(".")) return true;
    }
    return false;
}

// The map's text checked against the files under root/src.
MapCheck check_map(const fs::path& root, const std::string& map) {
    const fs::path src = root / "src";
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        fs::path rel = fs::relative(e.path(), src);
        if (e.is_regular_file() && !hidden(rel)) files.insert(rel.generic_string());
    }
    // a path of folders and a file with an extension
    static const std::regex PATH(
        R"(^[A-Za-z0-9_-]+(/[A-Za-z0-9_.-]+)*/[A-Za-z0-9_-]+(\.[A-Za-z0-9]+)+$)");
    static const std::regex QUOTED("`([^`\\s]+)`");
    std::set<std::string> named, stale;
    for (std::sregex_iterator it(map.begin(), map.end(), QUOTED), end; it != end; ++it) {
        std::string name = (*it)[1];
        if (!std::regex_match(name, PATH)) continue;
        if (name.starts_with("src/")) {
            name.erase(0, 4);
        } else {
            std::string first = name.substr(0, name.find('/'));
            if (first.starts_with("build") || fs::is_directory(root / first)) continue;
        }
        named.insert(name);
        if (!files.count(name)) stale.insert(name);
    }
    MapCheck r;
    for (const std::string& f : files) {
        if (!named.count(f)) r.unnamed.push_back(f);
    }
    r.stale.assign(stale.begin(), stale.end());
    return r;
}

std::string joined(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += "\n  " + n;
    return s;
}

// A throw-away repository root with the given files (path -> text).
struct FixtureRoot {
    fs::path root;
    explicit FixtureRoot(const std::map<std::string, std::string>& files) {
        root = fs::temp_directory_path() / ("qf-architecture-map-" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const auto& [path, text] : files) {
            fs::create_directories((root / path).parent_path());
            std::ofstream(root / path) << text;
        }
    }
    ~FixtureRoot() { fs::remove_all(root); }
};

TEST(ArchitectureMap, NamesEveryFileUnderSrcAndNoOther) {
    const fs::path root = QF_SOURCE_DIR;
    std::ifstream in(root / "docs" / "architecture.md");
    ASSERT_TRUE(in) << "docs/architecture.md is missing";
    std::stringstream map;
    map << in.rdbuf();
    MapCheck r = check_map(root, map.str());
    EXPECT_TRUE(r.unnamed.empty())
        << "files under src/ that docs/architecture.md does not name (name each in "
           "backticks by its path below src/):"
        << joined(r.unnamed);
    EXPECT_TRUE(r.stale.empty()) << "docs/architecture.md names files that are not under src/:"
                                 << joined(r.stale);
}

TEST(ArchitectureMap, FindsUnnamedFilesAndStaleNames) {
    FixtureRoot t({{"src/pc/pit.h", ""},
                   {"src/pc/pit.cpp", ""},
                   {"src/host/main.cpp", ""},
                   {"src/pc/.pit.h.swp", ""}, // an editor's, while pit.h is open
                   {"tools/gen.cpp", ""}});
    const std::string all = "`pc/pit.h` the timer, `pc/pit.cpp`; `host/main.cpp`\n";
    struct Case {
        const char* what;
        std::string map;
        std::vector<std::string> unnamed, stale;
    } cases[] = {
        {"every file named", all, {}, {}},
        {"a file left out", "`pc/pit.h`, `host/main.cpp`", {"pc/pit.cpp"}, {}},
        {"a file that is gone", all + "`host/keys.cpp`", {}, {"host/keys.cpp"}},
        {"a folder that is gone", all + "`blaster/sb.h`", {}, {"blaster/sb.h"}},
        {"named with src/ before it", "`src/pc/pit.h` `src/pc/pit.cpp` `host/main.cpp`", {}, {}},
        {"paths outside src/ and in the build",
         all + "`tools/gen.cpp` `tools/gone.cpp` `build/data/quillf.000` `build-web/x.js`",
         {},
         {}},
        {"words that are no file's path",
         all + "`pc/` `host/web/` `--wav` `quillf.000` `pit.h` `host/session/session.{h,cpp}`",
         {},
         {}},
        {"nothing named", "", {"host/main.cpp", "pc/pit.cpp", "pc/pit.h"}, {}},
    };
    for (const Case& c : cases) {
        MapCheck r = check_map(t.root, c.map);
        EXPECT_EQ(r.unnamed, c.unnamed) << c.what;
        EXPECT_EQ(r.stale, c.stale) << c.what;
    }
}

} // namespace
