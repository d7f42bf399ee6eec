#include "host/files/output_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string reason(int err) {
    return std::strerror(err);
}

std::string cannot_write(const std::string& path, int err) {
    return "cannot write " + path + ": " + reason(err);
}

// A name that is written in place: it exists and is not a plain file (or a link to one).
bool in_place(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// Where the finished file goes: the target of a link, so that the link stays a link.
std::string final_target(const std::string& path) {
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        fs::path t = fs::weakly_canonical(path, ec);
        if (!ec) return t.string();
    }
    return path;
}

mode_t file_mode() {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// Creates ".quillfern-XXXXXX.NAME" beside target; the descriptor, or -1 with errno.
int make_temp(const std::string& target, std::string& temp) {
    fs::path p(target);
    fs::path dir = p.parent_path();
    std::string base = p.filename().string();
    std::string name = (dir.empty() ? fs::path(".") : dir) / (".quillfern-XXXXXX." + base);
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    int fd = mkstemps(buf.data(), static_cast<int>(base.size() + 1));
    if (fd < 0) return -1;
    fchmod(fd, file_mode());
    temp = buf.data();
    return fd;
}

void remove_temp(OutputFile& f) {
    if (!f.temp.empty()) unlink(f.temp.c_str());
    f.temp.clear();
}

} // namespace

bool output_open(OutputFile& f, const std::string& path) {
    f = OutputFile{};
    f.path = path;
    if (in_place(path)) {
        f.file = std::fopen(path.c_str(), "wb");
        if (!f.file) f.error = cannot_write(path, errno);
        return f.file != nullptr;
    }
    int fd = make_temp(final_target(path), f.temp);
    if (fd < 0) {
        f.error = cannot_write(path, errno);
        return false;
    }
    f.file = fdopen(fd, "wb");
    if (!f.file) {
        f.error = cannot_write(path, errno);
        ::close(fd);
        remove_temp(f);
        return false;
    }
    return true;
}

bool output_write(OutputFile& f, const void* data, size_t n) {
    if (!f.error.empty() || !f.file) return false;
    if (n && std::fwrite(data, 1, n, f.file) != n) {
        f.error = cannot_write(f.path, errno);
        return false;
    }
    return true;
}

bool output_check(OutputFile& f) {
    if (!f.error.empty()) return false;
    if (f.file && std::ferror(f.file)) {
        f.error = cannot_write(f.path, errno ? errno : EIO);
        return false;
    }
    return true;
}

bool output_commit(OutputFile& f) {
    if (f.file) {
        if (f.error.empty() && std::fflush(f.file) != 0) f.error = cannot_write(f.path, errno);
        output_check(f);
        if (std::fclose(f.file) != 0 && f.error.empty()) f.error = cannot_write(f.path, errno);
        f.file = nullptr;
    }
    if (!f.error.empty()) {
        remove_temp(f);
        return false;
    }
    if (!f.temp.empty() && std::rename(f.temp.c_str(), final_target(f.path).c_str()) != 0) {
        f.error = cannot_write(f.path, errno);
        remove_temp(f);
        return false;
    }
    f.temp.clear();
    return true;
}

void output_discard(OutputFile& f) {
    if (f.file) std::fclose(f.file);
    f.file = nullptr;
    remove_temp(f);
}

bool output_write_whole(const std::string& path, const std::string& text, std::string& error) {
    OutputFile f;
    bool ok = output_open(f, path) && output_write(f, text.data(), text.size()) && output_commit(f);
    if (!ok) {
        error = f.error;
        output_discard(f);
    }
    return ok;
}

bool output_reserve(const std::string& path, std::string& temp, std::string& error) {
    if (in_place(path)) {
        temp = path;
        return true;
    }
    int fd = make_temp(final_target(path), temp);
    if (fd < 0) {
        error = cannot_write(path, errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool output_place(const std::string& temp, const std::string& path, std::string& error) {
    if (temp == path) return true;
    if (std::rename(temp.c_str(), final_target(path).c_str()) != 0) {
        error = cannot_write(path, errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void output_unreserve(const std::string& temp, const std::string& path) {
    if (temp != path) unlink(temp.c_str());
}

bool output_check_path(const std::string& option, const std::string& path, std::string& error) {
    if (path.empty()) {
        error = option + " needs a file name";
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = option + ": " + path + " is a folder";
            return false;
        }
        if (!S_ISREG(st.st_mode)) { // a device or a pipe, written in place
            if (access(path.c_str(), W_OK) != 0) {
                error = option + ": " + cannot_write(path, errno);
                return false;
            }
            return true;
        }
    }
    std::string temp;
    int fd = make_temp(final_target(path), temp);
    if (fd < 0) {
        error = option + ": " + cannot_write(path, errno);
        return false;
    }
    ::close(fd);
    unlink(temp.c_str());
    return true;
}

bool output_check_folder(const std::string& option, const std::string& dir, std::string& error) {
    if (dir.empty()) {
        error = option + " needs a folder";
        return false;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        error = option + ": cannot make the folder " + dir +
                (ec ? ": " + ec.message() : std::string(": a file of that name is in the way"));
        return false;
    }
    return output_check_path(option, (fs::path(dir) / "frame-000000.png").string(), error);
}
