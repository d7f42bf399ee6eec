// The installed program (make install, and the package, which holds the same tree under
// /usr): everything where the program and the desktop look for it, and the show run from
// another directory with only the installed files.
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

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The width and height in a PNG's header.
std::pair<int, int> png_size(const fs::path& p) {
    const std::string b = slurp(p);
    if (b.size() < 24 || b.compare(12, 4, "IHDR") != 0) return {0, 0};
    auto at = [&](size_t i) {
        return static_cast<int>(
            static_cast<unsigned char>(b[i]) << 24 | static_cast<unsigned char>(b[i + 1]) << 16 |
            static_cast<unsigned char>(b[i + 2]) << 8 | static_cast<unsigned char>(b[i + 3]));
    };
    return {at(16), at(20)};
}

class Install : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("qf_install_" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "elsewhere");
        const ShellResult r = run_shell("'" QF_CMAKE "' --install '" QF_BUILD_DIR "' --prefix '" +
                                        (root_ / "prefix").string() + "' 2>&1");
        installed_ = r.status == 0;
        if (!installed_) std::fprintf(stderr, "%s", r.out.c_str());
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed"; }
    static fs::path prefix() { return root_ / "prefix"; }
    // A command run in a directory that holds none of the show's files.
    static ShellResult elsewhere(const std::string& cmd) {
        return run_shell("cd '" + (root_ / "elsewhere").string() + "' && " + cmd);
    }
    static fs::path root_;
    static bool installed_;
};

fs::path Install::root_;
bool Install::installed_ = false;

TEST_F(Install, EveryFileWhereItIsLookedFor) {
    const char* files[] = {
        "bin/quillfern",
        "bin/qfasset",
        "bin/tunegen",
        "share/man/man6/quillfern.6.gz",
        "share/man/man1/qfasset.1.gz",
        "share/man/man1/tunegen.1.gz",
        "share/applications/quillfern.desktop",
        "share/doc/quillfern/README.md",
        "share/doc/quillfern/docs/tune.md",
        "share/doc/quillfern/docs/scroller.png", // the README's pictures beside it
    };
    for (const char* f : files) EXPECT_TRUE(fs::is_regular_file(prefix() / f)) << f;
    for (const char* page : {"man6/quillfern.6.gz", "man1/qfasset.1.gz", "man1/tunegen.1.gz"}) {
        EXPECT_EQ(slurp(prefix() / "share/man" / page),
                  slurp(fs::path(QF_BUILD_DIR) / "man" / fs::path(page).filename()))
            << page;
    }
    for (const char* f : {"bin/quillfern", "bin/qfasset", "bin/tunegen"}) {
        EXPECT_EQ(access((prefix() / f).c_str(), X_OK), 0) << f;
    }
    for (const char* name :
         {"quillf.000", "quillf.001", "quillf.002", "quillf.003", "quillf.004"}) {
        EXPECT_EQ(slurp(prefix() / "share/quillfern/data" / name),
                  slurp(fs::path(QF_DATA_DIR) / name))
            << name;
    }
    const std::string desktop = slurp(prefix() / "share/applications/quillfern.desktop");
    for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nExec=quillfern\n",
                             "\nIcon=quillfern\n", "\nTerminal=false\n"}) {
        EXPECT_NE(desktop.find(line), std::string::npos) << line;
    }
    for (int size : {48, 96, 192}) {
        const std::string edge = std::to_string(size);
        const fs::path icon =
            prefix() / ("share/icons/hicolor/" + edge + "x" + edge + "/apps/quillfern.png");
        EXPECT_EQ(png_size(icon), std::make_pair(size, size)) << icon;
    }
}

// From a directory without data files, the installed program finds its own under
// ../share/quillfern/data (no line about missing files), and so does qfasset init.
TEST_F(Install, TheShowRunsFromAnywhereWithTheInstalledFiles) {
    const fs::path err = root_ / "stderr";
    const ShellResult show = elsewhere("'" + (prefix() / "bin/quillfern").string() +
                                       "' --headless --keys \"0.1:4 0.2:y 20:esc 60:esc\" "
                                       "--linger 0 2>'" +
                                       err.string() + "'");
    EXPECT_EQ(show.status, 0);
    EXPECT_EQ(slurp(err), "");
    const char* end = "one horse open sleigh!\n"; // the show with its tune, pictures and fonts
    ASSERT_GE(show.out.size(), std::strlen(end)) << show.out;
    EXPECT_EQ(show.out.substr(show.out.size() - std::strlen(end)), end);
    const ShellResult bye = elsewhere("'" + (prefix() / "bin/quillfern").string() +
                                      "' --headless --keys 0.1:esc --linger 0");
    EXPECT_EQ(bye.status, 0);
    EXPECT_NE(bye.out.find("Zuz and Zov say bye-bye."), std::string::npos) << bye.out;

    const ShellResult init = elsewhere("'" + (prefix() / "bin/qfasset").string() + "' init mine");
    EXPECT_EQ(init.status, 0);
    EXPECT_NE(init.out.find("copied from " + (prefix() / "share/quillfern/data").string()),
              std::string::npos)
        << init.out;
    EXPECT_EQ(slurp(root_ / "elsewhere/mine/quillf.001"),
              slurp(fs::path(QF_DATA_DIR) / "quillf.001"));
    const ShellResult version = elsewhere("'" + (prefix() / "bin/tunegen").string() + "' -V");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("tunegen ", 0), 0u) << version.out;
}

} // namespace
