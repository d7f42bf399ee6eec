#include "host/png_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <png.h>

#include "host/output_file.h"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    OutputFile out;
    bool ok = output_open(out, path) && output_write(out, bytes.data(), bytes.size()) &&
              output_commit(out);
    if (!ok) {
        if (error) *error = out.error;
        output_discard(out);
    }
    return ok;
}

} // namespace

bool encode_frame_png(const VgaFrame& f, std::vector<uint8_t>& out, std::string* error) {
    std::vector<png_byte> rgb(static_cast<size_t>(f.width) * f.height * 3);
    for (size_t i = 0; i < rgb.size() / 3 && i < f.pixels.size(); i++) {
        rgb[i * 3] = static_cast<png_byte>(f.pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<png_byte>(f.pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<png_byte>(f.pixels[i]);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(f.width);
    image.height = static_cast<png_uint_32>(f.height);
    image.format = PNG_FORMAT_RGB;
    image.flags = PNG_IMAGE_FLAG_FAST;
    png_alloc_size_t size = 0;
    bool ok = png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr) != 0;
    if (ok) {
        out.resize(size);
        ok = png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), 0, nullptr) != 0;
        out.resize(ok ? size : 0);
    }
    if (!ok && error) *error = image.message;
    png_image_free(&image);
    return ok;
}

bool write_frame_png(const std::string& path, const VgaFrame& f, std::string* error) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!encode_frame_png(f, bytes, &why)) {
        if (error) *error = "cannot write " + path + ": " + why;
        return false;
    }
    return write_file(path, bytes, error);
}

PngFrameQueue::PngFrameQueue(unsigned workers) {
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    limit_ = 2 * workers;
    for (unsigned i = 0; i < workers; i++) threads_.emplace_back([this] { work(); });
}

PngFrameQueue::~PngFrameQueue() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void PngFrameQueue::work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        ready_.wait(lock, [this] { return stop_ || !todo_.empty(); });
        if (todo_.empty()) return;
        std::shared_ptr<Job> job = todo_.front();
        todo_.pop_front();
        lock.unlock();
        std::string why;
        bool ok = encode_frame_png(job->frame, job->png, &why);
        job->frame.pixels = {};
        lock.lock();
        job->ok = ok;
        job->why = why;
        job->done = true;
        finished_.notify_all();
    }
}

// Writes the encoded frames at the head of the order; with wait_all, every frame. Called
// with the lock not held.
void PngFrameQueue::write_done(bool wait_all) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        if (order_.empty()) return;
        // with too many frames waiting, wait for the oldest
        bool must = wait_all || order_.size() >= limit_;
        if (!order_.front()->done) {
            if (!must) return;
            finished_.wait(lock, [this] { return order_.front()->done; });
        }
        std::shared_ptr<Job> job = order_.front();
        order_.pop_front();
        lock.unlock();
        if (error_.empty()) {
            if (!job->ok)
                error_ = "cannot write " + job->path + ": " + job->why;
            else
                write_file(job->path, job->png, &error_);
        }
        lock.lock();
    }
}

void PngFrameQueue::add(const std::string& path, const VgaFrame& f) {
    auto job = std::make_shared<Job>();
    job->path = path;
    job->frame = f;
    {
        std::lock_guard<std::mutex> lock(mu_);
        order_.push_back(job);
        todo_.push_back(job);
    }
    ready_.notify_one();
    write_done(false);
}

bool PngFrameQueue::finish(std::string* error) {
    write_done(true);
    if (!error_.empty() && error) *error = error_;
    return error_.empty();
}
