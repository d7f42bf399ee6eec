#include "host/web/web_sound.h"

WebSound::WebSound(double rate) {
    sound_filter_init(filter_, rate, WEB_SOUND_TAPS);
}

void WebSound::process(const float* in, size_t n, std::vector<float>& out) {
    sound_filter_run(filter_, in, n, out);
}
