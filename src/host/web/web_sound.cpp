#include "host/web/web_sound.h"

WebSound::WebSound(double rate) : chain_(rate) {}

void WebSound::process(const float* in, size_t n, std::vector<float>& out) {
    chain_.process(in, n, out);
}
