#include "host/files/output_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

int (*g_wait_stop)() = nullptr;

// The temporary names not yet renamed into place, for output_remove_temps_now: fixed
// slots of plain characters, which a signal handler can read at any moment (a slot is
// marked used only after its name is whole, and unmarked before it changes).
constexpr int TEMP_SLOTS = 16;
constexpr size_t TEMP_NAME_MAX = 4096;
struct TempSlot {
    volatile sig_atomic_t used;
    char name[TEMP_NAME_MAX];
};
TempSlot g_temps[TEMP_SLOTS];
volatile sig_atomic_t g_child = 0;

void temp_watch(const std::string& name) {
    if (name.size() >= TEMP_NAME_MAX) return;
    for (TempSlot& t : g_temps) {
        if (t.used) continue;
        std::memcpy(t.name, name.c_str(), name.size() + 1);
        t.used = 1;
        return;
    }
}

void temp_forget(const std::string& name) {
    for (TempSlot& t : g_temps)
        if (t.used && name == t.name) t.used = 0;
}

// Where the finished file goes: the target of a link, so that the link stays a link; a
// dangling link's target too, as cp and compilers write through it. A loop of links (or
// one too long) is left as it is, and writing it then fails with the system's reason.
std::string final_target(const std::string& path) {
    fs::path p(path);
    std::error_code ec;
    for (int hops = 0; hops < 40 && fs::is_symlink(p, ec); hops++) {
        fs::path to = fs::read_symlink(p, ec);
        if (ec) return path;
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    if (p.string() == path) return path;
    fs::path t = fs::weakly_canonical(p, ec);
    return ec ? p.string() : t.string();
}

// Flushes a file (or a folder) to the disk; false with errno. A file system that cannot
// (EINVAL: a pipe, a device, some network file systems) counts as flushed.
bool sync_fd(int fd) {
    if (fsync(fd) == 0 || errno == EINVAL || errno == EROFS) return true;
    return false;
}

bool sync_path(const std::string& path, bool folder) {
    int fd = ::open(path.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return errno == EACCES; // a folder we may write but not read: as it is
    bool ok = sync_fd(fd);
    int err = errno;
    ::close(fd);
    errno = err;
    return ok;
}

std::string folder_of(const std::string& path) {
    fs::path dir = fs::path(path).parent_path();
    return dir.empty() ? "." : dir.string();
}

// Opens a name written in place for writing: a FIFO without blocking, waiting for its
// reader while the stop predicate allows; a socket by connecting to it; a device as it
// is. The descriptor, or -1 with errno (ENXIO: the wait for a reader was given up).
int open_in_place(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return -1;
    if (S_ISSOCK(st.st_mode)) {
        sockaddr_un a{};
        if (path.size() >= sizeof a.sun_path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        return fd;
    }
    const int signals_before = g_wait_stop ? g_wait_stop() : 0;
    for (;;) {
        int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || !S_ISFIFO(st.st_mode)) return -1; // ENXIO: no reader yet
        if (g_wait_stop && g_wait_stop() != signals_before) {
            errno = ENXIO;
            return -1;
        }
        poll(nullptr, 0, 10);
    }
}

std::string cannot_open_in_place(const std::string& path, int err) {
    if (err == ENXIO) return OUTPUT_NO_READER + path;
    return cannot_write(path, err);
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
    // the temporary name must fit where the final one does: a long name gives up bytes
    // from the middle of its stem, the start and the extension kept
    const size_t prefix = std::strlen(".quillfern-XXXXXX."), most = 255;
    if (base.size() + prefix > most) {
        size_t dot = base.rfind('.');
        std::string ext =
            dot != std::string::npos && base.size() - dot <= 16 ? base.substr(dot) : "";
        base = base.substr(0, most - prefix - ext.size()) + ext;
    }
    // The name is watched before the file exists, so that a second signal at any moment
    // (in any thread) finds it: unlinking a name not yet made does no harm. Six random
    // characters and O_EXCL, as mkstemps does (never through a link left in the way).
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const fs::path folder = dir.empty() ? fs::path(".") : dir;
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned char r[6];
        if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) return -1;
        std::string x;
        for (unsigned char c : r) x += LETTERS[c % (sizeof LETTERS - 1)];
        const std::string name = folder / (".quillfern-" + x + "." + base);
        temp_watch(name);
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            fchmod(fd, file_mode());
            temp = name;
            return fd;
        }
        const int err = errno;
        temp_forget(name);
        errno = err;
        if (err != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

void remove_temp(OutputFile& f) {
    if (!f.temp.empty()) {
        unlink(f.temp.c_str());
        temp_forget(f.temp);
    }
    f.temp.clear();
}

} // namespace

bool output_open(OutputFile& f, const std::string& path) {
    f = OutputFile{};
    f.path = path;
    if (in_place(path)) {
        int fd = open_in_place(path);
        if (fd < 0) {
            f.error = cannot_open_in_place(path, errno);
            return false;
        }
        f.file = fdopen(fd, "wb");
        if (!f.file) {
            f.error = cannot_write(path, errno);
            ::close(fd);
        }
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
        if (f.error.empty() && !f.temp.empty() && !f.sync_later && !sync_fd(fileno(f.file)))
            f.error = cannot_write(f.path, errno);
        if (std::fclose(f.file) != 0 && f.error.empty()) f.error = cannot_write(f.path, errno);
        f.file = nullptr;
    }
    if (!f.error.empty()) {
        remove_temp(f);
        return false;
    }
    if (!f.temp.empty()) {
        std::string target = final_target(f.path);
        if (std::rename(f.temp.c_str(), target.c_str()) != 0) {
            f.error = cannot_write(f.path, errno);
            remove_temp(f);
            return false;
        }
        temp_forget(f.temp);
        f.temp.clear();
        if (!f.sync_later && !sync_path(folder_of(target), true)) {
            f.error = cannot_write(f.path, errno); // in place, but maybe not on the disk
            return false;
        }
    }
    return true;
}

void output_discard(OutputFile& f) {
    if (f.file) std::fclose(f.file);
    f.file = nullptr;
    remove_temp(f);
}

bool output_sync_folder(const std::string& folder, std::string& error) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = cannot_write(folder, errno);
        return false;
    }
    bool ok = syncfs(fd) == 0;
    if (!ok) error = cannot_write(folder, errno);
    ::close(fd);
    return ok;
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
    std::string target = final_target(path);
    if (!sync_path(temp, false) || std::rename(temp.c_str(), target.c_str()) != 0) {
        error = cannot_write(path, errno);
        unlink(temp.c_str());
        temp_forget(temp);
        return false;
    }
    temp_forget(temp);
    if (!sync_path(folder_of(target), true)) {
        error = cannot_write(path, errno);
        return false;
    }
    return true;
}

void output_set_wait_stop(int (*signals)()) {
    g_wait_stop = signals;
}

OutputIdentity output_identity(const std::string& path) {
    OutputIdentity id;
    struct stat st {};
    std::error_code ec;
    if (stat(path.c_str(), &st) == 0) {
        id.exists = true;
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        fs::path real = fs::canonical(path, ec);
        id.path = ec ? path : real.string();
        return id;
    }
    fs::path target = final_target(path);
    fs::path real = fs::weakly_canonical(fs::absolute(target, ec), ec);
    id.path = ec ? target.lexically_normal().string() : real.string();
    return id;
}

bool output_same_file(const OutputIdentity& a, const OutputIdentity& b) {
    if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
    return a.path == b.path;
}

void output_unreserve(const std::string& temp, const std::string& path) {
    if (temp == path) return;
    unlink(temp.c_str());
    temp_forget(temp);
}

void output_remove_temps_now() {
    if (g_child > 0) kill(static_cast<pid_t>(g_child), SIGKILL);
    for (TempSlot& t : g_temps) {
        if (!t.used) continue;
        t.used = 0;
        unlink(t.name);
    }
}

void output_watch_child(int pid) {
    g_child = pid;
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
    temp_forget(temp);
    return true;
}

bool output_check_folder(const std::string& option, const std::string& dir, std::string& error) {
    if (dir.empty()) {
        error = option + " needs a folder";
        return false;
    }
    // the folders that do not exist yet, outermost first: made here, and taken away again
    // when the folder cannot take the frames, so a refused run leaves nothing
    std::error_code ec;
    std::vector<fs::path> made;
    for (fs::path p = fs::path(dir).lexically_normal(); !p.empty() && !fs::exists(p, ec);
         p = p.parent_path()) {
        made.insert(made.begin(), p);
        if (p == p.parent_path()) break;
    }
    auto undo = [&] {
        std::error_code ignored;
        for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ignored);
    };
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir, ec)) {
        error = option + ": cannot make the folder " + dir +
                (ec ? ": " + ec.message() : std::string(": a file of that name is in the way"));
        undo();
        return false;
    }
    if (!output_check_path(option, (fs::path(dir) / "frame-000000.png").string(), error)) {
        undo();
        return false;
    }
    return true;
}
