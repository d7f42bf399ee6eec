#include "host/files/io_trace.h"

#include <cinttypes>

namespace {

void line(IoTrace& t, Time at, char rw, uint16_t port, uint8_t value, uint64_t count) {
    Time ns = at / 1000;
    std::fprintf(t.file, "%" PRIu64 ".%03u %c %04X %02X", static_cast<uint64_t>(ns / 1000),
                 static_cast<unsigned>(ns % 1000), rw, port, value);
    if (count > 1) std::fprintf(t.file, " x%" PRIu64, count);
    std::fputc('\n', t.file);
}

void flush(IoTrace& t) {
    if (!t.pending) return;
    line(t, t.first, 'r', t.port, t.value, t.count);
    t.pending = false;
}

} // namespace

bool io_trace_open(IoTrace& t, const char* path) {
    t.file = output_open(t.out, path) ? t.out.file : nullptr;
    return t.file != nullptr;
}

bool io_trace_access(IoTrace& t, Time at, bool write, uint16_t port, uint8_t value,
                     uint64_t count) {
    if (!t.file) return false;
    if (!write && t.pending && t.port == port && t.value == value) {
        t.count += count;
        return true;
    }
    flush(t);
    if (write) {
        line(t, at, 'w', port, value, count);
    } else {
        t.pending = true;
        t.first = at;
        t.port = port;
        t.value = value;
        t.count = count;
    }
    return t.out.file ? output_check(t.out) : !std::ferror(t.file);
}

bool io_trace_close(IoTrace& t) {
    if (!t.file) return t.out.error.empty();
    flush(t);
    bool ok;
    if (t.out.file) {
        ok = output_commit(t.out);
    } else {
        ok = !std::ferror(t.file);
        ok = std::fclose(t.file) == 0 && ok;
    }
    t.file = nullptr;
    return ok;
}
