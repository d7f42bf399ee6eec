#include "toolkit/random.h"

namespace {

// A 16-bit xorshift register (shifts 7, 9, 8): it steps through every value but 0.
uint16_t random_state = 1;

} // namespace

void reset_random() {
    random_state = 1;
}

uint16_t random_number() {
    uint16_t x = random_state;
    x = static_cast<uint16_t>(x ^ (x << 7));
    x = static_cast<uint16_t>(x ^ (x >> 9));
    x = static_cast<uint16_t>(x ^ (x << 8));
    random_state = x;
    return x;
}
