#include "host/terminal/terminal_view.h"

#include <chafa.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "host/session/session.h"
#include "host/session/tty.h"
#include "host/sound/sound_device.h"
#include "pc/front_end.h"

namespace {

constexpr auto DRAW_INTERVAL = std::chrono::milliseconds(40); // at most 25 pictures a second
constexpr double NO_TERMINAL_LINGER = 2; // seconds at the prompt when no key can come

// The terminal's modes while the show is drawn, and what puts them back.
constexpr const char* SCREEN_BEGIN = "\033[?1049h\033[?25l\033[2J";
constexpr const char* SCREEN_END = "\033[0m\033[?25h\033[?1049l";

struct Term {
    Session s;
    bool keys_from_terminal = false;
    bool draw = false;  // standard output is the terminal
    bool plain = false; // and it has no colours: the console's text only, no pictures
    bool plain_noted = false;
    SoundDevice device;
    bool at_prompt = false;
    bool key_at_prompt = false;
    bool quit = false; // Ctrl+Q
    // drawing
    ChafaTermInfo* info = nullptr;
    ChafaCanvas* canvas = nullptr;
    bool truecolor = false;
    int term_cols = 0, term_rows = 0;
    int canvas_cols = 0, canvas_rows = 0;
    std::chrono::steady_clock::time_point drawn_at;
    bool drawn_picture = false; // a picture was drawn: frame drawn_number, drawn_w x drawn_h
    uint64_t drawn_number = 0;
    int drawn_w = 0, drawn_h = 0;
    TextScreen drawn_text;
    bool drawn_is_text = false;
    std::vector<uint32_t> bgra;
    std::string buf;
};

// The sixteen colours of the text attributes, as the BIOS loads them.
const uint32_t TEXT_COLOURS[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                   0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                   0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The colours the terminal has, as its terminfo entry says (through the system's terminfo
// library, loaded only to ask): 0 when TERM is unset, "dumb" or names an entry without
// colours; 8 when the library or the entry cannot be had, as nearly every terminal has.
int terminal_colours() {
    const char* term = std::getenv("TERM");
    if (!term || !*term || std::strcmp(term, "dumb") == 0) return 0;
    int colours = 8;
    if (void* lib = dlopen("libtinfo.so.6", RTLD_LAZY | RTLD_LOCAL)) {
        using SetupTerm = int (*)(const char*, int, int*);
        using GetNum = int (*)(const char*);
        auto setup = reinterpret_cast<SetupTerm>(dlsym(lib, "setupterm"));
        auto getnum = reinterpret_cast<GetNum>(dlsym(lib, "tigetnum"));
        int err = 0;
        if (setup && getnum && setup(term, STDOUT_FILENO, &err) == 0) {
            int n = getnum("colors");
            colours = n > 0 ? n : 0;
        }
        // the library stays loaded: its terminal entry is in use
    }
    return colours;
}

bool same_page(const TextScreen& a, const TextScreen& b) {
    return a.cols == b.cols && a.cells == b.cells && a.cursor_col == b.cursor_col &&
           a.cursor_row == b.cursor_row && a.cursor_shown == b.cursor_shown;
}

// An SGR colour: 24-bit, or the nearest of the terminal's sixteen.
void colour(std::string& out, bool truecolor, bool background, int index) {
    char b[32];
    if (truecolor) {
        uint32_t c = TEXT_COLOURS[index];
        std::snprintf(b, sizeof b, "\033[%d;2;%u;%u;%um", background ? 48 : 38, c >> 16 & 0xFF,
                      c >> 8 & 0xFF, c & 0xFF);
    } else {
        int ansi = ((index & 1) << 2) | (index & 2) | ((index & 4) >> 2); // VGA's BGR order
        int base = background ? (index & 8 ? 100 : 40) : (index & 8 ? 90 : 30);
        std::snprintf(b, sizeof b, "\033[%dm", base + ansi);
    }
    out += b;
}

void terminal_size(Term& t) {
    winsize ws{};
    int cols = 80, rows = 24;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    if (cols != t.term_cols || rows != t.term_rows) {
        t.term_cols = cols;
        t.term_rows = rows;
        t.buf += "\033[0m\033[2J"; // resized: everything again
        t.drawn_picture = false;
        t.drawn_text = TextScreen{0, 0, {}, 0, 0, false};
    }
}

void draw_text(Term& t, const Machine& m) {
    TextScreen p = machine_text_screen(m);
    if (t.drawn_is_text && same_page(p, t.drawn_text)) return;
    if (!t.drawn_is_text) t.buf += "\033[0m\033[2J";
    int x0 = std::max(0, (t.term_cols - p.cols) / 2), y0 = std::max(0, (t.term_rows - p.rows) / 2);
    int cols = std::min(p.cols, t.term_cols), rows = std::min(p.rows, t.term_rows);
    for (int r = 0; r < rows; r++) {
        char pos[48];
        std::snprintf(pos, sizeof pos, "\033[%d;%dH", y0 + r + 1, x0 + 1);
        t.buf += pos;
        int last_attr = -1;
        for (int c = 0; c < cols; c++) {
            uint8_t ch = p.cells[(r * p.cols + c) * 2];
            uint8_t attr = p.cells[(r * p.cols + c) * 2 + 1];
            if (attr != last_attr) {
                colour(t.buf, t.truecolor, false, attr & 0x0F);
                colour(t.buf, t.truecolor, true, (attr >> 4) & 0x07); // bit 7: blink
                last_attr = attr;
            }
            if (ch == 0) ch = ' ';
            t.buf += cp437_to_utf8(&ch, 1);
        }
    }
    t.buf += "\033[0m";
    if (p.cursor_shown && p.cursor_row >= 0 && p.cursor_row < rows && p.cursor_col < cols) {
        char pos[48];
        std::snprintf(pos, sizeof pos, "\033[%d;%dH\033[?25h", y0 + p.cursor_row + 1,
                      x0 + p.cursor_col + 1);
        t.buf += pos;
    } else {
        t.buf += "\033[?25l";
    }
    t.drawn_text = std::move(p);
    t.drawn_is_text = true;
}

// The picture fitted at 4:3 into the terminal, whose cells are about twice as high as wide.
void draw_picture(Term& t, const VgaFrame& f) {
    if (!t.drawn_is_text && t.drawn_picture && f.width == t.drawn_w && f.height == t.drawn_h &&
        f.row_changed.size() == static_cast<size_t>(f.height) &&
        std::none_of(f.row_changed.begin(), f.row_changed.end(),
                     [&](uint64_t n) { return n > t.drawn_number; }))
        return; // the same picture
    if (t.drawn_is_text) t.buf += "\033[0m\033[?25l\033[2J";
    t.drawn_is_text = false;
    int cols = t.term_cols, rows = cols * 3 / 8;
    if (rows > t.term_rows) {
        rows = t.term_rows;
        cols = std::min(t.term_cols, rows * 8 / 3);
    }
    cols = std::max(cols, 1);
    rows = std::max(rows, 1);
    if (!t.canvas || cols != t.canvas_cols || rows != t.canvas_rows) {
        if (t.canvas) chafa_canvas_unref(t.canvas);
        ChafaSymbolMap* symbols = chafa_symbol_map_new();
        chafa_symbol_map_add_by_tags(
            symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
        ChafaCanvasConfig* config = chafa_canvas_config_new();
        chafa_canvas_config_set_geometry(config, cols, rows);
        chafa_canvas_config_set_canvas_mode(config, t.truecolor ? CHAFA_CANVAS_MODE_TRUECOLOR
                                                                : CHAFA_CANVAS_MODE_INDEXED_240);
        chafa_canvas_config_set_symbol_map(config, symbols);
        t.canvas = chafa_canvas_new(config);
        chafa_canvas_config_unref(config);
        chafa_symbol_map_unref(symbols);
        t.canvas_cols = cols;
        t.canvas_rows = rows;
    }
    t.bgra.resize(f.pixels.size());
    for (size_t i = 0; i < f.pixels.size(); i++) t.bgra[i] = f.pixels[i] | 0xFF000000u;
    chafa_canvas_draw_all_pixels(t.canvas, CHAFA_PIXEL_BGRA8_UNASSOCIATED,
                                 reinterpret_cast<const guint8*>(t.bgra.data()), f.width, f.height,
                                 f.width * 4);
    GString* g = chafa_canvas_print(t.canvas, t.info);
    int x0 = (t.term_cols - cols) / 2 + 1, y0 = (t.term_rows - rows) / 2 + 1;
    const char* p = g->str;
    for (int r = 0; r < rows && p; r++) {
        const char* nl = std::strchr(p, '\n');
        char pos[48];
        std::snprintf(pos, sizeof pos, "\033[%d;%dH", y0 + r, x0);
        t.buf += pos;
        t.buf.append(p, nl ? static_cast<size_t>(nl - p) : std::strlen(p));
        p = nl ? nl + 1 : nullptr;
    }
    g_string_free(g, TRUE);
    t.buf += "\033[0m";
    t.drawn_picture = true;
    t.drawn_number = f.number;
    t.drawn_w = f.width;
    t.drawn_h = f.height;
}

void flush_out(Term& t) {
    terminal_write(t.buf);
    t.buf.clear();
}

// After `fg`: the terminal's modes again and everything drawn anew.
void draw_again(Term& t) {
    t.buf = SCREEN_BEGIN;
    t.drawn_picture = false;
    t.drawn_is_text = false;
    t.term_cols = t.term_rows = 0;
}

void draw(Term& t, const Machine& m) {
    if (!t.draw) return;
    const VgaFrame& f = machine_last_frame(m);
    bool text = f.width == 720; // 9-dot characters: text mode
    if (t.plain) {
        if (!text && f.width > 0 && !t.plain_noted) {
            t.plain_noted = true;
            session_say("the pictures need a colour terminal: this one shows the text only");
        }
        return;
    }
    if (!terminal_in_foreground()) return; // stopped and sent to the background: not ours
    if (terminal_continued()) draw_again(t);
    auto now = std::chrono::steady_clock::now();
    if (now - t.drawn_at < DRAW_INTERVAL) return;
    t.drawn_at = now;
    terminal_size(t);
    // a text page that the terminal cannot hold is drawn as the picture it makes, scaled
    bool fits = false;
    if (text) {
        TextScreen p = machine_text_screen(m);
        fits = t.term_cols >= p.cols && t.term_rows >= p.rows;
    }
    if (fits)
        draw_text(t, m);
    else if (f.width > 0)
        draw_picture(t, f);
    flush_out(t);
}

bool terminal_hears(void* ctx) {
    return static_cast<const Term*>(ctx)->device.id != 0;
}

void terminal_sound(void* ctx, const std::vector<int16_t>& pcm) {
    sound_device_queue(static_cast<Term*>(ctx)->device, pcm);
}

// The sound so far has been queued: waits for the device's queue, or for the wall clock.
void pace(Term& t, Machine& m) {
    if (t.device.id)
        sound_device_wait(t.device, SOUND_QUEUE_MARK_MS); // as in the window
    else
        session_wait_wall_clock(t.s, machine_now(m), true);
}

// What was typed; at DOS's prompt any key powers the machine off.
void read_keys(Term& t, Machine& m) {
    if (!t.keys_from_terminal) return;
    std::string typed = terminal_read_available();
    if (t.at_prompt)
        t.key_at_prompt = t.key_at_prompt || !typed.empty();
    else {
        double seek = 0;
        t.quit = terminal_type_keys(m, typed, true, &seek) || t.quit;
        if (seek != 0 && !t.quit) {
            const double now = static_cast<double>(machine_now(m)) / PS_PER_SECOND;
            session_seek(t.s, m, seek == SEEK_HOME ? 0 : std::max(0.0, now + seek));
        }
    }
}

void check_power(Term& t) {
    if (t.quit) throw PowerOff{0, QUIT_KEY_REASON};
    if (t.key_at_prompt) throw PowerOff{0, ""};
}

void on_frame(void* ctx, Machine& m) {
    auto& t = *static_cast<Term*>(ctx);
    pace(t, m);
    draw(t, m);
    read_keys(t, m);
    check_power(t);
}

void on_slice(void* ctx, Machine& m) {
    auto& t = *static_cast<Term*>(ctx);
    if (t.device.id) pace(t, m);
    read_keys(t, m);
    check_power(t);
}

void on_prompt(void* ctx, Machine&) {
    static_cast<Term*>(ctx)->at_prompt = true;
}

void on_console(void* ctx, const std::string& s) {
    const Term& t = *static_cast<Term*>(ctx);
    if (!t.draw || t.plain) session_write_console(s); // else on the text screen
}

void end_drawing(Term& t) {
    if (t.canvas) chafa_canvas_unref(t.canvas);
    if (t.info) chafa_term_info_unref(t.info);
    t.canvas = nullptr;
    t.info = nullptr;
}

const FrontEndCalls TERMINAL_CALLS = {on_frame,  on_slice,       on_console,
                                      on_prompt, terminal_sound, terminal_hears};

} // namespace

int run_terminal(const Options& o) {
    auto t = std::make_unique<Term>();
    if (int failed = session_open(t->s, o); failed >= 0) return failed;
    std::string why;
    t->device.volume = o.volume;
    if (!sound_device_open(t->device, why))
        session_say("no sound device (" + why + "): the show runs silent");

    t->keys_from_terminal = !o.have_keys && terminal_raw_begin();
    t->draw = isatty(STDOUT_FILENO);
    t->plain = t->draw && terminal_colours() == 0;
    if (t->draw && !t->plain) {
        const char* ct = std::getenv("COLORTERM");
        t->truecolor = ct && (std::string(ct) == "truecolor" || std::string(ct) == "24bit");
        gchar** env = g_get_environ();
        t->info = chafa_term_db_detect(chafa_term_db_get_default(), env);
        g_strfreev(env);
        // put back on every way out, Ctrl+C and SIGTERM included
        terminal_set_restore(SCREEN_END);
        if (!t->keys_from_terminal) std::atexit(terminal_raw_end);
        t->buf = SCREEN_BEGIN;
        flush_out(*t);
    }

    // the last screen and the prompt stay until a key (or --linger)
    FrontEnd fe{&TERMINAL_CALLS, t.get()};
    fe.script_keys = !t->keys_from_terminal;
    fe.shows_frames = t->draw;
    fe.linger = t->keys_from_terminal ? -1 : NO_TERMINAL_LINGER;
    session_run(t->s, fe);
    end_drawing(*t);
    terminal_raw_end();       // the terminal as it was found
    if (t->draw && !t->plain) // what the program wrote stays, as after a DOS program
        session_write_console(machine_console_text(*t->s.m));
    int status = session_close(t->s);
    sound_device_close(t->device);
    return status;
}
