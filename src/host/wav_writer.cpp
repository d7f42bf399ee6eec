#include "host/wav_writer.h"

#include "host/audio_out.h"

#include <vector>

namespace {

void put16(std::FILE* f, uint32_t v) {
    std::fputc(static_cast<int>(v & 0xFF), f);
    std::fputc(static_cast<int>((v >> 8) & 0xFF), f);
}

void put32(std::FILE* f, uint32_t v) {
    put16(f, v & 0xFFFF);
    put16(f, v >> 16);
}

// The 44-byte RIFF header of a PCM file with data_bytes of samples.
void header(std::FILE* f, uint32_t data_bytes) {
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + data_bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);                  // fmt chunk size
    put16(f, 1);                   // PCM
    put16(f, 1);                   // channels
    put32(f, HOST_AUDIO_RATE);     // sample rate
    put32(f, HOST_AUDIO_RATE * 2); // bytes per second
    put16(f, 2);                   // block align
    put16(f, 16);                  // bits per sample
    std::fwrite("data", 1, 4, f);
    put32(f, data_bytes);
}

} // namespace

bool wav_open(WavWriter& w, const std::string& path) {
    w.file = std::fopen(path.c_str(), "wb");
    w.samples = 0;
    if (!w.file) return false;
    header(w.file, 0);
    return true;
}

void wav_write(WavWriter& w, const std::vector<int16_t>& samples) {
    if (!w.file) return;
    // little-endian bytes, written at once
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); i++) {
        uint16_t v = static_cast<uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), w.file);
    w.samples += samples.size();
}

bool wav_close(WavWriter& w) {
    if (!w.file) return false;
    uint64_t bytes = w.samples * 2;
    if (bytes > 0xFFFFFFFFull - 36) bytes = 0xFFFFFFFFull - 36; // a RIFF file ends at 4 GB
    std::fseek(w.file, 0, SEEK_SET);
    header(w.file, static_cast<uint32_t>(bytes));
    bool ok = !std::ferror(w.file);
    ok = std::fclose(w.file) == 0 && ok;
    w.file = nullptr;
    return ok;
}
