// Output files written under a temporary name and put in place when complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host/files/output_file.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path dir = fs::temp_directory_path() / ("qf_output_file_" + std::to_string(getpid()));
    Folder() {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Folder() { fs::remove_all(dir); }
    std::string read(const std::string& name) const {
        std::ifstream in(dir / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    int entries() const {
        int n = 0;
        for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) n++;
        return n;
    }
};

TEST(OutputFile, NothingUnderTheNameUntilCommitted) {
    Folder f;
    const std::string path = (f.dir / "out.txt").string();
    std::ofstream(path) << "earlier";
    OutputFile out;
    ASSERT_TRUE(output_open(out, path));
    ASSERT_TRUE(output_write(out, "new", 3));
    EXPECT_EQ(f.read("out.txt"), "earlier") << "the earlier file stays while writing";
    EXPECT_NE(out.temp.find(".quillfern-"), std::string::npos);
    EXPECT_EQ(out.temp.substr(out.temp.size() - 8), ".out.txt") << "keeps the extension";
    ASSERT_TRUE(output_commit(out));
    EXPECT_EQ(f.read("out.txt"), "new");
    EXPECT_EQ(f.entries(), 1);

    ASSERT_TRUE(output_open(out, path));
    output_write(out, "lost", 4);
    output_discard(out);
    EXPECT_EQ(f.read("out.txt"), "new") << "a discarded file changes nothing";
    EXPECT_EQ(f.entries(), 1);
}

TEST(OutputFile, FileModeFollowsTheUmaskAsFopenWould) {
    Folder f;
    const mode_t old = umask(022);
    std::string err;
    ASSERT_TRUE(output_write_whole((f.dir / "r.json").string(), "{}", err)) << err;
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat((f.dir / "r.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "not the 0600 of a temporary file";
}

TEST(OutputFile, LinkStaysALinkAndItsTargetIsReplaced) {
    Folder f;
    fs::create_directories(f.dir / "real");
    std::ofstream(f.dir / "real" / "t.txt") << "old";
    fs::create_symlink(f.dir / "real" / "t.txt", f.dir / "link.txt");
    std::string err;
    ASSERT_TRUE(output_write_whole((f.dir / "link.txt").string(), "new", err)) << err;
    EXPECT_TRUE(fs::is_symlink(f.dir / "link.txt"));
    EXPECT_EQ(f.read("real/t.txt"), "new");
}

TEST(OutputFile, DevicesAreWrittenInPlaceAndTheirFailuresSeen) {
    OutputFile out;
    ASSERT_TRUE(output_open(out, "/dev/null"));
    EXPECT_TRUE(out.temp.empty());
    EXPECT_TRUE(output_write(out, "x", 1));
    EXPECT_TRUE(output_commit(out));
    EXPECT_TRUE(fs::exists("/dev/null") && !fs::is_regular_file("/dev/null"));

    std::string err;
    EXPECT_FALSE(output_write_whole("/dev/full", "x", err));
    EXPECT_EQ(err, "cannot write /dev/full: No space left on device");
}

} // namespace
