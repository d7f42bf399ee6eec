// PNG files of frames (libpng), written under a temporary name and put in place when
// complete (see host/files/output_file.h). Encoded with zlib level 1 and no row filter, which
// keep the flat areas and runs of a VGA picture small (about 19 KB a frame of the show)
// at a fraction of the default settings' cost.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pc/front_end.h"

// Encodes an RGB PNG of the frame into out; false with libpng's reason in *error.
bool encode_frame_png(const VgaFrame& f, std::vector<uint8_t>& out, std::string* error);
// Writes an RGB PNG of the frame; false with "cannot write PATH: REASON" in *error, and
// then no file appears under path.
bool write_frame_png(const std::string& path, const VgaFrame& f, std::string* error);

// Frames written as PNG files, encoded on worker threads and written to their files by a
// writer thread in the order they were handed in. At most two frames per worker wait at
// once, so a fast machine waits for the encoders rather than piling up frames.
class PngFrameQueue {
  public:
    explicit PngFrameQueue(unsigned workers = 0); // 0: one per processor, at most 8
    ~PngFrameQueue();
    PngFrameQueue(const PngFrameQueue&) = delete;
    PngFrameQueue& operator=(const PngFrameQueue&) = delete;
    // Hands in a copy of the frame for path (waits while too many frames wait).
    void add(const std::string& path, const VgaFrame& f);
    // The first file that could not be written ("cannot write PATH: REASON"), or "".
    std::string error() const;
    // Waits for every frame and writes the remaining files; false with the first error.
    bool finish(std::string* error);

  private:
    struct Job {
        std::string path;
        VgaFrame frame;
        std::vector<uint8_t> png;
        std::string why; // the encoder's reason when it failed
        bool done = false, ok = false;
    };
    void work();
    void write_in_order();

    mutable std::mutex mu_;
    std::condition_variable ready_, finished_, space_;
    std::deque<std::shared_ptr<Job>> order_; // every job not yet written, in order
    std::deque<std::shared_ptr<Job>> todo_;  // jobs not yet taken by a worker
    std::vector<std::thread> threads_;       // the workers and the writer
    size_t limit_;
    bool stop_ = false;
    std::string error_;
    std::string written_in_; // a file written since the last finish, whose file system
                             // finish flushes
};
