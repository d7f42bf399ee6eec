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

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw AssetError("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string base64(const std::string& bytes) {
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
        out += A[v >> 18 & 63];
        out += A[v >> 12 & 63];
        out += i + 1 < bytes.size() ? A[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? A[v & 63] : '=';
    }
    return out;
}

// A script's text inside the page: a "</script" in it would end the element.
std::string inline_script(std::string js) {
    for (size_t at = 0; (at = js.find("</script", at)) != std::string::npos; at += 2)
        js.replace(at, 2, "<\\/");
    return "<script>\n" + js + "\n</script>";
}

void replace_once(std::string& s, const std::string& what, const std::string& with) {
    const size_t at = s.find(what);
    if (at == std::string::npos) throw AssetError("the page's index.html has no " + what);
    s.replace(at, what.size(), with);
}

// What both packs need before they write anything: the folder, the page's files, the five
// data files in the folder, and OUT new (or --force).
void check_pack(const std::string& dir_name, const std::string& out_name,
                const std::string& web_name, bool force) {
    const fs::path dir(dir_name), web(web_name);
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
    if (fs::exists(out_name, ec) && !force)
        throw AssetError(out_name + " exists; give --force to replace it");
}

} // namespace

std::string pack_single_file(const std::string& dir_name, const std::string& out_name,
                             const std::string& web_name, bool force) {
    const fs::path dir(dir_name), web(web_name);
    check_pack(dir_name, out_name, web_name, force);
    // every file the page would fetch, inside it
    std::string files = "<script>\nwindow.QUILLFERN_FILES = {\n";
    auto add = [&](const std::string& name, const fs::path& from) {
        files += "  \"" + name + "\": \"" + base64(slurp(from)) + "\",\n";
    };
    add("quillfern-core.wasm", web / "quillfern-core.wasm");
    for (const char* name : DATA) add(name, any_case(dir, name));
    for (const char* name : TEXTS)
        if (fs::path t = any_case(dir, name); !t.empty()) add(name, t);
    files += "};\n</script>";
    std::string page = slurp(web / "index.html");
    replace_once(page, "<script src=\"quillfern-core.js\"></script>",
                 files + "\n" + inline_script(slurp(web / "quillfern-core.js")));
    replace_once(page, "<script src=\"quillfern.js\"></script>",
                 inline_script(slurp(web / "quillfern.js")));
    write_file(out_name, Bytes(page.begin(), page.end()));
    return out_name + ": the intro of " + dir_name +
           " in one page that runs when opened from the disk, offline";
}

std::string pack_intro(const std::string& dir_name, const std::string& out_name,
                       const std::string& web_name, bool zip, bool force) {
    const fs::path dir(dir_name), out(out_name), web(web_name);
    std::error_code ec;
    check_pack(dir_name, out_name, web_name, force);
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
