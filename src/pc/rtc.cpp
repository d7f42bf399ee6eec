#include "pc/rtc.h"

#include <cstring>
#include <initializer_list>

namespace {

// Days since 0000-03-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

int from_bcd(uint8_t v) {
    return (v >> 4) * 10 + (v & 0x0F);
}

} // namespace

uint8_t to_bcd(int v) {
    return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10));
}

int64_t civil_to_seconds(const CivilTime& c) {
    return days_from_civil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 +
           c.second;
}

CivilTime seconds_to_civil(int64_t s) {
    int64_t z = s >= 0 ? s / 86400 : (s - 86399) / 86400;
    int64_t secs = s - z * 86400;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    CivilTime c;
    c.year = static_cast<int>(y + (m <= 2));
    c.month = m;
    c.day = d;
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    return c;
}

int civil_day_of_week(const CivilTime& c) {
    int64_t days = days_from_civil(c.year, c.month, c.day); // 0000-03-01 was a Wednesday
    return static_cast<int>(((days + 3) % 7 + 7) % 7);
}

void rtc_reset(Rtc& r, const CivilTime& at_power_on) {
    r.base_seconds = civil_to_seconds(at_power_on);
    r.index = 0;
    std::memset(r.cmos, 0, sizeof r.cmos);
}

CivilTime rtc_now(const Rtc& r, Time now) {
    return seconds_to_civil(r.base_seconds + static_cast<int64_t>(now / PS_PER_SECOND));
}

uint8_t rtc_read(Rtc& r, Time now, uint16_t port) {
    if (port == 0x70) return 0xFF;
    CivilTime c = rtc_now(r, now);
    switch (r.index) {
    case 0x00:
        return to_bcd(c.second);
    case 0x02:
        return to_bcd(c.minute);
    case 0x04:
        return to_bcd(c.hour);
    case 0x06:
        return to_bcd(civil_day_of_week(c) + 1);
    case 0x07:
        return to_bcd(c.day);
    case 0x08:
        return to_bcd(c.month);
    case 0x09:
        return to_bcd(c.year % 100);
    case 0x32:
        return to_bcd(c.year / 100);
    case 0x0A: {
        // MC146818 data sheet: UIP rises 244 us before the update cycle, which takes
        // 1984 us with a 32.768 kHz time base; the registers change as it begins
        Time into_second = now % PS_PER_SECOND;
        bool uip = into_second >= PS_PER_SECOND - RTC_UIP_BEFORE || into_second < RTC_UPDATE_CYCLE;
        return static_cast<uint8_t>(0x26 | (uip ? 0x80 : 0));
    }
    case 0x0B:
        return 0x02;
    case 0x0C:
        return 0x00;
    case 0x0D:
        return 0x80;
    default:
        return r.cmos[r.index];
    }
}

void rtc_write(Rtc& r, Time now, uint16_t port, uint8_t v) {
    if (port == 0x70) {
        r.index = v & 0x7F;
        return;
    }
    CivilTime c = rtc_now(r, now);
    int* field = nullptr;
    switch (r.index) {
    case 0x00:
        field = &c.second;
        break;
    case 0x02:
        field = &c.minute;
        break;
    case 0x04:
        field = &c.hour;
        break;
    case 0x07:
        field = &c.day;
        break;
    case 0x08:
        field = &c.month;
        break;
    case 0x09:
        c.year = c.year / 100 * 100 + from_bcd(v);
        break;
    case 0x32:
        c.year = from_bcd(v) * 100 + c.year % 100;
        break;
    default:
        r.cmos[r.index] = v;
        return;
    }
    if (field) *field = from_bcd(v);
    r.base_seconds = civil_to_seconds(c) - static_cast<int64_t>(now / PS_PER_SECOND);
}

Time rtc_next_change(const Rtc&, Time t, uint16_t port) {
    if (port == 0x70) return TIME_NEVER;
    // Every register the clock computes changes at a second's start, where the update
    // cycle begins, or where the update flag rises or falls; the CMOS bytes only when
    // written.
    Time second = t - t % PS_PER_SECOND;
    for (Time c : {second + RTC_UPDATE_CYCLE, second + PS_PER_SECOND - RTC_UIP_BEFORE})
        if (c > t) return c;
    return second + PS_PER_SECOND;
}
