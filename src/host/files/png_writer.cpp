#include "host/files/png_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <png.h>

#include "host/files/output_file.h"

namespace {

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error,
                bool sync_later = false) {
    OutputFile out;
    bool ok = output_open(out, path) && output_write(out, bytes.data(), bytes.size());
    out.sync_later = sync_later;
    ok = ok && output_commit(out);
    if (!ok) {
        if (error) *error = out.error;
        output_discard(out);
    }
    return ok;
}

// libpng's output callback: appends to the vector. A failure to grow it becomes libpng's
// error, outside any C++ object's lifetime.
void append(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    bool grown = true;
    try {
        out->insert(out->end(), data, data + n);
    } catch (...) {
        grown = false;
    }
    if (!grown) png_error(png, "out of memory");
}

void no_flush(png_structp) {}

} // namespace

bool encode_frame_png(const VgaFrame& f, std::vector<uint8_t>& out, std::string* error) {
    // The classic interface, for its zlib level: every object with a destructor lives from
    // before setjmp, so libpng's longjmp on an error passes over none.
    std::vector<png_byte> row(static_cast<size_t>(f.width) * 3);
    out.clear();
    out.reserve(static_cast<size_t>(f.width) * f.height / 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (error) *error = "the PNG encoder failed";
        return false;
    }
    png_set_write_fn(png, &out, append, no_flush);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, static_cast<png_uint_32>(f.width), static_cast<png_uint_32>(f.height),
                 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < f.height; y++) {
        const uint32_t* src = f.pixels.data() + static_cast<size_t>(y) * f.width;
        for (int x = 0; x < f.width; x++) {
            row[x * 3] = static_cast<png_byte>(src[x] >> 16);
            row[x * 3 + 1] = static_cast<png_byte>(src[x] >> 8);
            row[x * 3 + 2] = static_cast<png_byte>(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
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
    threads_.emplace_back([this] { write_in_order(); });
}

PngFrameQueue::~PngFrameQueue() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    ready_.notify_all();
    finished_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// A worker: encodes the frames handed in, oldest first.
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

// The writer: puts each encoded frame into its file, in the order they were handed in;
// after the first failure it writes no more.
void PngFrameQueue::write_in_order() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        finished_.wait(lock, [this] {
            return (!order_.empty() && order_.front()->done) || (stop_ && order_.empty());
        });
        if (order_.empty()) return;
        std::shared_ptr<Job> job = order_.front();
        bool write = error_.empty();
        lock.unlock();
        std::string err;
        if (write && !job->ok) err = "cannot write " + job->path + ": " + job->why;
        if (write && job->ok && write_file(job->path, job->png, &err, true))
            written_in_ = job->path; // only this thread writes it
        lock.lock();
        if (error_.empty()) error_ = err;
        order_.pop_front();
        space_.notify_all();
    }
}

void PngFrameQueue::add(const std::string& path, const VgaFrame& f) {
    auto job = std::make_shared<Job>();
    job->path = path;
    job->frame = f;
    std::unique_lock<std::mutex> lock(mu_);
    space_.wait(lock, [this] { return order_.size() < limit_; });
    order_.push_back(job);
    todo_.push_back(job);
    ready_.notify_one();
}

std::string PngFrameQueue::error() const {
    std::lock_guard<std::mutex> lock(mu_);
    return error_;
}

bool PngFrameQueue::finish(std::string* error) {
    std::unique_lock<std::mutex> lock(mu_);
    space_.wait(lock, [this] { return order_.empty(); });
    // the frames to the disk at once, with one flush of their file system
    std::string err;
    if (error_.empty() && !written_in_.empty()) {
        std::string folder = std::filesystem::path(written_in_).parent_path().string();
        if (!output_sync_folder(folder.empty() ? "." : folder, err)) error_ = err;
        written_in_.clear();
    }
    if (!error_.empty() && error) *error = error_;
    return error_.empty();
}
