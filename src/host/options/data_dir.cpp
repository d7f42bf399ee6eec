#include "host/options/data_dir.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "data/text_rules.h"

namespace fs = std::filesystem;

namespace {

// The file's path when it is a plain file inside root (after resolving links), else "".
fs::path inside(const fs::path& root, const std::string& name) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(root / name, ec);
    if (ec || !fs::is_regular_file(p, ec)) return {};
    auto rel = p.lexically_relative(root);
    if (rel.empty() || rel.begin()->string() == ".." || rel.has_parent_path()) return {};
    return p;
}

bool read_inside(const fs::path& root, const std::string& name, std::vector<uint8_t>& out) {
    fs::path p = inside(root, name);
    if (p.empty()) return false;
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool open_inside(const fs::path& root, const std::string& name, HostFile& out) {
    fs::path p = inside(root, name);
    if (p.empty()) return false;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    auto shared = std::shared_ptr<int>(new int(fd), [](int* f) {
        ::close(*f);
        delete f;
    });
    out.size = static_cast<uint64_t>(st.st_size);
    out.read = [shared](uint64_t offset, uint8_t* buf, size_t n) -> size_t {
        size_t got = 0;
        while (got < n) {
            ssize_t k = pread(*shared, buf + got, n - got, static_cast<off_t>(offset + got));
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) break;
            got += static_cast<size_t>(k);
        }
        return got;
    };
    return true;
}

// Each spelling of a DOS name in turn: as given, lower case, upper case.
template <typename Fn> bool any_case(const std::string& name, Fn&& fn) {
    if (name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos)
        return false;
    std::string lower = name, upper = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    return fn(name) || fn(lower) || fn(upper);
}

fs::path root_of(const std::string& dir) {
    std::error_code ec;
    return fs::weakly_canonical(fs::absolute(dir, ec), ec);
}

} // namespace

std::function<bool(const std::string&, std::vector<uint8_t>&)>
data_dir_reader(const std::string& dir) {
    fs::path root = root_of(dir);
    return [root](const std::string& name, std::vector<uint8_t>& out) {
        return any_case(name, [&](const std::string& n) { return read_inside(root, n, out); });
    };
}

std::function<bool(const std::string&, HostFile&)> data_dir_opener(const std::string& dir) {
    fs::path root = root_of(dir);
    return [root](const std::string& name, HostFile& out) {
        return any_case(name, [&](const std::string& n) { return open_inside(root, n, out); });
    };
}

bool holds_show_files(const std::string& dir) {
    std::error_code ec;
    for (const char* name :
         {"quillf.000", "quillf.001", "quillf.002", "quillf.003", "quillf.004", "QUILLF.000",
          "QUILLF.001", "QUILLF.002", "QUILLF.003", "QUILLF.004"}) {
        if (fs::is_regular_file(fs::path(dir) / name, ec)) return true;
    }
    return false;
}

std::vector<std::string> default_data_dirs() {
    std::vector<std::string> dirs = {"."};
    std::error_code ec;
    fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
    if (!ec) {
        dirs.push_back((bin / "data").string());
        dirs.push_back((bin.parent_path() / "share" / "quillfern" / "data").string());
    }
    return dirs;
}

std::string default_data_dir() {
    for (const std::string& dir : default_data_dirs())
        if (holds_show_files(dir)) return dir;
    return ".";
}

std::string no_show_files_note(const std::string& dir, bool given) {
    if (holds_show_files(dir)) return "";
    const std::string files = "the show's files (quillf.000 to quillf.004)";
    const std::string goes_on = "; the show runs without them";
    if (given) return "--data " + dir + " holds none of " + files + goes_on;
    std::string looked;
    const std::vector<std::string> dirs = default_data_dirs();
    for (size_t i = 0; i < dirs.size(); i++) {
        std::string where = dirs[i];
        if (where == ".") {
            std::error_code ec;
            where = "the current directory (" + fs::current_path(ec).string() + ")";
        }
        looked += (i == 0 ? "" : i + 1 == dirs.size() ? " or " : ", ") + where;
    }
    return "none of " + files + " in " + looked + goes_on + " (--data DIR gives their folder)";
}

std::string data_dir_problem(const std::string& dir) {
    std::error_code ec;
    fs::file_status st = fs::status(dir, ec);
    if (!fs::exists(st)) return "--data: no such folder: " + dir;
    if (!fs::is_directory(st)) return "--data: not a folder: " + dir;
    return "";
}

std::vector<std::string> data_dir_texts(const std::string& dir, ShowTexts& out) {
    std::vector<std::string> errors;
    out = ShowTexts{};
    for (const char* name : {SCROLL_TEXT_FILE, DIALOGUE_TEXT_FILE}) {
        const fs::path path = fs::path(dir) / name;
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) continue;
        const std::string shown = path.string();
        std::ifstream in(path, std::ios::binary);
        if (!fs::is_regular_file(path, ec) || !in) {
            errors.push_back(shown + ": cannot be read" +
                             (fs::is_directory(path, ec) ? ": a folder, not a file" : ""));
            continue;
        }
        const std::string content{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
        if (name == SCROLL_TEXT_FILE)
            out.scroll = scroll_text_of(shown, content, errors);
        else
            out.dialogue = dialogue_lines_of(shown, content, errors);
    }
    if (!errors.empty()) out = ShowTexts{};
    return errors;
}
