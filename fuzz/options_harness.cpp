#include "options_harness.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "host/options/options.h"

namespace fs = std::filesystem;

namespace {

const fs::path& sandbox();

void remove_sandbox() {
    std::error_code ec;
    fs::remove_all(sandbox(), ec);
}

// The folder the parser runs in, made at the first run and removed at exit (registered
// once the folder's name is made, so that it runs before the name is destroyed).
const fs::path& sandbox() {
    static const fs::path dir = [] {
        std::string name = (fs::temp_directory_path() / "qf-fuzz-options-XXXXXX").string();
        if (!mkdtemp(name.data())) {
            std::perror("fuzz_options: cannot make a temporary folder");
            std::abort();
        }
        return fs::path(name);
    }();
    static const int removed_at_exit = std::atexit(remove_sandbox);
    (void)removed_at_exit;
    return dir;
}

// The argument with every path it may hold inside the current folder (options_harness.h).
std::string tamed(std::string a) {
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i] == '/' && (i == 0 || a[i - 1] == '=')) a[i] = '_';
        if (a[i] == '.' && i > 0 && a[i - 1] == '.') a[i] = '_';
    }
    return a;
}

std::vector<std::string> arguments(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"quillfern"};
    if (size == 0) return args;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0;;) {
        const size_t end = input.find('\0', at);
        args.push_back(tamed(input.substr(at, end == std::string::npos ? end : end - at)));
        if (end == std::string::npos) return args;
        at = end + 1;
    }
}

// Standard output and error, C streams and C++ streams alike, in memory from its making
// to end(). libFuzzer and the sanitizers write to the descriptor itself, and so still
// reach the terminal.
class Caught {
  public:
    Caught() {
        out_ = open_memstream(&out_text_, &out_size_);
        err_ = open_memstream(&err_text_, &err_size_);
        if (!out_ || !err_) {
            std::perror("fuzz_options: open_memstream");
            std::abort();
        }
        std::fflush(stdout);
        std::fflush(stderr);
        saved_out_ = stdout;
        saved_err_ = stderr;
        stdout = out_;
        stderr = err_;
        saved_cout_ = std::cout.rdbuf(&cout_);
        saved_cerr_ = std::cerr.rdbuf(&cerr_);
    }
    Caught(const Caught&) = delete;
    Caught& operator=(const Caught&) = delete;

    // Puts the streams back; what each got.
    void end(std::string& out, std::string& err) {
        std::cout.rdbuf(saved_cout_);
        std::cerr.rdbuf(saved_cerr_);
        stdout = saved_out_;
        stderr = saved_err_;
        std::fclose(out_);
        std::fclose(err_);
        out.assign(out_text_, out_size_);
        out += cout_.str();
        err.assign(err_text_, err_size_);
        err += cerr_.str();
        std::free(out_text_);
        std::free(err_text_);
    }

  private:
    char *out_text_ = nullptr, *err_text_ = nullptr;
    size_t out_size_ = 0, err_size_ = 0;
    std::FILE *out_ = nullptr, *err_ = nullptr, *saved_out_ = nullptr, *saved_err_ = nullptr;
    std::stringbuf cout_, cerr_;
    std::streambuf *saved_cout_ = nullptr, *saved_cerr_ = nullptr;
};

// What a run left in the sandbox: the first file and the first folder found, "" for none.
struct Left {
    std::string file, folder;
};

// Runs the parser in the sandbox; its status, what it printed and what it left there
// (removed again).
int parse_in_sandbox(std::vector<std::string>& args, std::string& out, std::string& err,
                     Left& left) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (back < 0 || ::chdir(sandbox().c_str()) != 0) {
        std::perror("fuzz_options: cannot enter the temporary folder");
        std::abort();
    }
    Options options;
    Caught caught;
    const int status = parse_options(static_cast<int>(args.size()), argv.data(), options);
    caught.end(out, err);
    if (::fchdir(back) != 0) {
        std::perror("fuzz_options: cannot go back to the folder it started in");
        std::abort();
    }
    ::close(back);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(sandbox(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string& first = it->is_directory(ec) ? left.folder : left.file;
        if (first.empty()) first = it->path().lexically_relative(sandbox()).string();
    }
    for (const auto& e : fs::directory_iterator(sandbox(), ec)) fs::remove_all(e.path(), ec);
    return status;
}

bool breaks_line(char c) {
    return c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string one_line_problem(const std::string& err) {
    if (err.rfind("quillfern: ", 0) != 0) return "a message that does not start \"quillfern: \"";
    if (err.back() != '\n') return "a message that does not end its line";
    for (size_t i = 0; i + 1 < err.size(); i++) {
        if (breaks_line(err[i])) return "a message of more than one line";
    }
    return "";
}

} // namespace

void fuzz_options_end() {
    remove_sandbox();
}

ParserVerdict fuzz_options(const uint8_t* data, size_t size) {
    std::vector<std::string> args = arguments(data, size);
    std::string out, err;
    Left left;
    const int status = parse_in_sandbox(args, out, err, left);
    const auto verdict = [&](const std::string& problem) {
        if (problem.empty()) return ParserVerdict{"", status == -1};
        return ParserVerdict{"status " + std::to_string(status) + ": " + problem +
                                 (err.empty() ? "" : "\nstandard error: " + err),
                             status == -1};
    };
    if (status != -1 && status != 0 && status != 2) return verdict("no such status");
    if (!left.file.empty()) return verdict("left a file behind: " + left.file);
    if (status != -1 && !left.folder.empty())
        return verdict("did not go on but made " + left.folder);
    if (status == 2) {
        if (!out.empty()) return verdict("refused, and printed on standard output");
        return verdict(one_line_problem(err));
    }
    if (!err.empty()) return verdict("printed on standard error");
    if (status == -1 && !out.empty()) return verdict("went on, and printed on standard output");
    if (status == 0 && out.empty()) return verdict("ended with nothing printed");
    return verdict("");
}
