#include "host/files/video_writer.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/files/output_file.h"

extern char** environ;

namespace {

constexpr int AUDIO_FD = 3;         // ffmpeg's descriptor for the sound
constexpr int PIPE_BYTES = 1 << 20; // asked for; Linux allows up to pipe-max-size
// Queued data before the writer waits for ffmpeg. The sound is small beside the picture
// (1.4 KB a frame) and may queue for long: ffmpeg opens and probes its inputs one after
// the other. The picture's allowance, 16 frames (228 ms), is well over the sound's lag
// behind it. When ffmpeg takes nothing for a second (it waits for data of the stream
// that is not queued yet), the allowance doubles rather than deadlock, up to 64 frames
// (74 MB of 720x400 frames).
constexpr size_t AUDIO_BACKLOG = 16u << 20;
constexpr size_t VIDEO_BACKLOG_FRAMES = 16, VIDEO_BACKLOG_MAX_FRAMES = 64;
constexpr int STALL_MS = 1000;
// The rows scaled at a time for the picture's pipe: a quarter of its buffer.
constexpr size_t BAND_BYTES = PIPE_BYTES / 4;
// Frames of the output size that ffmpeg's reader of the picture holds before they are
// converted (0.9 MB each at scale 1, 14.7 MB at scale 4). More than one only repeats the
// writer's own queue, of the VGA's smaller frames; at 64 they took 940 MB at scale 4.
constexpr int FFMPEG_PICTURE_QUEUE = 1;
// x264's threads, the same on every machine. x264 keeps 13 frames for its look-ahead and
// 5 for its references whatever their number (309 MB at scale 4, 14 and 25 MB a frame),
// and each thread adds about one of each (39 MB at scale 4, 2.4 MB at scale 1). Its
// default, 1.5 a core, took 1.5 GB at scale 4 on 15 cores, and the frames it encoded
// differed from one machine to the next. Four keep up with the show at every scale; two
// take 100 MB less at scale 4 but make the run 15 % slower.
constexpr int X264_THREADS = 4;
// From scale 3 (1920x1440) those frames alone passed 300 MB. There the threads share
// each frame in slices instead of a frame each, the look-ahead holds 5 frames and there
// are no B-frames: x264 then holds about 7 frames rather than 25. On 10 s of the show the
// file is 16 % larger and its SSIM 0.0003 to 0.0005 lower (0.998 at scale 4).
constexpr int X264_LEAN_FROM_SCALE = 3;
constexpr const char* X264_LEAN_PARAMS = "sliced-threads=1:rc-lookahead=5:bframes=0";
// From scale 4 ffmpeg's raw frames of the picture (14.7 MB each, one a frame) stay in the
// heap of malloc when freed, as glibc raises its mmap threshold to their size: 100 MB
// more. A fixed threshold gives each back to the system when it is freed, which costs
// some time in page faults, so it is set only where it is needed.
constexpr int MMAP_FIXED_FROM_SCALE = 4;
constexpr const char* MMAP_TUNABLE = "glibc.malloc.mmap_threshold=1048576";

// ffmpeg's environment: ours, with the fixed mmap threshold added to GLIBC_TUNABLES when
// asked for.
std::vector<std::string> ffmpeg_environment(bool fixed_mmap) {
    std::vector<std::string> env;
    bool tunables = false;
    for (char** e = environ; *e; e++) {
        std::string v = *e;
        if (fixed_mmap && v.rfind("GLIBC_TUNABLES=", 0) == 0) {
            v += (v.size() > 15 ? ":" : "") + std::string(MMAP_TUNABLE);
            tunables = true;
        }
        env.push_back(v);
    }
    if (fixed_mmap && !tunables) env.push_back(std::string("GLIBC_TUNABLES=") + MMAP_TUNABLE);
    return env;
}

bool ends_with(const std::string& s, const char* tail) {
    size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != tail[i]) return false;
    }
    return true;
}

// A descriptor moved to 10 or above (close-on-exec), so that the child's dup2 onto 0 and
// 3 cannot overwrite one pipe end with another.
int high_fd(int fd) {
    int h = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return h;
}

} // namespace

std::string find_ffmpeg() {
    const char* path = std::getenv("PATH");
    if (!path) return "";
    std::string p = path;
    size_t at = 0;
    while (at <= p.size()) {
        size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        // an empty entry is the current folder
        const std::string dir = end > at ? p.substr(at, end - at) : std::string(".");
        std::string exe = dir + "/ffmpeg";
        struct stat st {};
        if (stat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(exe.c_str(), X_OK) == 0) {
            return exe;
        }
        at = end + 1;
    }
    return "";
}

namespace {

// The source column of each of w output columns from a frame sw wide.
void column_map(int sw, int w, std::vector<int>& xmap) {
    xmap.resize(static_cast<size_t>(w));
    for (int x = 0; x < w; x++) xmap[x] = static_cast<int>(static_cast<int64_t>(x) * sw / w);
}

// Output rows y0 to y1 of a frame of sw x sh pixels (none: black) scaled to w x h, into
// out, which holds them one after the other.
void scale_rows(const uint32_t* pixels, int sw, int sh, const std::vector<int>& xmap, int w, int h,
                int y0, int y1, uint8_t* out) {
    const size_t row_bytes = static_cast<size_t>(w) * 3;
    if (!pixels) {
        std::memset(out, 0, row_bytes * static_cast<size_t>(y1 - y0));
        return;
    }
    int prev_sy = -1;
    for (int y = y0; y < y1; y++) {
        int sy = static_cast<int>(static_cast<int64_t>(y) * sh / h);
        uint8_t* row = out + static_cast<size_t>(y - y0) * row_bytes;
        if (sy == prev_sy) {
            std::memcpy(row, row - row_bytes, row_bytes);
            continue;
        }
        prev_sy = sy;
        const uint32_t* src = pixels + static_cast<size_t>(sy) * sw;
        for (int x = 0; x < w; x++) {
            uint32_t p = src[xmap[x]];
            row[x * 3] = static_cast<uint8_t>(p >> 16);
            row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(p);
        }
    }
}

bool frame_is_whole(const VgaFrame& f) {
    return f.width > 0 && f.height > 0 &&
           f.pixels.size() >= static_cast<size_t>(f.width) * f.height;
}

} // namespace

void scale_frame_rgb24(const VgaFrame& f, int w, int h, std::vector<uint8_t>& out) {
    out.resize(static_cast<size_t>(w) * h * 3);
    std::vector<int> xmap;
    if (frame_is_whole(f)) column_map(f.width, w, xmap);
    scale_rows(frame_is_whole(f) ? f.pixels.data() : nullptr, f.width, f.height, xmap, w, h, 0, h,
               out.data());
}

uint64_t video_slots_before(Time start, Time t, VideoRate rate) {
    if (t <= start) return 0;
    using u128 = unsigned __int128;
    // slot n starts at n x DEN / NUM seconds: those with n x DEN x PS < (t - start) x NUM
    u128 period = static_cast<u128>(rate.den) * PS_PER_SECOND;
    u128 scaled = static_cast<u128>(t - start) * rate.num;
    return static_cast<uint64_t>((scaled + period - 1) / period);
}

VideoWriter::~VideoWriter() {
    if (video_fd_ >= 0) ::close(video_fd_);
    if (audio_fd_ >= 0) ::close(audio_fd_);
    if (messages_fd_ >= 0) ::close(messages_fd_);
    if (pid_ > 0) {
        int st;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        output_watch_child(0);
        output_unreserve(temp_, path_);
    }
    release_fifo();
}

void VideoWriter::release_fifo() {
    if (fifo_hold_) std::fclose(fifo_hold_);
    fifo_hold_ = nullptr;
}

bool VideoWriter::open(const std::string& path, int scale, int audio_rate, Time start,
                       std::string& error, VideoRate fps) {
    rate_ = fps;
    std::string ffmpeg = find_ffmpeg();
    if (ffmpeg.empty()) {
        error = "cannot write the video " + path +
                ": ffmpeg is not installed (on Debian: apt-get install -y ffmpeg)";
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        OutputFile hold;
        if (!output_open(hold, path)) {
            error = hold.error;
            return false;
        }
        fifo_hold_ = hold.file;
    }
    std::string temp;
    if (!output_reserve(path, temp, error)) {
        release_fifo();
        return false;
    }
    scale = std::clamp(scale, 1, VIDEO_MAX_SCALE);
    w_ = VIDEO_OUT_W * scale;
    h_ = VIDEO_OUT_H * scale;
    int vp[2], ap[2], ep[2];
    if (pipe2(vp, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        output_unreserve(temp, path);
        release_fifo();
        return false;
    }
    if (pipe2(ap, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        ::close(vp[0]);
        ::close(vp[1]);
        output_unreserve(temp, path);
        release_fifo();
        return false;
    }
    if (pipe2(ep, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        for (int fd : {vp[0], vp[1], ap[0], ap[1]}) ::close(fd);
        output_unreserve(temp, path);
        release_fifo();
        return false;
    }
    ep[1] = high_fd(ep[1]);
    vp[0] = high_fd(vp[0]);
    ap[0] = high_fd(ap[0]);
    for (int fd : {vp[1], ap[1]}) {
        fcntl(fd, F_SETPIPE_SZ, PIPE_BYTES); // a larger buffer if allowed; fine without
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }

    std::string size = std::to_string(w_) + "x" + std::to_string(h_);
    std::string framerate = std::to_string(rate_.num) + "/" + std::to_string(rate_.den);
    std::vector<std::string> args = {
        ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
        // the picture on standard input
        "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-framerate", framerate, "-probesize",
        "32", "-thread_queue_size", std::to_string(FFMPEG_PICTURE_QUEUE), "-i", "pipe:0",
        // the sound on descriptor 3
        "-f", "s16le", "-ar", std::to_string(audio_rate), "-ac", "1", "-probesize", "32",
        "-thread_queue_size", "1024", "-i", "pipe:" + std::to_string(AUDIO_FD), "-map", "0:v",
        "-map", "1:a"};
    if (ends_with(path, ".mp4") || ends_with(path, ".mkv") || ends_with(path, ".mov") ||
        ends_with(path, ".m4v")) {
        for (const char* a : {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt",
                              "yuv420p", "-c:a", "aac", "-b:a", "160k"}) {
            args.push_back(a);
        }
        args.insert(args.end(), {"-threads:v", std::to_string(X264_THREADS)});
        if (scale >= X264_LEAN_FROM_SCALE)
            args.insert(args.end(), {"-x264-params", X264_LEAN_PARAMS});
    }
    args.push_back("file:" + temp);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = ffmpeg_environment(scale >= MMAP_FIXED_FROM_SCALE);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, vp[0], 0);
    posix_spawn_file_actions_adddup2(&fa, ap[0], AUDIO_FD);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0); // stdout is the show's
    posix_spawn_file_actions_adddup2(&fa, ep[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigaddset(&def, SIGINT);
    sigaddset(&def, SIGTTIN); // ignored here (host/session/signals.h), not in ffmpeg
    sigaddset(&def, SIGTTOU);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setpgroup(&attr, 0); // Ctrl+C on our terminal is ours to handle
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::signal(SIGPIPE, SIG_IGN); // a closed pipe is an error to report, not an end
    pid_t pid;
    int rc = posix_spawn(&pid, ffmpeg.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(vp[0]);
    ::close(ap[0]);
    ::close(ep[1]);
    if (rc != 0) {
        ::close(vp[1]);
        ::close(ap[1]);
        ::close(ep[0]);
        error = "cannot start " + ffmpeg + ": " + std::strerror(rc);
        output_unreserve(temp, path);
        release_fifo();
        return false;
    }
    pid_ = pid;
    output_watch_child(pid); // a second signal ends it with the process
    temp_ = temp;
    video_fd_ = vp[1];
    audio_fd_ = ap[1];
    messages_fd_ = ep[0];
    messages_.clear();
    path_ = path;
    start_ = start;
    slots_ = 0;
    shown_ = QueuedFrame{}; // black until the first frame
    vq_.clear();
    xmap_width_ = -1;
    band_.clear();
    band_head_ = 0;
    next_row_ = 0;
    sound_tail_start(tail_, audio_rate);
    aq_.clear();
    ahead_ = 0;
    video_backlog_ = VIDEO_BACKLOG_FRAMES;
    error_.clear();
    return true;
}

// Takes what ffmpeg has said so far, keeping the last few kilobytes.
void VideoWriter::read_messages() {
    char buf[4096];
    while (messages_fd_ >= 0) {
        ssize_t n = ::read(messages_fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        messages_.append(buf, static_cast<size_t>(n));
        if (messages_.size() > 8192) messages_.erase(0, messages_.size() - 8192);
    }
}

void VideoWriter::fail(const std::string& why) {
    if (error_.empty()) error_ = why;
    if (video_fd_ >= 0) ::close(video_fd_);
    if (audio_fd_ >= 0) ::close(audio_fd_);
    video_fd_ = audio_fd_ = -1;
    vq_.clear();
    band_.clear();
    band_head_ = 0;
    next_row_ = 0;
    aq_.clear();
    ahead_ = 0;
}

void VideoWriter::queue_audio(const std::vector<int16_t>& samples) {
    size_t at = aq_.size();
    aq_.resize(at + samples.size() * 2);
    for (size_t i = 0; i < samples.size(); i++) {
        auto v = static_cast<uint16_t>(samples[i]);
        aq_[at + 2 * i] = static_cast<uint8_t>(v);
        aq_[at + 2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
}

void VideoWriter::audio(const std::vector<int16_t>& samples) {
    if (video_fd_ < 0 || samples.empty()) return;
    tail_out_.clear();
    sound_tail_push(tail_, samples.data(), samples.size(), tail_out_);
    queue_audio(tail_out_);
    flush(false);
}

void VideoWriter::frame(const VgaFrame& f, Time t) {
    if (video_fd_ < 0) return;
    emit_slots_before(t);
    if (shown_.pixels.capacity() == 0 && !spare_.empty()) {
        shown_.pixels = std::move(spare_.back());
        spare_.pop_back();
    }
    if (frame_is_whole(f)) {
        shown_.width = f.width;
        shown_.height = f.height;
        shown_.pixels.assign(f.pixels.begin(),
                             f.pixels.begin() + static_cast<long>(f.width) * f.height);
    } else {
        shown_.width = shown_.height = 0; // black
        shown_.pixels.clear();
    }
}

// Queues the frame shown for the slots that start before t.
void VideoWriter::emit_slots_before(Time t) {
    uint64_t n = video_slots_before(start_, t, rate_);
    if (slots_ >= n || video_fd_ < 0) return;
    shown_.slots = n - slots_;
    slots_ = n;
    vq_.push_back(std::move(shown_));
    shown_ = QueuedFrame{};
    flush(false);
}

// Scales the next band of rows of the first queued frame into band_.
void VideoWriter::scale_next_band() {
    const QueuedFrame& q = vq_.front();
    const bool black = q.width == 0;
    if (!black && xmap_width_ != q.width) {
        column_map(q.width, w_, xmap_);
        xmap_width_ = q.width;
    }
    const size_t row_bytes = static_cast<size_t>(w_) * 3;
    int rows = std::min(h_ - next_row_, std::max(1, static_cast<int>(BAND_BYTES / row_bytes)));
    band_.resize(row_bytes * static_cast<size_t>(rows));
    scale_rows(black ? nullptr : q.pixels.data(), q.width, q.height, xmap_, w_, h_, next_row_,
               next_row_ + rows, band_.data());
    band_head_ = 0;
    next_row_ += rows;
}

// Writes what the picture's pipe takes now, scaling the frames as it goes; false when
// ffmpeg has gone.
bool VideoWriter::write_video() {
    while (!vq_.empty()) {
        if (band_head_ == band_.size()) {
            if (next_row_ == h_) { // the first frame has filled one more slot
                QueuedFrame& q = vq_.front();
                next_row_ = 0;
                if (--q.slots > 0) continue;
                if (q.pixels.capacity() > 0) spare_.push_back(std::move(q.pixels));
                vq_.pop_front();
                continue;
            }
            scale_next_band();
        }
        ssize_t n = ::write(video_fd_, band_.data() + band_head_, band_.size() - band_head_);
        if (n > 0) {
            band_head_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    return true;
}

// Writes what the pipe takes now; false when ffmpeg has gone.
bool VideoWriter::write_some(int fd, std::vector<uint8_t>& q, size_t& head) {
    while (head < q.size()) {
        ssize_t n = ::write(fd, q.data() + head, q.size() - head);
        if (n > 0) {
            head += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;
    }
    if (head == q.size()) {
        q.clear();
        head = 0;
    } else if (head > q.size() / 2) {
        q.erase(q.begin(), q.begin() + static_cast<long>(head));
        head = 0;
    }
    return true;
}

void VideoWriter::flush(bool all) {
    while (video_fd_ >= 0) {
        read_messages();
        if (!write_video() || !write_some(audio_fd_, aq_, ahead_)) {
            fail("ffmpeg ended before the video did");
            return;
        }
        size_t vp = vq_.size(), ap = aq_.size() - ahead_;
        if (all && ap == 0 && audio_fd_ >= 0) {
            // the end of the sound: ffmpeg may wait for it before it takes more picture
            ::close(audio_fd_);
            audio_fd_ = -1;
        }
        bool wait = all ? vp + ap > 0 : vp > video_backlog_ || ap > AUDIO_BACKLOG;
        if (!wait) return;
        // wait for ffmpeg to take either stream, whichever it reads next
        pollfd p[2];
        int n = 0;
        if (vp) p[n++] = {video_fd_, POLLOUT, 0};
        if (ap) p[n++] = {audio_fd_, POLLOUT, 0};
        int r = poll(p, static_cast<nfds_t>(n), all ? -1 : STALL_MS);
        if (r < 0 && errno != EINTR) {
            fail(std::string("poll: ") + std::strerror(errno));
            return;
        }
        if (r == 0) {
            if (video_backlog_ >= VIDEO_BACKLOG_MAX_FRAMES) continue;
            video_backlog_ *= 2;
            return;
        }
    }
}

bool VideoWriter::close(Time end, std::string& error) {
    if (pid_ <= 0) {
        error = "no video is being written";
        return false;
    }
    emit_slots_before(end);
    if (video_fd_ >= 0) {
        tail_out_.clear();
        sound_tail_finish(tail_, tail_out_);
        queue_audio(tail_out_);
    }
    flush(true);
    if (video_fd_ >= 0) ::close(video_fd_);
    if (audio_fd_ >= 0) ::close(audio_fd_);
    video_fd_ = audio_fd_ = -1;
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0) {
        if (errno != EINTR) {
            st = -1;
            break;
        }
    }
    pid_ = -1;
    output_watch_child(0);
    release_fifo();
    if (messages_fd_ >= 0) {
        fcntl(messages_fd_, F_SETFL, fcntl(messages_fd_, F_GETFL) & ~O_NONBLOCK);
        read_messages(); // to the end: ffmpeg has gone
        ::close(messages_fd_);
        messages_fd_ = -1;
    }
    // ffmpeg's last line, with the name the user gave in place of the temporary one
    for (size_t at; (at = messages_.find("file:" + temp_)) != std::string::npos;)
        messages_.replace(at, temp_.size() + 5, path_);
    while (!messages_.empty() && (messages_.back() == '\n' || messages_.back() == '\r'))
        messages_.pop_back();
    std::string last = messages_.substr(messages_.find_last_of('\n') + 1);
    if (error_.empty() && !(WIFEXITED(st) && WEXITSTATUS(st) == 0)) {
        error_ = WIFEXITED(st) ? "ffmpeg ended with status " + std::to_string(WEXITSTATUS(st))
                               : std::string("ffmpeg was killed");
    }
    if (error_.empty()) {
        if (!messages_.empty()) std::fprintf(stderr, "ffmpeg: %s\n", messages_.c_str());
        output_place(temp_, path_, error_);
    } else {
        output_unreserve(temp_, path_);
        error_ = "cannot write " + path_ + ": " + error_ + (last.empty() ? "" : " (" + last + ")");
    }
    error = error_;
    return error_.empty();
}
