// Video files through ffmpeg: the picture at the VGA's frame rate and the sound, encoded
// by an ffmpeg child process. Nothing goes through temporary files:
//
//   stream   pipe                    format
//   video    ffmpeg's standard input raw rgb24, OUT_W*N x OUT_H*N, 125875/1796 fps
//   audio    ffmpeg's descriptor 3   raw signed 16-bit little-endian mono, 48000 Hz
//
// The frame rate is mode 13h's exactly: 25175000 / (800 x 449) = 125875/1796 Hz
// (70.086). The video has one frame per slot of that rate: slot n starts at
// start + n x 1796/125875 s and shows the last frame the VGA completed before it, so
// frames of other rates (text mode's 70.087 Hz) are repeated or dropped and picture and
// sound stay in step for any length. Each frame is scaled by nearest neighbour to the one
// output size, 4:3 (640x400 and 720x400 both fill it, as on the monitor).
//
// Both pipes are non-blocking on this side. Data waits in a queue per stream and is
// written in time order. The picture waits as the VGA's frames, at their own size (about
// 1 MB each at any scale), each with the number of slots it fills; a frame is scaled a
// band of rows at a time as the pipe takes it, so no scaled frame is ever held whole.
// When more frames are queued than the allowance the writer waits in poll() until ffmpeg
// takes either stream. The allowance covers the sound's lag behind the picture (the
// host's filters give it in blocks of 75 ms): ffmpeg reads the first sound before it
// takes more of the picture. ffmpeg is told not to probe its raw inputs (it knows their
// form), and should it ever wait for more sound than that while the writer waits on the
// picture, the writer lets its queue grow after a second instead of waiting for ever.
//
// ffmpeg's own messages come through a third pipe: when the video fails, its last line
// is part of the one line of the failure.
//
// ffmpeg writes a temporary file beside the video (see host/files/output_file.h), named as
// "file:" so that no name is taken for a protocol or an option; it is put in place when
// ffmpeg has finished it, and removed when anything failed.
#pragma once
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "host/files/sound_tail.h"
#include "pc/front_end.h"

constexpr int VIDEO_OUT_W = 640, VIDEO_OUT_H = 480;
constexpr uint64_t VIDEO_RATE_NUM = 125875, VIDEO_RATE_DEN = 1796; // frames per second
// A video's frame rate as num / den frames a second: the VGA's 70.086 Hz by default, or a
// rate of the viewer's (--video-fps), each slot then showing the frame shown at its time.
struct VideoRate {
    uint64_t num = VIDEO_RATE_NUM, den = VIDEO_RATE_DEN;
};
constexpr int VIDEO_MAX_SCALE = 8;

// The full path of the ffmpeg program on PATH, or "" when there is none.
std::string find_ffmpeg();

// Scales a frame by nearest neighbour to w x h rgb24 (3 bytes a pixel, row by row).
void scale_frame_rgb24(const VgaFrame& f, int w, int h, std::vector<uint8_t>& out);

// The number of frame slots that start before t in a video that started at start.
uint64_t video_slots_before(Time start, Time t, VideoRate rate = {});

class VideoWriter {
  public:
    VideoWriter() = default;
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Starts ffmpeg writing path at 640N x 480N; the video's time 0 is start. False with
    // a message when ffmpeg is missing or cannot be started.
    bool open(const std::string& path, int scale, int audio_rate, Time start, std::string& error,
              VideoRate rate = {});
    bool is_open() const { return pid_ > 0; }
    // True once ffmpeg has stopped taking data (it ended or failed): the video is lost.
    bool failed() const { return !error_.empty(); }
    // Sound: host samples that follow the ones before, in time order with the frames. The
    // last 10 ms are held back and, at close, faded out unless they are silent already.
    void audio(const std::vector<int16_t>& samples);
    // A frame the VGA completed at t: the slots before t show the frame before it.
    void frame(const VgaFrame& f, Time t);
    // Ends the video at end (the last frame fills the slots up to it), closes the pipes and
    // waits for ffmpeg, and puts the file in place. False with a message when anything
    // failed on the way, and then no file appears.
    bool close(Time end, std::string& error);

    uint64_t frames_written() const { return slots_; }
    double seconds_written() const {
        return static_cast<double>(slots_) * static_cast<double>(rate_.den) /
               static_cast<double>(rate_.num);
    }
    const std::string& path() const { return path_; }

    // Frames waiting for ffmpeg, the one being written among them: never more than the
    // allowance and one, unless ffmpeg stalled.
    size_t frames_queued() const { return vq_.size(); }

  private:
    void release_fifo();
    // A frame of the VGA and how many slots it still fills (0x0: black).
    struct QueuedFrame {
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        uint64_t slots = 0;
    };

    void emit_slots_before(Time t);
    void queue_audio(const std::vector<int16_t>& samples);
    void flush(bool all);
    bool write_video();
    void scale_next_band();
    bool write_some(int fd, std::vector<uint8_t>& q, size_t& head);
    void fail(const std::string& why);
    void read_messages();

    std::string path_;
    std::string temp_; // what ffmpeg writes until the video is complete
    int pid_ = -1;
    std::FILE* fifo_hold_ = nullptr; // a FIFO as the video: our end, held open from the
                                     // reader's coming (waited for while no signal comes)
                                     // until ffmpeg has gone, so ffmpeg never waits for one
    int video_fd_ = -1, audio_fd_ = -1;
    int messages_fd_ = -1; // ffmpeg's standard error
    std::string messages_; // the last of what it said
    int w_ = 0, h_ = 0;
    Time start_ = 0;
    VideoRate rate_;
    uint64_t slots_ = 0;                       // frames written
    QueuedFrame shown_;                        // the frame the next slots show
    std::deque<QueuedFrame> vq_;               // not yet taken by ffmpeg, the first in part
    std::vector<std::vector<uint32_t>> spare_; // pixels of frames written, to reuse
    std::vector<uint8_t> band_;                // scaled rows of the first frame
    size_t band_head_ = 0;                     // first byte of band_ not yet written
    int next_row_ = 0;                         // the first frame's row after band_
    std::vector<int> xmap_;                    // source column of each output column
    int xmap_width_ = -1;                      // the source width xmap_ is for
    SoundTail tail_;                           // the sound's last 10 ms, held back
    std::vector<int16_t> tail_out_;            // samples the tail lets go
    std::vector<uint8_t> aq_;                  // sound not yet taken by ffmpeg
    size_t ahead_ = 0;                         // first byte of aq_ not yet written
    size_t video_backlog_ = 0;                 // frames queued before the writer waits
    std::string error_;
};
