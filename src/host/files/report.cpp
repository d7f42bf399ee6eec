#include "host/files/report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/files/output_file.h"

namespace {

// The vectors of the hardware interrupts a program of the show may take over: the first
// controller's timer, keyboard and the lines a card may use, and the whole second
// controller (a card on IRQ 10 takes vector 72h).
const uint8_t REPORTED_VECTORS[] = {0x08, 0x09, 0x0A, 0x0B, 0x0D, 0x0F, 0x70,
                                    0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77};

std::string hex(unsigned v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, v);
    return b;
}

std::string far(FarPtr p) {
    return hex(p.seg, 4) + ":" + hex(p.off, 4);
}

nlohmann::json vectors_json(const MachineState& s) {
    nlohmann::json j = nlohmann::json::object();
    for (uint8_t v : REPORTED_VECTORS) j[hex(v, 2) + "h"] = far(s.vectors[v]);
    return j;
}

nlohmann::json masks_json(const MachineState& s) {
    return {{"master", hex(s.pic_master_mask, 2) + "h"}, {"slave", hex(s.pic_slave_mask, 2) + "h"}};
}

} // namespace

bool write_report(const std::string& path, const RunResult& r, const MachineState& at_power_on,
                  const MachineState& off, bool interrupted, std::string* error, bool display_lost,
                  double started_at_seconds) {
    char dos_date[16], dos_time[16], rtc[32];
    const CivilTime& d = off.dos_clock;
    std::snprintf(dos_date, sizeof dos_date, "%04d-%02d-%02d", d.year, d.month, d.day);
    std::snprintf(dos_time, sizeof dos_time, "%02d:%02d:%02d.%02d", d.hour, d.minute, d.second,
                  off.dos_hundredths);
    const CivilTime& c = off.rtc;
    std::snprintf(rtc, sizeof rtc, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);

    nlohmann::json j;
    j["exit_status"] = r.status;
    j["program_ended"] = r.program_ended;
    if (!r.program_ended) j["power_off_reason"] = r.reason;
    if (interrupted) j["interrupted"] = true;
    if (display_lost) j["display_lost"] = true;
    if (started_at_seconds > 0) j["started_at_seconds"] = started_at_seconds;
    j["virtual_seconds"] = static_cast<double>(off.now) / static_cast<double>(PS_PER_SECOND);
    if (r.program_ended) {
        j["program_end_seconds"] =
            static_cast<double>(r.ended_at) / static_cast<double>(PS_PER_SECOND);
    }
    j["frames"] = off.frames;
    j["console"] = off.console;
    j["waiting_for_key"] = off.waiting_for_key;
    nlohmann::json mj;
    mj["vectors_at_power_on"] = vectors_json(at_power_on);
    mj["vectors_at_power_off"] = vectors_json(off);
    mj["pic_masks"] = masks_json(off);
    mj["pic_masks_at_power_on"] = masks_json(at_power_on);
    mj["pit_channel0_divisor"] = off.pit_channel0_divisor;
    mj["pit_channel0_divisor_at_power_on"] = at_power_on.pit_channel0_divisor;
    mj["port_61h"] = hex(off.port_61h, 2) + "h";
    mj["dma_channel1_masked"] = off.dma_channel1_masked;
    mj["dos_date"] = dos_date;
    mj["dos_time"] = dos_time;
    mj["rtc"] = rtc;
    mj["profile"] = off.machine; // the --machine name
    mj["video_mode"] = hex(off.video_mode, 2) + "h";
    j["machine"] = mj;
    std::string err;
    if (output_write_whole(path, j.dump(2) + "\n", err)) return true;
    if (error) *error = err;
    return false;
}
