#include "pc/dos.h"

#include <algorithm>
#include <memory>

#include "pc/cp437.h"
#include "pc/machine.h"

namespace {

constexpr uint16_t ADDR_INT21 = 0x0FB2;

void set_carry(Regs& r, bool carry) {
    r.x.cflag = carry;
    r.x.flags = static_cast<uint16_t>(carry ? (r.x.flags | FLAG_CARRY) : (r.x.flags & ~FLAG_CARRY));
}

void fail(Regs& r, uint16_t code) {
    r.x.ax = code;
    set_carry(r, true);
}

int days_in_month(int y, int mo) {
    static const int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return mo == 2 && leap ? 29 : DAYS[mo - 1];
}

void console_write(Machine& m, const uint8_t* text, size_t n) {
    for (size_t i = 0; i < n; i++) {
        Regs r{};
        SegRegs s{};
        r.h.ah = 0x0E;
        r.h.al = text[i];
        machine_int(m, 0x10, r, s);
    }
    std::string u = cp437_to_utf8(text, n);
    m.dos.console += u;
    if (m.hooks.on_console && !u.empty()) m.hooks.on_console(m.hooks.ctx, u);
}

void console_char(Machine& m, uint8_t c) {
    console_write(m, &c, 1);
}

// Takes the midnight flag into the DOS date, as DOS does on every clock call.
void roll_date(Machine& m) {
    uint32_t flag = linear_address(BIOS_DATA_SEG, 0x70);
    if (!mem_read8(m.memory, flag)) return;
    mem_write8(m.memory, flag, 0);
    Dos& d = m.dos;
    if (++d.day > days_in_month(d.year, d.month)) {
        d.day = 1;
        if (++d.month > 12) {
            d.month = 1;
            d.year++;
        }
    }
}

// --- memory control blocks ---------------------------------------------------------

struct Mcb {
    uint8_t type;   // 'M', or 'Z' for the last
    uint16_t owner; // PSP of the owner, 0 when free
    uint16_t size;  // paragraphs after the block
};

Mcb mcb_get(const Machine& m, uint16_t seg) {
    uint32_t a = linear_address(seg, 0);
    return Mcb{mem_read8(m.memory, a), mem_read16(m.memory, a + 1), mem_read16(m.memory, a + 3)};
}

void mcb_put(Machine& m, uint16_t seg, const Mcb& b) {
    uint32_t a = linear_address(seg, 0);
    mem_write8(m.memory, a, b.type);
    mem_write16(m.memory, a + 1, b.owner);
    mem_write16(m.memory, a + 3, b.size);
}

bool mcb_valid(const Mcb& b) {
    return b.type == 'M' || b.type == 'Z';
}

// Joins the free blocks that follow the block at seg into it.
void mcb_coalesce(Machine& m, uint16_t seg) {
    Mcb b = mcb_get(m, seg);
    while (b.type == 'M') {
        uint16_t next = static_cast<uint16_t>(seg + 1 + b.size);
        Mcb n = mcb_get(m, next);
        if (!mcb_valid(n) || n.owner != 0) break;
        b.size = static_cast<uint16_t>(b.size + 1 + n.size);
        b.type = n.type;
    }
    mcb_put(m, seg, b);
}

// Cuts the block at seg to size paragraphs; the rest becomes a free block.
void mcb_split(Machine& m, uint16_t seg, uint16_t size) {
    Mcb b = mcb_get(m, seg);
    if (b.size <= size) return;
    Mcb rest{b.type, 0, static_cast<uint16_t>(b.size - size - 1)};
    mcb_put(m, static_cast<uint16_t>(seg + 1 + size), rest);
    b.type = 'M';
    b.size = size;
    mcb_put(m, seg, b);
}

// True when seg is the start of a memory control block of the chain.
bool mcb_in_chain(const Machine& m, uint16_t seg) {
    uint16_t s = m.dos.arena;
    for (;;) {
        if (s == seg) return true;
        Mcb b = mcb_get(m, s);
        if (!mcb_valid(b) || b.type == 'Z') return false;
        s = static_cast<uint16_t>(s + 1 + b.size);
        if (s >= MEMORY_TOP || s < m.dos.arena) return false;
    }
}

void dos_allocate(Machine& m, Regs& r) {
    uint16_t want = r.x.bx;
    uint16_t largest = 0;
    uint16_t s = m.dos.arena;
    for (;;) {
        Mcb b = mcb_get(m, s);
        if (!mcb_valid(b)) return fail(r, DOS_ERR_MCB_DESTROYED);
        if (b.owner == 0) {
            mcb_coalesce(m, s);
            b = mcb_get(m, s);
            if (b.size >= want) {
                mcb_split(m, s, want);
                b = mcb_get(m, s);
                b.owner = PROGRAM_PSP;
                mcb_put(m, s, b);
                r.x.ax = static_cast<uint16_t>(s + 1);
                set_carry(r, false);
                return;
            }
            if (b.size > largest) largest = b.size;
        }
        if (b.type == 'Z') break;
        s = static_cast<uint16_t>(s + 1 + b.size);
    }
    r.x.bx = largest;
    fail(r, DOS_ERR_NO_MEMORY);
}

void dos_free(Machine& m, Regs& r, uint16_t es) {
    uint16_t seg = static_cast<uint16_t>(es - 1);
    if (es <= m.dos.arena || !mcb_in_chain(m, seg)) return fail(r, DOS_ERR_BAD_BLOCK);
    Mcb b = mcb_get(m, seg);
    b.owner = 0;
    mcb_put(m, seg, b);
    set_carry(r, false);
}

void dos_resize(Machine& m, Regs& r, uint16_t es) {
    uint16_t seg = static_cast<uint16_t>(es - 1);
    if (es <= m.dos.arena || !mcb_in_chain(m, seg)) return fail(r, DOS_ERR_BAD_BLOCK);
    uint16_t want = r.x.bx;
    Mcb b = mcb_get(m, seg);
    uint16_t owner = b.owner;
    uint16_t old_size = b.size;
    if (want > b.size) {
        b.owner = 0; // let the free blocks after it join
        mcb_put(m, seg, b);
        mcb_coalesce(m, seg);
        b = mcb_get(m, seg);
        b.owner = owner;
        mcb_put(m, seg, b);
        if (b.size < want) {
            r.x.bx = b.size;
            mcb_split(m, seg, old_size); // a refused resize leaves the block as it was
            fail(r, DOS_ERR_NO_MEMORY);
            return;
        }
    }
    mcb_split(m, seg, want);
    set_carry(r, false);
}

// --- files -------------------------------------------------------------------------

std::string read_asciz(const Machine& m, uint16_t seg, uint16_t off) {
    std::string s;
    for (int i = 0; i < 128; i++) {
        uint8_t c = mem_read8(m.memory, linear_address(seg, static_cast<uint16_t>(off + i)));
        if (!c) break;
        s += static_cast<char>(c);
    }
    return s;
}

DosFile* file_of(Machine& m, uint16_t h) {
    if (h < 5 || h >= DOS_MAX_FILES || !m.dos.files[h].open) return nullptr;
    return &m.dos.files[h];
}

// The host's file of that name, from whichever reader the configuration has.
bool host_open(Machine& m, const std::string& name, HostFile& out) {
    if (m.config.open_file) return m.config.open_file(name, out) && out.read;
    std::vector<uint8_t> data;
    if (!m.config.read_file || !m.config.read_file(name, data)) return false;
    out = host_file_of_bytes(std::move(data));
    return true;
}

void dos_open(Machine& m, Regs& r, SegRegs& s) {
    std::string name = read_asciz(m, s.ds, r.x.dx);
    HostFile file;
    if (!dos_name_allowed(name) || !host_open(m, name, file)) return fail(r, DOS_ERR_NOT_FOUND);
    if (file.size > UINT32_MAX) file.size = UINT32_MAX; // as far as a DOS file pointer goes
    for (int h = 5; h < DOS_MAX_FILES; h++) {
        if (!m.dos.files[h].open) {
            m.dos.files[h] = DosFile{true, std::move(file), 0};
            r.x.ax = static_cast<uint16_t>(h);
            set_carry(r, false);
            return;
        }
    }
    fail(r, 4); // too many open files
}

void dos_read(Machine& m, Regs& r, SegRegs& s) {
    DosFile* f = file_of(m, r.x.bx);
    if (!f) {
        if (r.x.bx == 0) { // standard input: nothing redirected
            r.x.ax = 0;
            set_carry(r, false);
            return;
        }
        return fail(r, DOS_ERR_BAD_HANDLE);
    }
    uint64_t left = f->pos < f->file.size ? f->file.size - f->pos : 0;
    uint16_t want = static_cast<uint16_t>(left < r.x.cx ? left : r.x.cx);
    std::vector<uint8_t> buf(want);
    size_t got = want ? f->file.read(f->pos, buf.data(), want) : 0;
    uint16_t n = static_cast<uint16_t>(got < want ? got : want);
    for (uint16_t i = 0; i < n; i++) {
        mem_write8(m.memory, linear_address(s.ds, static_cast<uint16_t>(r.x.dx + i)), buf[i]);
    }
    f->pos += n;
    r.x.ax = n;
    set_carry(r, false);
}

void dos_write(Machine& m, Regs& r, SegRegs& s) {
    if (r.x.bx != 1 && r.x.bx != 2) return fail(r, file_of(m, r.x.bx) ? 5 : DOS_ERR_BAD_HANDLE);
    std::vector<uint8_t> buf(r.x.cx);
    for (uint16_t i = 0; i < r.x.cx; i++) {
        buf[i] = mem_read8(m.memory, linear_address(s.ds, static_cast<uint16_t>(r.x.dx + i)));
    }
    console_write(m, buf.data(), buf.size());
    r.x.ax = r.x.cx;
    set_carry(r, false);
}

void dos_seek(Machine& m, Regs& r) {
    DosFile* f = file_of(m, r.x.bx);
    if (!f) return fail(r, DOS_ERR_BAD_HANDLE);
    int64_t off = static_cast<int32_t>(static_cast<uint32_t>(r.x.cx) << 16 | r.x.dx);
    int64_t base = r.h.al == 0 ? 0 : r.h.al == 1 ? f->pos : static_cast<int64_t>(f->file.size);
    if (r.h.al > 2) return fail(r, 1);
    int64_t pos = base + off;
    if (pos < 0) return fail(r, 0x19);
    f->pos = static_cast<uint32_t>(pos);
    r.x.ax = static_cast<uint16_t>(pos);
    r.x.dx = static_cast<uint16_t>(pos >> 16);
    set_carry(r, false);
}

// --- console input -----------------------------------------------------------------

void dos_line_input(Machine& m, Regs& r, SegRegs& s) {
    uint32_t buf = linear_address(s.ds, r.x.dx);
    uint8_t size = mem_read8(m.memory, buf);
    if (size == 0) return;
    uint8_t start_column = mem_read8(m.memory, linear_address(BIOS_DATA_SEG, 0x50));
    uint8_t count = 0;
    for (;;) {
        Regs k{};
        SegRegs ks{};
        k.h.ah = 0x00;
        machine_int(m, 0x16, k, ks);
        uint8_t ch = k.h.al;
        if (ch == 0x0D) {
            mem_write8(m.memory, linear_address(s.ds, static_cast<uint16_t>(r.x.dx + 2 + count)),
                       0x0D);
            console_char(m, 0x0D);
            break;
        }
        if (ch == 0x08) {
            if (count > 0) {
                count--;
                const uint8_t rub[3] = {0x08, ' ', 0x08};
                console_write(m, rub, 3);
            }
            continue;
        }
        if (ch == 0x1B) {
            // ESC cancels the line: DOS echoes a backslash, starts a new line and indents
            // it to the column where the input began
            std::vector<uint8_t> cancel = {'\\', 0x0D, 0x0A};
            cancel.insert(cancel.end(), start_column, ' ');
            console_write(m, cancel.data(), cancel.size());
            count = 0;
            continue;
        }
        if (ch < 0x20) continue;
        if (count + 1 >= size) { // no room but for the CR: the key is refused with a bell
            console_char(m, 0x07);
            continue;
        }
        mem_write8(m.memory, linear_address(s.ds, static_cast<uint16_t>(r.x.dx + 2 + count)), ch);
        count++;
        console_char(m, ch);
    }
    mem_write8(m.memory, buf + 1, count);
}

// --- the dispatcher ----------------------------------------------------------------

void int21(Regs& r, SegRegs& s) {
    Machine& m = machine_current();
    switch (r.h.ah) {
    case 0x02:
        console_char(m, r.h.dl);
        break;
    case 0x09: {
        std::vector<uint8_t> text;
        for (uint16_t i = 0; i < 0xFFFF; i++) {
            uint8_t c =
                mem_read8(m.memory, linear_address(s.ds, static_cast<uint16_t>(r.x.dx + i)));
            if (c == '$') break;
            text.push_back(c);
        }
        console_write(m, text.data(), text.size());
        break;
    }
    case 0x0A:
        dos_line_input(m, r, s);
        break;
    case 0x25:
        mem_set_vector(m.memory, r.h.al, FarPtr{s.ds, r.x.dx});
        break;
    case 0x35: {
        FarPtr p = mem_get_vector(m.memory, r.h.al);
        s.es = p.seg;
        r.x.bx = p.off;
        break;
    }
    case 0x2A:
        roll_date(m);
        r.x.cx = static_cast<uint16_t>(m.dos.year);
        r.h.dh = static_cast<uint8_t>(m.dos.month);
        r.h.dl = static_cast<uint8_t>(m.dos.day);
        r.h.al =
            static_cast<uint8_t>(civil_day_of_week({m.dos.year, m.dos.month, m.dos.day, 0, 0, 0}));
        break;
    case 0x2B:
        roll_date(m);
        if (r.x.cx < 1980 || r.x.cx > 2099 || r.h.dh < 1 || r.h.dh > 12 || r.h.dl < 1 ||
            r.h.dl > days_in_month(r.x.cx, r.h.dh)) {
            r.h.al = 0xFF;
        } else {
            m.dos.year = r.x.cx;
            m.dos.month = r.h.dh;
            m.dos.day = r.h.dl;
            r.h.al = 0;
        }
        break;
    case 0x2C: {
        roll_date(m);
        int y, mo, d, h, mi, se, hs;
        dos_clock(m, &y, &mo, &d, &h, &mi, &se, &hs);
        r.h.ch = static_cast<uint8_t>(h);
        r.h.cl = static_cast<uint8_t>(mi);
        r.h.dh = static_cast<uint8_t>(se);
        r.h.dl = static_cast<uint8_t>(hs);
        break;
    }
    case 0x2D:
        if (r.h.ch > 23 || r.h.cl > 59 || r.h.dh > 59 || r.h.dl > 99) {
            r.h.al = 0xFF;
        } else {
            uint64_t hund = ((r.h.ch * 60ull + r.h.cl) * 60 + r.h.dh) * 100 + r.h.dl;
            uint32_t ticks = static_cast<uint32_t>(hund * TICKS_PER_DAY / 8640000);
            mem_write32(m.memory, linear_address(BIOS_DATA_SEG, 0x6C), ticks);
            m.dos.set_ticks = ticks;
            m.dos.set_hundredths = static_cast<uint32_t>(hund);
            mem_write8(m.memory, linear_address(BIOS_DATA_SEG, 0x70), 0);
            r.h.al = 0;
        }
        break;
    case 0x3D:
        dos_open(m, r, s);
        break;
    case 0x3E: {
        DosFile* f = file_of(m, r.x.bx);
        if (!f) return fail(r, DOS_ERR_BAD_HANDLE);
        *f = DosFile{};
        set_carry(r, false);
        break;
    }
    case 0x3F:
        dos_read(m, r, s);
        break;
    case 0x40:
        dos_write(m, r, s);
        break;
    case 0x42:
        dos_seek(m, r);
        break;
    case 0x48:
        dos_allocate(m, r);
        break;
    case 0x49:
        dos_free(m, r, s.es);
        break;
    case 0x4A:
        dos_resize(m, r, s.es);
        break;
    case 0x4C:
        throw ProgramExit{r.h.al};
    default:
        fail(r, 1); // invalid function
        break;
    }
}

} // namespace

std::string cp437_to_utf8(const uint8_t* text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        uint8_t c = text[i];
        if (c == 0x0D) continue; // DOS line ends are CR LF; the host's are LF
        uint32_t cp = c < 0x80 ? c : CP437_HIGH[c - 0x80];
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

bool dos_name_allowed(const std::string& name) {
    if (name.empty() || name.size() > 12) return false;
    if (name.find_first_of("/\\:") != std::string::npos) return false;
    if (name.find("..") != std::string::npos) return false;
    for (unsigned char c : name) {
        if (c < 0x21 || c == '*' || c == '?') return false;
    }
    return true;
}

void dos_clock(const Machine& m, int* year, int* month, int* day, int* hour, int* minute,
               int* second, int* hundredths) {
    uint32_t ticks = mem_read32(m.memory, linear_address(BIOS_DATA_SEG, 0x6C));
    CivilTime d{m.dos.year, m.dos.month, m.dos.day, 0, 0, 0};
    if (mem_read8(m.memory, linear_address(BIOS_DATA_SEG, 0x70))) {
        d = seconds_to_civil(civil_to_seconds(d) + 86400);
    }
    uint64_t hund = static_cast<uint64_t>(ticks) * 8640000 / TICKS_PER_DAY;
    if (ticks >= m.dos.set_ticks) { // count from the last set time, so that it reads back exactly
        hund = m.dos.set_hundredths +
               static_cast<uint64_t>(ticks - m.dos.set_ticks) * 8640000 / TICKS_PER_DAY;
        if (hund >= 8640000) hund = static_cast<uint64_t>(ticks) * 8640000 / TICKS_PER_DAY;
    }
    *year = d.year;
    *month = d.month;
    *day = d.day;
    *hour = static_cast<int>(hund / 360000);
    *minute = static_cast<int>(hund / 6000 % 60);
    *second = static_cast<int>(hund / 100 % 60);
    *hundredths = static_cast<int>(hund % 100);
}

HostFile host_file_of_bytes(std::vector<uint8_t> bytes) {
    auto data = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    HostFile f;
    f.size = data->size();
    f.read = [data](uint64_t offset, uint8_t* out, size_t n) -> size_t {
        if (offset >= data->size()) return 0;
        size_t k = std::min<uint64_t>(n, data->size() - offset);
        std::copy_n(data->begin() + static_cast<std::ptrdiff_t>(offset), k, out);
        return k;
    };
    return f;
}

void dos_show_prompt(Machine& m) {
    auto teletype = [&m](uint8_t c) {
        Regs r{};
        SegRegs s{};
        r.h.ah = 0x0E;
        r.h.al = c;
        machine_int(m, 0x10, r, s);
    };
    if (mem_read8(m.memory, linear_address(BIOS_DATA_SEG, 0x50)) != 0) {
        teletype(0x0D);
        teletype(0x0A);
    }
    for (const char* p = DOS_PROMPT; *p; p++) teletype(static_cast<uint8_t>(*p));
}

void dos_install(Machine& m) {
    for (DosFile& f : m.dos.files) f = DosFile{};
    for (int h = 0; h < 5; h++) m.dos.files[h].open = true; // the standard devices
    CivilTime now = rtc_now(m.rtc, m.clock.now);
    m.dos.year = now.year;
    m.dos.month = now.month;
    m.dos.day = now.day;
    m.dos.console.clear();
    m.dos.set_ticks = 0;
    m.dos.set_hundredths = 0;
    unsigned kb = m.config.free_memory_kb;
    uint16_t paras = static_cast<uint16_t>(kb ? kb * 64 : 1);
    m.dos.arena = static_cast<uint16_t>(MEMORY_TOP - paras);
    mcb_put(m, m.dos.arena, Mcb{'Z', 0, static_cast<uint16_t>(paras - 1)});
    FarPtr p{DOS_CODE_SEG, ADDR_INT21};
    cpu_register(m.cpu, p, CodeEntry{nullptr, int21, "dos int 21h"});
    mem_set_vector(m.memory, 0x21, p);
}
