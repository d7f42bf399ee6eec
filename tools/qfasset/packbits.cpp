// PackBits (ByteRun1): control byte c, signed; 0..127 = c + 1 literal bytes follow,
// -1..-127 = the next byte repeated 1 - c times, -128 = nothing.

#include "codec.h"

#include <algorithm>
#include <limits>

namespace qfasset {

namespace {
constexpr std::size_t MAX_RUN = 128;
}

// Optimal packing by dynamic programming from the end: best[i] is the fewest bytes that
// encode data[i..size), trying every literal length and every repeat length at i.
Bytes packbits_pack(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint32_t> best(size + 1, 0);
    std::vector<std::int16_t> choice(size + 1, 0); // > 0: literal of n, < 0: repeat of -n
    std::vector<std::uint32_t> same(size + 1, 0);  // length of the run of equal bytes from i
    for (std::size_t i = size; i-- > 0;)
        same[i] = (i + 1 < size && data[i + 1] == data[i]) ? same[i + 1] + 1 : 1;
    for (std::size_t i = size; i-- > 0;) {
        std::uint32_t cost = std::numeric_limits<std::uint32_t>::max();
        std::int16_t pick = 0;
        const std::size_t room = std::min(MAX_RUN, size - i);
        for (std::size_t n = 1; n <= room; ++n) {
            const std::uint32_t c = static_cast<std::uint32_t>(1 + n) + best[i + n];
            if (c < cost) cost = c, pick = static_cast<std::int16_t>(n);
        }
        const std::size_t rep = std::min<std::size_t>(same[i], MAX_RUN);
        for (std::size_t n = 2; n <= rep; ++n) {
            const std::uint32_t c = 2 + best[i + n];
            if (c < cost) cost = c, pick = static_cast<std::int16_t>(-static_cast<int>(n));
        }
        best[i] = cost;
        choice[i] = pick;
    }
    Bytes out;
    out.reserve(best[0]);
    for (std::size_t i = 0; i < size;) {
        if (choice[i] > 0) {
            const auto n = static_cast<std::size_t>(choice[i]);
            out.push_back(static_cast<std::uint8_t>(n - 1));
            out.insert(out.end(), data + i, data + i + n);
            i += n;
        } else {
            const auto n = static_cast<std::size_t>(-choice[i]);
            out.push_back(static_cast<std::uint8_t>(257 - n)); // 1 - n as a signed byte
            out.push_back(data[i]);
            i += n;
        }
    }
    return out;
}

Bytes packbits_unpack(const Bytes& packed, std::size_t pos, std::size_t count) {
    Bytes out;
    out.reserve(count + MAX_RUN);
    while (out.size() < count) {
        if (pos >= packed.size())
            throw AssetError("packed image ends before the picture is complete");
        const auto c = static_cast<std::int8_t>(packed[pos++]);
        if (c >= 0) {
            const std::size_t n = static_cast<std::size_t>(c) + 1;
            if (packed.size() - pos < n) throw AssetError("packed image ends inside a literal run");
            out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(pos),
                       packed.begin() + static_cast<std::ptrdiff_t>(pos + n));
            pos += n;
        } else if (c != -128) {
            if (pos >= packed.size()) throw AssetError("packed image ends inside a repeat run");
            out.insert(out.end(), static_cast<std::size_t>(1 - c), packed[pos++]);
        }
    }
    out.resize(count);
    return out;
}

} // namespace qfasset
