// Videos through ffmpeg: a few seconds recorded headless and read back with ffprobe,
// skipped where ffmpeg is not installed; and what the writer gives a stand-in for ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "host/files/video_writer.h"
#include "support/shell.h"

namespace {

struct Result {
    int status;
    std::string out;
};

// Runs a shell command and gives its exit status and standard output.
Result shell(const std::string& cmd) {
    ShellResult s = run_shell(cmd);
    return Result{s.status, s.out};
}

bool have(const char* program) {
    return shell(std::string("command -v ") + program + " >/dev/null 2>&1").status == 0;
}

std::filesystem::path temp(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("qf_video_" + std::to_string(getpid()) + "_" + name);
}

std::string quillfern(const std::string& args) {
    return std::string(QF_BINARY) + " --headless --data " + QF_DATA_DIR +
           " --rtc \"1994-12-24 18:00:00\" " + args;
}

nlohmann::json probe(const std::filesystem::path& file) {
    Result r = shell("ffprobe -v error -count_frames -show_entries "
                     "stream=codec_type,width,height,r_frame_rate,duration,nb_read_frames,"
                     "sample_rate,channels:format=duration -of json " +
                     file.string());
    if (r.status != 0) return {};
    return nlohmann::json::parse(r.out, nullptr, false);
}

// The frames of a video of `seconds`: the slots that start before its end.
uint64_t slots(double seconds) {
    return video_slots_before(0, static_cast<Time>(seconds * 1e6) * PS_PER_US);
}

TEST(VideoSlots, OnePerPeriodOfTheExactRate) {
    const Time s = PS_PER_SECOND;
    EXPECT_EQ(video_slots_before(0, 0), 0u);
    EXPECT_EQ(video_slots_before(0, 1), 1u); // slot 0 starts at 0
    EXPECT_EQ(video_slots_before(5 * s, 5 * s), 0u);
    EXPECT_EQ(video_slots_before(0, 1796 * s), 125875u); // whole periods of the rate
    EXPECT_EQ(video_slots_before(0, 1796 * s + 1), 125876u);
    EXPECT_EQ(video_slots_before(7 * s, 7 * s + 1796 * s), 125875u);
    // a mode 13h frame of 800 x 449 dots at 25.175 MHz lasts exactly one slot: an hour's
    // frames do not drift against the slots
    Time frame = 800ull * 449 * PS_PER_SECOND / 25175000; // 14.268 ms (rounded down)
    EXPECT_EQ(video_slots_before(0, 3600 * s), (3600ull * 125875 + 1795) / 1796);
    EXPECT_EQ(video_slots_before(0, frame * 252310), 252310u);
}

TEST(VideoScale, NearestNeighbourFillsTheOutput) {
    VgaFrame f{720, 400, 0, std::vector<uint32_t>(720 * 400)};
    for (int y = 0; y < 400; y++) {
        for (int x = 0; x < 720; x++) f.pixels[y * 720 + x] = (x << 12) | y;
    }
    std::vector<uint8_t> out;
    scale_frame_rgb24(f, 640, 480, out);
    ASSERT_EQ(out.size(), 640u * 480 * 3);
    auto at = [&](int x, int y) {
        const uint8_t* p = &out[(static_cast<size_t>(y) * 640 + x) * 3];
        return (static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2];
    };
    EXPECT_EQ(at(0, 0), f.pixels[0]);
    EXPECT_EQ(at(639, 479), f.pixels[399 * 720 + 718]);
    EXPECT_EQ(at(320, 240), f.pixels[200 * 720 + 360]);
    EXPECT_EQ(at(1, 1), f.pixels[0 * 720 + 1]); // 720/640: x 1 takes column 1; y 1 row 0
    EXPECT_EQ(at(1, 2), f.pixels[1 * 720 + 1]);

    VgaFrame g{640, 400, 0, std::vector<uint32_t>(640 * 400)};
    for (size_t i = 0; i < g.pixels.size(); i++)
        g.pixels[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFF;
    scale_frame_rgb24(g, 1280, 960, out);
    ASSERT_EQ(out.size(), 1280u * 960 * 3);
    // twice as wide: each source pixel in two columns; 400 rows into 960: rows 0-2 from 0
    const uint8_t* p = &out[(static_cast<size_t>(959) * 1280 + 1279) * 3];
    EXPECT_EQ((static_cast<uint32_t>(p[0]) << 16) | (p[1] << 8) | p[2], g.pixels[399 * 640 + 639]);
    EXPECT_EQ(0, std::memcmp(&out[0], &out[1280 * 3 * 2], 1280 * 3));
}

// A frame of w x h pixels, each its own colour (seed picks the sequence).
VgaFrame pattern(int w, int h, uint32_t seed) {
    VgaFrame f{w, h, 0, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
    for (size_t i = 0; i < f.pixels.size(); i++)
        f.pixels[i] = static_cast<uint32_t>((i + seed) * 2654435761u) & 0xFFFFFF;
    return f;
}

// A time `slots` slot periods into a video that started at 0.
Time at_slot(double slots) {
    return static_cast<Time>(slots * VIDEO_RATE_DEN / VIDEO_RATE_NUM * PS_PER_SECOND);
}

// A stand-in for ffmpeg, first on PATH while it lives: it keeps the picture it is given
// in picture() (or throws it away), reads the sound and makes the file it was told to
// write, as ffmpeg would.
class StandInFfmpeg {
  public:
    StandInFfmpeg(const std::string& name, bool keep) : dir_(temp(name)) {
        std::filesystem::create_directories(dir_);
        std::string sink = keep ? picture().string() : "/dev/null";
        std::string sound_sink = keep ? sound().string() : "/dev/null";
        std::ofstream(dir_ / "ffmpeg")
            << "#!/bin/sh\nfor a; do out=$a; done\n"
            << "cat <&3 >" << sound_sink << " &\ncat >" << sink << "\nwait\n: >\"${out#file:}\"\n";
        std::filesystem::permissions(dir_ / "ffmpeg", std::filesystem::perms::owner_all);
        const char* p = std::getenv("PATH");
        path_ = p ? p : "";
        setenv("PATH", (dir_.string() + ":" + path_).c_str(), 1);
    }
    ~StandInFfmpeg() {
        setenv("PATH", path_.c_str(), 1);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path picture() const { return dir_ / "picture"; }
    std::filesystem::path sound() const { return dir_ / "sound"; }
    std::string video() const { return (dir_ / "video.mkv").string(); }

  private:
    std::filesystem::path dir_;
    std::string path_;
};

// The picture ffmpeg is given, written a band of rows at a time, is each slot's frame
// scaled whole: black before the first frame, a frame replaced within its slot never,
// the frame shown repeated over the slots it spans, text mode's 720 columns and 640 in
// turn. At twice the size a band ends between two rows of the same source row.
TEST(VideoWriter, GivesEachSlotTheFrameShownScaledWhole) {
    StandInFfmpeg ff("slots", true);
    const int w = 2 * VIDEO_OUT_W, h = 2 * VIDEO_OUT_H;
    VgaFrame text = pattern(720, 400, 1), scene = pattern(640, 400, 2),
             dropped = pattern(640, 400, 3), next = pattern(640, 400, 4);
    VideoWriter v;
    std::string err;
    ASSERT_TRUE(v.open(ff.video(), 2, 48000, 0, err)) << err;
    v.frame(text, at_slot(1.5));                    // slots 0 and 1 black
    v.frame(dropped, at_slot(2.2));                 // slot 2 the text
    v.frame(scene, at_slot(2.6));                   // the same slot: replaces the one before
    v.frame(next, at_slot(4.3));                    // slots 3 and 4 the scene
    ASSERT_TRUE(v.close(at_slot(5.5), err)) << err; // slot 5 the last frame
    EXPECT_EQ(v.frames_written(), 6u);

    std::vector<uint8_t> black(static_cast<size_t>(w) * h * 3, 0), a, b, c;
    scale_frame_rgb24(text, w, h, a);
    scale_frame_rgb24(scene, w, h, b);
    scale_frame_rgb24(next, w, h, c);
    std::ifstream in(ff.picture(), std::ios::binary);
    std::vector<uint8_t> got((std::istreambuf_iterator<char>(in)), {});
    const std::vector<uint8_t>* want[] = {&black, &black, &a, &b, &b, &c};
    ASSERT_EQ(got.size(), std::size(want) * black.size());
    for (size_t slot = 0; slot < std::size(want); slot++) {
        auto from = got.begin() + static_cast<long>(slot * black.size());
        EXPECT_TRUE(std::equal(want[slot]->begin(), want[slot]->end(), from)) << "slot " << slot;
    }
}

// The sound ffmpeg is given ends at zero: its last 10 ms (480 samples) faded out, the rest
// as it came, none lost.
TEST(VideoWriter, SoundEndsAtZero) {
    StandInFfmpeg ff("sound", true);
    VideoWriter v;
    std::string err;
    ASSERT_TRUE(v.open(ff.video(), 1, 48000, 0, err)) << err;
    VgaFrame f = pattern(640, 400, 6);
    for (int n = 0; n < 10; n++) {
        v.frame(f, at_slot(n + 0.5));
        v.audio(std::vector<int16_t>(700, 12000));
    }
    ASSERT_TRUE(v.close(at_slot(10.5), err)) << err;
    std::ifstream in(ff.sound(), std::ios::binary);
    std::vector<char> got((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(got.size(), 7000u * 2);
    auto sample = [&](size_t i) {
        return static_cast<int16_t>(static_cast<uint8_t>(got[2 * i]) |
                                    static_cast<uint8_t>(got[2 * i + 1]) << 8);
    };
    EXPECT_EQ(sample(7000 - 481), 12000);
    EXPECT_LT(sample(7000 - 240), 6100);
    EXPECT_GT(sample(7000 - 240), 5900);
    EXPECT_EQ(sample(6999), 0);
}

// Frames that come faster than ffmpeg takes them wait as the VGA's frames, a few at a
// time: the writer waits for ffmpeg once its allowance (16 frames and the one being
// written) is queued, whatever the size of the video.
TEST(VideoWriter, QueuesAFewFramesWhenTheyComeFasterThanFfmpegTakesThem) {
    StandInFfmpeg ff("queue", false);
    VgaFrame f = pattern(640, 400, 5);
    VideoWriter v;
    std::string err;
    ASSERT_TRUE(v.open(ff.video(), 2, 48000, 0, err)) << err;
    size_t most = 0;
    for (int n = 0; n < 40; n++) {
        v.frame(f, at_slot(n + 0.5));
        most = std::max(most, v.frames_queued());
    }
    ASSERT_TRUE(v.close(at_slot(40.5), err)) << err;
    EXPECT_EQ(v.frames_written(), 41u);
    EXPECT_LE(most, 17u);
}

TEST(Video, RecordsTheShowWithItsSound) {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    auto file = temp("show.mp4");
    // the menu and the question in text mode (720x400), then the first scene (640x400)
    // with the PC speaker playing the tune
    Result r = shell(quillfern("--keys \"0.1:1 0.2:y\" --max-seconds 3 --video " + file.string() +
                               " >/dev/null 2>&1"));
    ASSERT_EQ(r.status, 0);
    nlohmann::json j = probe(file);
    ASSERT_TRUE(j.contains("streams")) << "ffprobe could not read " << file;
    ASSERT_EQ(j["streams"].size(), 2u);
    nlohmann::json v, a;
    for (auto& s : j["streams"]) (s["codec_type"] == "video" ? v : a) = s;
    ASSERT_EQ(v["codec_type"], "video");
    ASSERT_EQ(a["codec_type"], "audio");
    EXPECT_EQ(v["width"], 640);
    EXPECT_EQ(v["height"], 480);
    EXPECT_EQ(v["r_frame_rate"], "125875/1796");
    EXPECT_EQ(std::stoull(v["nb_read_frames"].get<std::string>()), slots(3.0));
    EXPECT_EQ(a["sample_rate"], "48000");
    EXPECT_EQ(a["channels"], 1);
    EXPECT_NEAR(std::stod(v["duration"].get<std::string>()), 3.0, 0.03);
    EXPECT_NEAR(std::stod(a["duration"].get<std::string>()), 3.0, 0.03);
    // the scene has begun by the end: the tune plays, so the sound is not silent
    Result vol = shell("ffmpeg -v info -nostats -i " + file.string() +
                       " -map 0:a -af volumedetect -f null - 2>&1 | grep max_volume");
    EXPECT_NE(vol.out.find("max_volume"), std::string::npos);
    EXPECT_EQ(vol.out.find("-91.0 dB"), std::string::npos) << vol.out;
    std::filesystem::remove(file);
}

// Matroska keeps times in milliseconds: the rate read back is near the exact one.
double rate_of(const std::string& rational) {
    size_t slash = rational.find('/');
    return std::stod(rational.substr(0, slash)) / std::stod(rational.substr(slash + 1));
}

TEST(Video, MatroskaAtTwiceTheSize) {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    auto file = temp("show.mkv");
    Result r = shell(quillfern("--keys \"0.1:4 0.2:n\" --max-seconds 1.5 --video-scale 2 --video " +
                               file.string() + " >/dev/null 2>&1"));
    ASSERT_EQ(r.status, 0);
    nlohmann::json j = probe(file);
    ASSERT_TRUE(j.contains("streams"));
    ASSERT_EQ(j["streams"].size(), 2u);
    // the container ends with the last AAC frame of 1024 samples and its priming
    EXPECT_NEAR(std::stod(j["format"]["duration"].get<std::string>()), 1.5, 0.05);
    for (auto& s : j["streams"]) {
        if (s["codec_type"] != "video") continue;
        EXPECT_EQ(s["width"], 1280);
        EXPECT_EQ(s["height"], 960);
        EXPECT_NEAR(rate_of(s["r_frame_rate"]), 125875.0 / 1796, 0.001);
        EXPECT_EQ(std::stoull(s["nb_read_frames"].get<std::string>()), slots(1.5));
    }
    std::filesystem::remove(file);
}

// --video-fps 60 for sites that play at most 60 frames a second: 60 frames a second, each
// the frame shown at its time; with --start-at the video begins at the moment.
TEST(Video, SixtyFramesASecondFromAMoment) {
    if (!have("ffmpeg") || !have("ffprobe")) GTEST_SKIP() << "ffmpeg is not installed";
    auto file = temp("sixty.mp4");
    Result r = shell(quillfern("--keys \"0.1:4 0.2:n\" --start-at 10 --max-seconds 11.5 "
                               "--video-fps 60 --video " +
                               file.string() + " >/dev/null 2>&1"));
    ASSERT_EQ(r.status, 0);
    nlohmann::json j = probe(file);
    ASSERT_TRUE(j.contains("streams"));
    for (auto& s : j["streams"]) {
        if (s["codec_type"] != "video") continue;
        EXPECT_NEAR(rate_of(s["r_frame_rate"]), 60, 0.001);
        // 1.5 s, the last slot starting where the run stopped, at or just after 11.5 s
        EXPECT_NEAR(std::stod(s["nb_read_frames"].get<std::string>()), 90.5, 0.5);
    }
    EXPECT_EQ(video_slots_before(0, PS_PER_SECOND, {60, 1}), 60u);
    EXPECT_EQ(video_slots_before(0, PS_PER_SECOND + 1, {60, 1}), 61u);
    std::filesystem::remove(file);
}

TEST(Video, WithoutFfmpegSaysSoAndEnds) {
    auto file = temp("none.mp4");
    // a PATH without ffmpeg on it
    Result r = shell("PATH=/nonexistent " +
                     quillfern("--keys \"0.1:esc\" --video " + file.string() + " 2>&1 >/dev/null"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("ffmpeg is not installed"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(file));
}

} // namespace
