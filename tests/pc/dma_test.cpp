// The DMA controller through its ports: the flip-flop, masks, modes, page registers,
// and the transfers a device asks for (address within the page, terminal count).
#include <gtest/gtest.h>

#include <vector>

#include "pc/dma.h"
#include "pc/runtime.h"
#include "support/test_machine.h"

namespace {

// Runs body on a fresh machine and returns it for inspection.
std::unique_ptr<TestMachine> run(std::function<void()> body, MachineConfig cfg = test_config()) {
    auto tm = make_test_machine(cfg);
    run_on(*tm, std::move(body));
    return tm;
}

// Channel ch at page:address with `count` (transfers - 1) in `mode`, through the ports.
void program(int ch, uint8_t page, uint16_t address, uint16_t count, uint8_t mode) {
    static const uint16_t page_port[4] = {0x87, 0x83, 0x81, 0x82};
    outportb(0x0A, static_cast<uint8_t>(0x04 | ch));
    outportb(0x0C, 0x00);
    outportb(0x0B, static_cast<uint8_t>(mode | ch));
    outportb(static_cast<uint16_t>(2 * ch), static_cast<uint8_t>(address));
    outportb(static_cast<uint16_t>(2 * ch), static_cast<uint8_t>(address >> 8));
    outportb(static_cast<uint16_t>(2 * ch + 1), static_cast<uint8_t>(count));
    outportb(static_cast<uint16_t>(2 * ch + 1), static_cast<uint8_t>(count >> 8));
    outportb(page_port[ch], page);
    outportb(0x0A, static_cast<uint8_t>(ch));
}

TEST(Dma, PowerOnMasksEveryChannel) {
    auto tm = run([] {});
    for (int ch = 0; ch < 4; ch++) EXPECT_TRUE(dma_masked(tm->m->dma, ch)) << ch;
    uint8_t b = 0;
    EXPECT_FALSE(dma_transfer(tm->m->dma, 1, tm->m->memory, &b));
}

// The flip-flop: each access to an address or count register toggles it; 0Ch clears it.
TEST(Dma, FlipFlopTable) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        uint16_t address1, count1; // channel 1 afterwards
    } cases[] = {
        {"low then high",
         {{0x0C, 0}, {0x02, 0x34}, {0x02, 0x12}, {0x03, 0xCD}, {0x03, 0xAB}},
         0x1234,
         0xABCD},
        {"shared between registers: address low, count high",
         {{0x0C, 0}, {0x02, 0x34}, {0x03, 0xAB}},
         0x0034,
         0xAB00},
        {"cleared in the middle",
         {{0x0C, 0}, {0x02, 0x99}, {0x0C, 0}, {0x02, 0x00}, {0x02, 0x50}},
         0x5000,
         0},
        {"not cleared: a third byte is a low byte again",
         {{0x0C, 0}, {0x02, 0x11}, {0x02, 0x22}, {0x02, 0x33}},
         0x2233,
         0},
        {"other channels' registers move it too",
         {{0x0C, 0}, {0x04, 0x00}, {0x02, 0x77}},
         0x7700,
         0},
    };
    for (const Case& c : cases) {
        auto tm = run([&] {
            for (auto [port, v] : c.writes) outportb(port, v);
        });
        EXPECT_EQ(tm->m->dma.channel[1].current_address, c.address1) << c.what;
        EXPECT_EQ(tm->m->dma.channel[1].base_address, c.address1) << c.what;
        EXPECT_EQ(tm->m->dma.channel[1].current_count, c.count1) << c.what;
    }
}

TEST(Dma, RegistersReadBackThroughTheFlipFlop) {
    std::vector<uint8_t> got;
    run([&] {
        program(1, 0x05, 0xBEEF, 0x1234, 0x48);
        outportb(0x0C, 0);
        for (uint16_t port : {0x02, 0x02, 0x03, 0x03, 0x83}) got.push_back(inportb(port));
        for (uint16_t port : {0x81, 0x82, 0x87, 0x89, 0x8F})
            outportb(port, static_cast<uint8_t>(port));
        for (uint16_t port : {0x81, 0x82, 0x87, 0x89, 0x8F}) got.push_back(inportb(port));
        got.push_back(inportb(0x80)); // not a page register of this board
        got.push_back(inportb(0x0A)); // write-only
    });
    std::vector<uint8_t> want = {0xEF, 0xBE, 0x34, 0x12, 0x05, 0x81,
                                 0x82, 0x87, 0x89, 0x8F, 0xFF, 0xFF};
    EXPECT_EQ(got, want);
}

// Mask commands: single mask, clear all, write all, master clear.
TEST(Dma, MaskCommandsTable) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint16_t, uint8_t>> writes;
        uint8_t mask;
    } cases[] = {
        {"01h unmasks channel 1", {{0x0A, 0x01}}, 0x0D},
        {"05h masks it again", {{0x0A, 0x01}, {0x0A, 0x05}}, 0x0F},
        {"single mask of channel 3", {{0x0E, 0}, {0x0A, 0x07}}, 0x08},
        {"clear mask register", {{0x0E, 0x00}}, 0x00},
        {"write all mask bits", {{0x0F, 0xF5}}, 0x05},
        {"master clear masks all", {{0x0E, 0x00}, {0x0D, 0x00}}, 0x0F},
    };
    for (const Case& c : cases) {
        auto tm = run([&] {
            for (auto [port, v] : c.writes) outportb(port, v);
        });
        EXPECT_EQ(tm->m->dma.mask, c.mask) << c.what;
    }
}

// Transfers: the bytes a device gets, the address within its page, terminal count.
TEST(Dma, TransfersTable) {
    struct Case {
        const char* what;
        uint8_t page;
        uint16_t address, count;
        uint8_t mode;
        int asks;
        std::vector<uint32_t> from; // physical addresses of the bytes served
        bool masked_after;
        uint16_t address_after, count_after;
    } cases[] = {
        {"one byte (count 0)", 0x09, 0x0000, 0x0000, 0x48, 2, {0x90000}, true, 0x0001, 0xFFFF},
        {"three bytes",
         0x05,
         0x1000,
         0x0002,
         0x48,
         4,
         {0x51000, 0x51001, 0x51002},
         true,
         0x1003,
         0xFFFF},
        {"the address wraps within its page",
         0x05,
         0xFFFE,
         0x0003,
         0x48,
         4,
         {0x5FFFE, 0x5FFFF, 0x50000, 0x50001},
         true,
         0x0002,
         0xFFFF},
        {"decrementing",
         0x02,
         0x0001,
         0x0002,
         0x68,
         3,
         {0x20001, 0x20000, 0x2FFFF},
         true,
         0xFFFE,
         0xFFFF},
        {"auto-initialisation reloads and stays open",
         0x03,
         0x0010,
         0x0001,
         0x58,
         5,
         {0x30010, 0x30011, 0x30010, 0x30011, 0x30010},
         false,
         0x0011,
         0x0000},
        {"a page above 1 MB reads FFh",
         0x10,
         0x0000,
         0x0000,
         0x48,
         1,
         {0xFFFFFFFF},
         true,
         0x0001,
         0xFFFF},
    };
    for (const Case& c : cases) {
        auto tm = run([&] { program(1, c.page, c.address, c.count, c.mode); });
        Machine& m = *tm->m;
        for (uint32_t a = 0; a < MEMORY_SIZE; a += 1)
            m.memory.bytes[a] = static_cast<uint8_t>(a * 7 + (a >> 16));
        std::vector<uint8_t> got, want;
        for (int i = 0; i < c.asks; i++) {
            uint8_t b = 0;
            if (dma_transfer(m.dma, 1, m.memory, &b)) got.push_back(b);
        }
        for (uint32_t a : c.from) want.push_back(a < MEMORY_SIZE ? m.memory.bytes[a] : 0xFF);
        EXPECT_EQ(got, want) << c.what;
        EXPECT_EQ(dma_masked(m.dma, 1), c.masked_after) << c.what;
        EXPECT_EQ(m.dma.channel[1].current_address, c.address_after) << c.what;
        EXPECT_EQ(m.dma.channel[1].current_count, c.count_after) << c.what;
    }
}

// The status register reports terminal count once, and the read clears it.
TEST(Dma, StatusShowsTerminalCountOnce) {
    std::vector<uint8_t> got;
    auto tm = make_test_machine();
    run_on(*tm, [&] {
        program(1, 0x01, 0x0000, 0x0000, 0x48);
        got.push_back(inportb(0x08));
        uint8_t b;
        dma_transfer(tm->m->dma, 1, tm->m->memory, &b);
        got.push_back(inportb(0x08));
        got.push_back(inportb(0x08));
    });
    EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x02, 0x00}));
}

} // namespace
