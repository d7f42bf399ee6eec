// The MC146818 real-time clock and CMOS RAM of an AT.
//
//   port  r/w  register
//   70h   w    index (bits 0-6); bit 7 masks NMI (kept, no effect)
//   71h   r/w  data of the indexed register
//
//   index  register
//   00h    seconds (BCD)          06h  day of week, 1 = Sunday (BCD)
//   02h    minutes (BCD)          07h  day of month (BCD)
//   04h    hours, 24-hour (BCD)   08h  month (BCD)
//   0Ah    status A: bit 7 update in progress (from 244 us before each second begins
//          to the end of its 1984 us update cycle)
//   0Bh    status B: 02h (24-hour, BCD, no interrupts)
//   0Ch    status C: 00h          0Dh  status D: 80h (battery good, time valid)
//   09h    year within century (BCD)   32h  century (BCD)
//   other  CMOS RAM bytes, kept as written
//
// The clock is set at power-on (from the host's local time or an option) and then
// advances with virtual time only; writes to the time registers set it anew.
// Not modelled: alarms, periodic interrupts (IRQ 8), 12-hour and binary modes, the
// SET bit of status B.
#pragma once
#include <cstdint>

#include "pc/clock.h"

constexpr Time RTC_UIP_BEFORE = 244 * PS_PER_US;    // UIP high before the update cycle
constexpr Time RTC_UPDATE_CYCLE = 1984 * PS_PER_US; // the update cycle itself

struct CivilTime {
    int year, month, day, hour, minute, second;
};

struct Rtc {
    int64_t base_seconds; // civil time at virtual time 0, seconds since 0000-03-01
    uint8_t index;        // last index written to port 70h
    uint8_t cmos[128];    // CMOS RAM; time registers are computed
};

void rtc_reset(Rtc& r, const CivilTime& at_power_on);
CivilTime rtc_now(const Rtc& r, Time now);
uint8_t rtc_read(Rtc& r, Time now, uint16_t port);
void rtc_write(Rtc& r, Time now, uint16_t port, uint8_t v);
// The earliest time after t at which a read of port may give another value, as long as
// nothing is written: the next start or end of an update cycle for the data port.
Time rtc_next_change(const Rtc& r, Time t, uint16_t port);

// Calendar helpers shared with the DOS clock.
int64_t civil_to_seconds(const CivilTime& c);
CivilTime seconds_to_civil(int64_t s);
int civil_day_of_week(const CivilTime& c); // 0 = Sunday
uint8_t to_bcd(int v);
