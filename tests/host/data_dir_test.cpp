// The data directory that the front ends give DOS: names without case, nothing outside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/data_dir.h"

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
    fs::remove_all(root);
}
