#include "host/report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/output_file.h"

namespace {

const uint8_t REPORTED_VECTORS[6] = {0x08, 0x09, 0x0A, 0x0B, 0x0D, 0x0F};

std::string hex(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

std::string far(FarPtr p) {
    return hex(p.seg, 4) + ":" + hex(p.off, 4);
}

nlohmann::json vectors_json(const MachineSnapshot& s) {
    nlohmann::json j = nlohmann::json::object();
    for (int i = 0; i < 6; i++) j[hex(REPORTED_VECTORS[i], 2) + "h"] = far(s.vectors[i]);
    return j;
}

} // namespace

MachineSnapshot machine_snapshot(const Machine& m) {
    MachineSnapshot s{};
    for (int i = 0; i < 6; i++) s.vectors[i] = mem_get_vector(m.memory, REPORTED_VECTORS[i]);
    return s;
}

bool write_report(const std::string& path, const Machine& m, const RunResult& r,
                  const MachineSnapshot& at_power_on, bool interrupted, std::string* error) {
    Machine& mm = const_cast<Machine&>(m);
    int y, mo, d, h, mi, s, hs;
    dos_clock(m, &y, &mo, &d, &h, &mi, &s, &hs);
    char dos_date[16], dos_time[16], rtc[32];
    std::snprintf(dos_date, sizeof dos_date, "%04d-%02d-%02d", y, mo, d);
    std::snprintf(dos_time, sizeof dos_time, "%02d:%02d:%02d.%02d", h, mi, s, hs);
    CivilTime c = rtc_now(m.rtc, m.clock.now);
    std::snprintf(rtc, sizeof rtc, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    uint8_t port61 =
        system_port_read(m.system_port, m.clock.now, pit_output(mm.pit, m.clock.now, 2));

    nlohmann::json j;
    j["exit_status"] = r.status;
    j["program_ended"] = r.program_ended;
    if (!r.program_ended) j["power_off_reason"] = r.reason;
    if (interrupted) j["interrupted"] = true;
    j["virtual_seconds"] = static_cast<double>(m.clock.now) / static_cast<double>(PS_PER_SECOND);
    j["frames"] = m.vga.frames;
    j["console"] = m.dos.console;
    j["waiting_for_key"] = m.bios.waiting_for_key;
    nlohmann::json mj;
    mj["vectors_at_power_on"] = vectors_json(at_power_on);
    mj["vectors_at_power_off"] = vectors_json(machine_snapshot(m));
    mj["pic_masks"] = {{"master", hex(m.pic.master.imr, 2) + "h"},
                       {"slave", hex(m.pic.slave.imr, 2) + "h"}};
    mj["pit_channel0_divisor"] = pit_divisor(m.pit, 0);
    mj["port_61h"] = hex(port61, 2) + "h";
    mj["dma_channel1_masked"] = dma_masked(m.dma, 1);
    mj["dos_date"] = dos_date;
    mj["dos_time"] = dos_time;
    mj["rtc"] = rtc;
    mj["video_mode"] = hex(mem_read8(m.memory, linear_address(BIOS_DATA_SEG, 0x49)), 2) + "h";
    j["machine"] = mj;
    std::string err;
    if (output_write_whole(path, j.dump(2) + "\n", err)) return true;
    if (error) *error = err;
    return false;
}
