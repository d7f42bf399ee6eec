// `qfasset pack DIR OUT`: the intro of a data folder as a web page for someone else, a
// folder that any static web server serves as it is (no special headers), or with --zip
// one zip file of it.

#include "edit.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

extern char** environ;

namespace qfasset {

namespace {

constexpr const char* PAGE[] = {"index.html", "quillfern.js", "quillfern-core.js",
                                "quillfern-core.wasm"};
constexpr const char* DATA[] = {"quillf.000", "quillf.001", "quillf.002", "quillf.003",
                                "quillf.004"};
constexpr const char* TEXTS[] = {"scroll.txt", "dialogue.txt"};

constexpr const char* README = R"(This folder is an intro for the Quillfern player: a 1994-style VGA
intro running on a virtual PC, in your browser.

To watch it, serve this folder with any static web server and open the address it gives,
for example:

    python3 -m http.server 8000      (then open http://127.0.0.1:8000/)

A page opened straight from the disk (file://) cannot load the player's WebAssembly.
Click the picture or press a key for sound. Keys: 1 to 4 choose the sound, Y or N answer,
ESC ends a scene, + and - shorten and lengthen the pause between lines.

Files: index.html, quillfern.js and quillfern-core.js/.wasm are the player; quillf.000 to
quillf.004 are the intro's tune, pictures and fonts, scroll.txt and dialogue.txt its texts.
)";

// The file of a data folder by its name in any case, as the show finds it; "" if none.
fs::path any_case(const fs::path& dir, const std::string& name) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (n == name && fs::is_regular_file(it->path(), ec)) return it->path();
    }
    return {};
}

void copy_into(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw AssetError("cannot copy " + from.string() + " to " + to.string() + ": " +
                         ec.message());
}

// zip -q -r OUT . in folder, without a shell between (the names are the caller's).
void zip_folder(const fs::path& folder, const fs::path& out) {
    const std::string out_path = fs::absolute(out).string(), dir = folder.string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const char* argv[] = {"zip", "-q", "-r", "-X", out_path.c_str(), ".", nullptr};
    pid_t pid = 0;
    const int failed =
        posix_spawnp(&pid, "zip", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
        throw AssetError("cannot run zip (" + std::string(std::strerror(failed)) +
                         "); on Debian: apt-get install -y zip");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw AssetError("zip could not write " + out.string());
}

} // namespace

std::string pack_intro(const std::string& dir_name, const std::string& out_name,
                       const std::string& web_name, bool zip, bool force) {
    const fs::path dir(dir_name), out(out_name), web(web_name);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw AssetError(dir_name + " is not a folder");
    for (const char* name : PAGE)
        if (!fs::is_regular_file(web / name, ec))
            throw AssetError("the page's " + (web / name).string() +
                             " is missing: build it first (make web), or give --web DIR");
    for (const char* name : DATA)
        if (any_case(dir, name).empty())
            throw AssetError(dir_name + " has no " + name + "; qfasset check " + dir_name +
                             " says what the show needs");
    if (fs::exists(out, ec) && !force)
        throw AssetError(out_name + " exists; give --force to replace it");
    // the folder made beside OUT, then put in place (or zipped)
    const fs::path parent = fs::absolute(out).parent_path();
    fs::create_directories(parent, ec);
    const fs::path stage = parent / ("." + out.filename().string() + ".packing");
    fs::remove_all(stage, ec);
    fs::create_directories(stage, ec);
    if (ec) throw AssetError("cannot create " + stage.string() + ": " + ec.message());
    try {
        for (const char* name : PAGE) copy_into(web / name, stage / name);
        for (const char* name : DATA) copy_into(any_case(dir, name), stage / name);
        for (const char* name : TEXTS)
            if (fs::path t = any_case(dir, name); !t.empty()) copy_into(t, stage / name);
        std::ofstream(stage / "README.txt") << README;
        if (zip) {
            fs::remove(out, ec);
            zip_folder(stage, out);
            fs::remove_all(stage, ec);
        } else {
            fs::remove_all(out, ec);
            fs::rename(stage, out, ec);
            if (ec) throw AssetError("cannot put " + out_name + " in place: " + ec.message());
        }
    } catch (...) {
        fs::remove_all(stage, ec);
        throw;
    }
    return zip ? out_name + ": the intro of " + dir_name + " as one zip of its web page"
               : out_name + ": the intro of " + dir_name +
                     " as a web page; serve the folder (python3 -m http.server) and open it";
}

} // namespace qfasset
