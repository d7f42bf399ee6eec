#include "host/data_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

bool read_inside(const fs::path& root, const std::string& name, std::vector<uint8_t>& out) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(root / name, ec);
    if (ec || !fs::is_regular_file(p, ec)) return false;
    auto rel = p.lexically_relative(root);
    if (rel.empty() || rel.begin()->string() == ".." || rel.has_parent_path()) return false;
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

std::function<bool(const std::string&, std::vector<uint8_t>&)>
data_dir_reader(const std::string& dir) {
    std::error_code ec;
    fs::path root = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    return [root](const std::string& name, std::vector<uint8_t>& out) {
        if (name.find_first_of("/\\") != std::string::npos ||
            name.find("..") != std::string::npos) {
            return false;
        }
        std::string lower = name, upper = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        return read_inside(root, name, out) || read_inside(root, lower, out) ||
               read_inside(root, upper, out);
    };
}

namespace {

bool holds_show_files(const fs::path& dir) {
    std::error_code ec;
    for (const char* name :
         {"quillf.000", "quillf.001", "quillf.002", "quillf.003", "quillf.004", "QUILLF.000",
          "QUILLF.001", "QUILLF.002", "QUILLF.003", "QUILLF.004"}) {
        if (fs::is_regular_file(dir / name, ec)) return true;
    }
    return false;
}

} // namespace

std::string default_data_dir() {
    if (holds_show_files(".")) return ".";
    std::error_code ec;
    fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / "data";
    if (!ec && fs::is_directory(beside, ec)) return beside.string();
    return ".";
}

std::string data_dir_problem(const std::string& dir) {
    std::error_code ec;
    fs::file_status st = fs::status(dir, ec);
    if (!fs::exists(st)) return "--data: no such folder: " + dir;
    if (!fs::is_directory(st)) return "--data: not a folder: " + dir;
    return "";
}
