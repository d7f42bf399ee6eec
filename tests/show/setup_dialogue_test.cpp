// The start-up dialogue: its texts, its keys, the typed converter port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/setup_dialogue.h"
#include "driver/show.h"
#include "pc/key_script.h"
#include "support/test_machine.h"

namespace {

const std::string MENU = "\n-Quillfern 1 intro by Vrask & Trellum-\n"
                         "Specify your sound hardware:\n"
                         "1   - PC speaker    (...)\n"
                         "2   - D/A converter (YEAAAH!)\n"
                         "3   - SoundBlaster  (Joo)\n"
                         "4   - No sound      (Shame...)\n"
                         "ESC - Get outta here!\n\n";
const std::string PORT_MENU = "Where is your converter??\n"
                              "1-4  - In LPTx\n"
                              "5    - In user defined port\n"
                              "ESC  - In the Hell (=Get outta here!)\n\n";
const std::string SLOW = "Is your AT _REALLY_ slow (<10 MHz) Y/N? \n";

TEST(ParseHexPort, Table) {
    struct Case {
        const char* text;
        uint16_t value;
    } cases[] = {
        {"3bc", 0x3BC},
        {"378", 0x378},
        {"0378", 0x378},
        {"12345", 0},
        {"FFFF", 0xFFFF},
        {"", 0},
        {"G", 0},
        {"x378", 0},
        {":", 0},
        {"@1", 0},
        // a parse that stops keeps the digits read so far
        {"37G", 0x37},
        {"3G", 0x3},
        {"378 ", 0x378},
        {"2:0", 0x2},
        {"a", 0xA},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex_port(c.text), c.value) << '"' << c.text << '"';
}

struct DialogueRun {
    RunResult result;
    std::string console;
    uint16_t device, port, sync;
};

// Runs the dialogue alone with keys typed 50 ms apart.
DialogueRun dialogue(const std::string& keys, MachineConfig cfg = test_config()) {
    auto tm = make_test_machine(cfg);
    std::vector<ScriptKey> script;
    std::string err;
    std::string timed;
    double t = 0.1;
    std::string item;
    for (size_t i = 0; i <= keys.size(); i++) {
        if (i == keys.size() || keys[i] == ' ') {
            if (!item.empty()) timed += std::to_string(t) + ":" + item + " ";
            t += 0.1;
            item.clear();
        } else {
            item += keys[i];
        }
    }
    EXPECT_TRUE(parse_key_script(timed, script, err)) << err;
    schedule_key_script(*tm->m, script);
    HostHooks h;
    h.on_key_wait = [](void*, Machine& m) {
        if (!machine_keys_pending(m)) throw PowerOff{3, "out of keys"};
    };
    tm->hooks = h;
    sound_device = static_cast<SoundDevice>(99); // no answer gives it
    out_port = 0xDEAD;
    sync_to_retrace = 7;
    DialogueRun r;
    r.result = run_on(*tm, [] { setup_dialogue(); });
    r.console = tm->console;
    r.device = sound_device;
    r.port = out_port;
    r.sync = sync_to_retrace;
    return r;
}

TEST(SetupDialogue, IgnoredKeysThenNoSound) {
    DialogueRun r = dialogue("a 5 enter 4 x y");
    EXPECT_TRUE(r.result.program_ended);
    EXPECT_EQ(r.device, SOUND_NONE);
    EXPECT_EQ(r.sync, 0);
    EXPECT_EQ(r.console, MENU + SLOW);
}

TEST(SetupDialogue, SlowAtAnswers) {
    struct Case {
        const char* keys;
        uint16_t device, sync;
    } cases[] = {{"1 y", SOUND_SPEAKER, 0},
                 {"1 Y", SOUND_SPEAKER, 0},
                 {"4 n", SOUND_NONE, 1},
                 {"4 N", SOUND_NONE, 1},
                 {"4 x q N", SOUND_NONE, 1}};
    for (const Case& c : cases) {
        DialogueRun r = dialogue(c.keys);
        EXPECT_EQ(r.device, c.device) << c.keys;
        EXPECT_EQ(r.sync, c.sync) << c.keys;
        EXPECT_EQ(r.console, MENU + SLOW) << c.keys;
    }
}

TEST(SetupDialogue, ConverterPorts) {
    MachineConfig cfg = test_config();
    cfg.lpt[0] = 0x3BC;
    cfg.lpt[3] = 0x1234;
    const std::string typed_prompt = "\nGive the port number (hex): ";
    struct Case {
        const char* keys;
        uint16_t port;
        std::string echo; // what the typed line echoes
    } cases[] = {
        {"2 1 y", 0x3BC, ""},
        {"2 4 y", 0x1234, ""},
        {"2 x 3 y", 0x0000, ""}, // LPT3 is not in the table
        {"2 5 3 b c enter y", 0x3BC, "3bc"},
        {"2 5 0 3 7 8 enter y", 0x378, "0378"},
        {"2 5 1 2 3 4 5 enter y", 0, "12345"},
        {"2 5 3 7 G enter y", 0x37, "37G"},
        {"2 5 enter y", 0, ""},
        {"2 5 1 2 3 4 5 6 7 8 9 A B C backspace enter y", 0, "123456789\a\a\a\b \b"},
        // ESC starts the line again, under the start of the first
        {"2 5 3 esc 7 8 enter y", 0x78, "3\\\n" + std::string(28, ' ') + "78"},
    };
    for (const Case& c : cases) {
        DialogueRun r = dialogue(c.keys, cfg);
        EXPECT_EQ(r.device, SOUND_DAC) << c.keys;
        EXPECT_EQ(r.port, c.port) << c.keys;
        bool typed = std::string(c.keys).rfind("2 5", 0) == 0;
        std::string want = MENU + PORT_MENU + (typed ? typed_prompt + c.echo + "\n" : "") + SLOW;
        EXPECT_EQ(r.console, want) << c.keys;
        EXPECT_EQ(port_entry[sizeof port_entry - 1], 0);
    }
}

TEST(SetupDialogue, EscapeEndings) {
    struct Case {
        const char* keys;
        std::string console;
        bool sb_present = true;
    } cases[] = {
        {"esc", MENU + "Zuz and Zov say bye-bye.\n"},
        {"2 esc", MENU + PORT_MENU},
        {"4 esc", MENU + SLOW + "Bye-bye\n"},
        {"3", MENU + "SB not found!\n", false},
    };
    for (const Case& c : cases) {
        MachineConfig cfg = test_config();
        cfg.sb_present = c.sb_present;
        DialogueRun r = dialogue(c.keys, cfg);
        EXPECT_TRUE(r.result.program_ended) << c.keys;
        EXPECT_EQ(r.result.status, 0) << c.keys;
        EXPECT_EQ(r.console, c.console) << c.keys;
    }
}

} // namespace
