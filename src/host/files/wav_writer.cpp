#include "host/files/wav_writer.h"

#include <bit>
#include <fcntl.h>

namespace {

// The samples go to the file in writes of at least this much (a quarter of a MB, 2.7 s of
// sound): a few large writes cost the system far less than one every half second.
constexpr size_t WRITE_BYTES = 256 * 1024;

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void put_tag(std::vector<uint8_t>& b, const char* tag) {
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(tag[i]));
}

// The 44-byte RIFF header of a PCM file with data_bytes of samples.
std::vector<uint8_t> header(uint32_t data_bytes) {
    std::vector<uint8_t> b;
    put_tag(b, "RIFF");
    put32(b, 36 + data_bytes);
    put_tag(b, "WAVE");
    put_tag(b, "fmt ");
    put32(b, 16);           // fmt chunk size
    put16(b, 1);            // PCM
    put16(b, 1);            // channels
    put32(b, WAV_RATE);     // sample rate
    put32(b, WAV_RATE * 2); // bytes per second
    put16(b, 2);            // block align
    put16(b, 16);           // bits per sample
    put_tag(b, "data");
    put32(b, data_bytes);
    return b;
}

} // namespace

bool wav_open(WavWriter& w, const std::string& path) {
    w.samples = 0;
    w.pending.clear();
    sound_tail_start(w.tail, WAV_RATE);
    if (!output_open(w.out, path)) return false;
    std::vector<uint8_t> h = header(0);
    return output_write(w.out, h.data(), h.size());
}

// Writes what is pending, then starts the disk's writes of the file so far without
// waiting for them, so that the flush to the disk when it is complete has little left to
// do (only a hint, which a pipe or a device refuses). False (out.error) when it fails.
bool write_pending(WavWriter& w) {
    bool ok;
    if constexpr (std::endian::native == std::endian::little) {
        ok = output_write(w.out, w.pending.data(), w.pending.size() * 2);
    } else {
        std::vector<uint8_t> b;
        b.reserve(w.pending.size() * 2);
        for (int16_t s : w.pending) put16(b, static_cast<uint16_t>(s));
        ok = output_write(w.out, b.data(), b.size());
    }
    w.pending.clear();
    if (ok) (void)sync_file_range(fileno(w.out.file), 0, 0, SYNC_FILE_RANGE_WRITE);
    return ok;
}

bool wav_write(WavWriter& w, const std::vector<int16_t>& samples) {
    if (!w.out.file || !w.out.error.empty()) return false;
    w.samples += samples.size();
    sound_tail_push(w.tail, samples.data(), samples.size(), w.pending);
    if (w.pending.size() * 2 < WRITE_BYTES) return true;
    return write_pending(w);
}

bool wav_close(WavWriter& w) {
    if (!w.out.file) return output_commit(w.out);
    sound_tail_finish(w.tail, w.pending);
    if (w.out.error.empty()) write_pending(w);
    uint64_t bytes = w.samples * 2;
    if (bytes > 0xFFFFFFFFull - 36) bytes = 0xFFFFFFFFull - 36; // a RIFF file ends at 4 GB
    // a device or a pipe written in place cannot go back to its header: it keeps the first
    if (w.out.error.empty() && std::fflush(w.out.file) == 0 &&
        std::fseek(w.out.file, 0, SEEK_SET) == 0) {
        std::vector<uint8_t> h = header(static_cast<uint32_t>(bytes));
        output_write(w.out, h.data(), h.size());
    }
    return output_commit(w.out);
}
