// Large inputs cost no more host memory than small ones: the show with a sparse data
// file of gigabytes, and qfasset with a PNG that declares 40000x40000 in a few hundred
// bytes. The peak resident memory of each run is compared with a run on small inputs
// (under the sanitizers too, whose shadow memory makes every run larger), and outside
// them with the 64 MB that a run must stay under.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace fs = std::filesystem;

namespace {

constexpr long MB = 1024; // ru_maxrss counts KB

struct Measured {
    int status = -1;
    long peak_kb = 0;
};

// Runs argv with standard output and error to /dev/null; its status and peak memory.
Measured run_measured(std::vector<std::string> argv) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> a;
        for (std::string& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    return Measured{WIFEXITED(st) ? WEXITSTATUS(st) : -1, ru.ru_maxrss};
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

struct TempDir {
    fs::path dir;
    explicit TempDir(const std::string& name)
        : dir(fs::temp_directory_path() / ("qf_large_" + std::to_string(getpid()) + "_" + name)) {
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~TempDir() { fs::remove_all(dir); }
};

Measured run_show(const fs::path& data) {
    return run_measured({QF_BINARY, "--headless", "--data", data.string(), "--rtc",
                         "1994-12-24 18:00:00", "--keys", "0.1:4 0.2:y 20:esc 60:esc"});
}

TEST(LargeFiles, SparseDataFilesCostNoMoreThanSmallOnes) {
    TempDir d("data");
    for (const auto& e : fs::directory_iterator(QF_DATA_DIR))
        fs::copy_file(e.path(), d.dir / e.path().filename());
    const Measured small = run_show(d.dir);
    ASSERT_EQ(small.status, 0);
    // the dialogue font, which the second scene reads, as a sparse file of 2 GB and one
    // of 8 GB, past what a DOS file pointer reaches
    for (uint64_t size : {2ull << 30, 8ull << 30}) {
        fs::resize_file(d.dir / "quillf.003", size);
        const Measured big = run_show(d.dir);
        EXPECT_EQ(big.status, 0) << size;
        EXPECT_LT(big.peak_kb, small.peak_kb + 8 * MB)
            << size << " bytes: " << big.peak_kb << " KB against " << small.peak_kb << " KB";
        if (!SANITIZED) {
            EXPECT_LT(big.peak_kb, 64 * MB) << size;
        }
    }
}

// An indexed PNG that declares w x h: its header, a palette and one row of data.
void write_declared_png(const fs::path& path, uint32_t w, uint32_t h) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto be32 = [&](std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 24; i >= 0; i -= 8) b.push_back(static_cast<uint8_t>(v >> i));
    };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> c(type, type + 4);
        c.insert(c.end(), data.begin(), data.end());
        be32(out, static_cast<uint32_t>(data.size()));
        out.insert(out.end(), c.begin(), c.end());
        be32(out, static_cast<uint32_t>(crc32(0, c.data(), static_cast<uInt>(c.size()))));
    };
    std::vector<uint8_t> ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("PLTE", std::vector<uint8_t>(12, 0x40));
    std::vector<uint8_t> row(4097, 0), z(compressBound(row.size()));
    uLongf zn = z.size();
    compress(z.data(), &zn, row.data(), row.size());
    z.resize(zn);
    chunk("IDAT", z);
    chunk("IEND", {});
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(out.data(), 1, out.size(), f);
    fclose(f);
}

TEST(LargeFiles, PngDeclaringHugeSizesIsRefusedBeforeDecoding) {
    TempDir d("png");
    write_declared_png(d.dir / "small.png", 320, 200); // too little data: refused after decoding
    const Measured small =
        run_measured({QFASSET_BINARY, "picture", "encode", (d.dir / "small.png").string(), "out"});
    EXPECT_EQ(small.status, 1);
    for (uint32_t edge : {40000u, 1000000u}) {
        write_declared_png(d.dir / "huge.png", edge, edge);
        // as an indexed picture, as a font sheet, and as an edited picture mapped onto the
        // palette of the default one
        const std::vector<std::string> extras[] = {
            {"picture"},
            {"font", "--edge", "32"},
            {"picture", "--like", std::string(QF_DATA_DIR) + "/quillf.001"}};
        for (const std::vector<std::string>& extra : extras) {
            const std::string kind = extra.size() > 1 ? extra[0] + " " + extra[1] : extra[0];
            std::vector<std::string> args = {QFASSET_BINARY, extra[0], "encode",
                                             (d.dir / "huge.png").string(),
                                             (d.dir / "out").string()};
            args.insert(args.end(), extra.begin() + 1, extra.end());
            const Measured m = run_measured(args);
            EXPECT_EQ(m.status, 1) << kind << " " << edge;
            EXPECT_LT(m.peak_kb, small.peak_kb + 8 * MB) << kind << " " << edge;
            if (!SANITIZED) {
                EXPECT_LT(m.peak_kb, 64 * MB) << kind << " " << edge;
            }
        }
    }
    EXPECT_FALSE(fs::exists(d.dir / "out"));
}

} // namespace
