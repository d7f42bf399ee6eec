// The data directory that the front ends give DOS: names without case, nothing outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/options/data_dir.h"

TEST(DataDir, StaysInside) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / "qf_data_dir_test";
    fs::remove_all(root);
    fs::create_directories(root / "data");
    std::ofstream(root / "data" / "QUILLF.000") << "module";
    std::ofstream(root / "secret.txt") << "outside";
    fs::create_symlink(root / "secret.txt", root / "data" / "link.txt");
    auto read = data_dir_reader((root / "data").string());
    std::vector<uint8_t> out;
    EXPECT_TRUE(read("quillf.000", out)); // DOS names know no case
    EXPECT_EQ(std::string(out.begin(), out.end()), "module");
    EXPECT_FALSE(read("link.txt", out));
    EXPECT_FALSE(read("../secret.txt", out));
    EXPECT_FALSE(read("nothere", out));
    // the same files opened for reading on demand
    auto open = data_dir_opener((root / "data").string());
    HostFile f;
    ASSERT_TRUE(open("quillf.000", f));
    uint8_t buf[16] = {};
    EXPECT_EQ(f.size, 6u);
    EXPECT_EQ(f.read(2, buf, sizeof buf), 4u); // to the end of the file
    EXPECT_EQ(std::string(buf, buf + 4), "dule");
    EXPECT_FALSE(open("link.txt", f));
    EXPECT_FALSE(open("../secret.txt", f));
    EXPECT_FALSE(open("nothere", f));
    fs::remove_all(root);
}
