// The link's frames byte for byte, the parameter frame's parser, the messages taken while
// the remote run waits for Start, and the speed rule of remote batch counting.
#include "remote/remote.h"

#include <cstring>
#include <string>
#include <string_view>

#include "core/int16.h"
#include "core/state.h"
#include "devices/ctcard.h"
#include "remote/frames.h"
#include "remote/remote_run.h"
#include "remote/s_comm.h"
#include "remote/speed_rule.h"
#include "support/fixture.h"

namespace {

using namespace std::string_literals;

// Bytes as written on paper: '|' for US, '<' for STX, '>' for ETX, '0' after '>' for the NUL.
std::string wire(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '|') c = US;
        if (c == '<') c = STX;
        if (c == '>') c = ETX;
        bytes += c;
        if (c == ETX && i + 1 < text.size() && text[i + 1] == '0') {
            bytes += '\0';
            ++i;
        }
    }
    return bytes;
}

std::string status_frame(const char* word) {
    char frame[status_frame_size];
    int length = build_status_frame(frame, word);
    return std::string(frame, static_cast<std::size_t>(length));
}

std::string count_frame(long count, int packet) {
    char frame[count_frame_size];
    int length = build_count_frame(frame, count, packet);
    return std::string(frame, static_cast<std::size_t>(length));
}

TEST(Frames, StatusFramesEndWithTheirNul) {
    EXPECT_EQ(status_frame("Full"), "\x02\x63\x1F\x46\x75\x6C\x6C\x1F\x03\x00"s);
    const std::string disconnect = status_frame("Disconnect");
    EXPECT_EQ(disconnect.size(), 16u);
    EXPECT_EQ(disconnect, wire("<c|Disconnect|>0"));
    for (const char* word : {"Empty", "BatchF", "Dump", "Stop", "Start", "Repeat", "Reset"})
        EXPECT_EQ(status_frame(word), wire("<c|"s + word + "|>0")) << word;
}

TEST(Frames, CountFramesCarryAllDigits) {
    struct Case {
        long count;
        int packet;
        const char* bytes;
    } cases[] = {
        {123, 4, "<d|123|4|>0"},
        {0, 0, "<d|0|0|>0"},
        {70000, 12, "<d|70000|12|>0"},
        {4294967295L, 1, "<d|4294967295|1|>0"},
        // The count goes out as the 32-bit number the line carries, whatever the long holds.
        {-1, 1, "<d|4294967295|1|>0"},
        {4294967296L + 5, 2, "<d|5|2|>0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(count_frame(c.count, c.packet), wire(c.bytes));
    }
    EXPECT_EQ(count_frame(123, 4), "\x02\x64\x1F\x31\x32\x33\x1F\x34\x1F\x03\x00"s);
}

// A record and buffers filled with a mark, so that whatever the parser writes shows.
class ParameterFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(&para, 'z', sizeof para);
        std::memset(speed, 'z', sizeof speed);
        std::memset(command, 'z', sizeof command);
        before = para;
    }
    // The fields in paper notation, after STX 'P' US and up to the ETX.
    const char* parse(const std::string& fields) {
        frame = wire("<P|" + fields + ">");
        return parse_parameter_frame(frame.c_str(), frame.size(), para, speed, command);
    }
    bool untouched() const {
        return std::memcmp(&para, &before, sizeof para) == 0 && speed[0] == 'z' &&
               command[0] == 'z';
    }

    std::string frame;
    DAR7Para para;
    DAR7Para before;
    char speed[10];
    char command[command_size];
};

TEST_F(ParameterFrame, ExampleFillsEveryFieldInItsPlace) {
    ASSERT_EQ(parse("WHEAT|2|10|50|5|100|3|4|5|40|Start"), nullptr);
    EXPECT_STREQ(para.SeedType, "WHEAT");
    EXPECT_STREQ(para.Batch, "2");
    EXPECT_EQ(para.BatchNo[0], 10);
    EXPECT_EQ(para.BatchNo[1], 5);
    EXPECT_EQ(para.Amount[0], 50);
    EXPECT_EQ(para.Amount[1], 100);
    for (int i = 2; i < 200; ++i) {
        ASSERT_EQ(para.BatchNo[i], 8224) << i;
        ASSERT_EQ(para.Amount[i], 8224) << i;
    }
    // The horizontal gap comes first in the frame.
    EXPECT_STREQ(para.GateHor_gap, "3");
    EXPECT_STREQ(para.GateVer_gap, "4");
    EXPECT_STREQ(para.Sensitivity, "5");
    EXPECT_STREQ(speed, "40");
    EXPECT_STREQ(command, "Start");
    // Blanks behind each text's NUL.
    EXPECT_EQ(para.SeedType[6], ' ');
    EXPECT_EQ(para.SeedType[19], ' ');
    EXPECT_EQ(para.Batch[7], ' ');
    EXPECT_EQ(para.GateVer_gap[2], ' ');
}

TEST_F(ParameterFrame, NoBatchesLeavesTheBlankFill) {
    ASSERT_EQ(parse("RYE|0|1|2|3|60|"), nullptr);
    EXPECT_EQ(para.BatchNo[0], 8224);
    EXPECT_EQ(para.Amount[0], 8224);
    EXPECT_STREQ(speed, "60");
    EXPECT_STREQ(command, "") << "the command may be empty";
}

TEST_F(ParameterFrame, FieldsAsAtoiReadsThem) {
    ASSERT_EQ(parse("|1|0| 7x||||abc|Start"), nullptr);
    EXPECT_EQ(para.BatchNo[0], 0) << "one batch of no packets: totalize counting";
    EXPECT_EQ(para.Amount[0], 7);
    EXPECT_STREQ(para.SeedType, "");
    EXPECT_STREQ(speed, "abc");
}

TEST_F(ParameterFrame, MalformedFramesAreRejectedWhole) {
    std::string batches_201 = "OAT|201|";
    for (int i = 0; i < 201; ++i) batches_201 += "1|10|";
    batches_201 += "1|2|3|40|Start";
    struct Case {
        const char* name;
        std::string fields;
        const char* why;
    } cases[] = {
        {"no fields", "", "fields are missing"},
        {"batch list cut short", "OAT|2|1|10|1|2|3|40|Start", "fields are missing"},
        {"no speed", "OAT|1|1|10|1|2|3|Start", "fields are missing"},
        {"seed type of 20", std::string(20, 'S') + "|0|1|2|3|40|",
         "the seed type is longer than 19 characters"},
        {"batch text of 8", "OAT|00000001|1|10|1|2|3|40|",
         "the number of batches is longer than 7 characters"},
        {"packets of 10 digits", "OAT|1|0000000001|10|1|2|3|40|",
         "a number of a batch is longer than 9 characters"},
        {"gap of 3", "OAT|0|123|2|3|40|",
         "a gate gap or the sensitivity is longer than 2 characters"},
        {"speed of 10", "OAT|0|1|2|3|0000000040|", "the speed is longer than 9 characters"},
        {"command of 20", "OAT|0|1|2|3|40|" + std::string(20, 'C'),
         "the command is longer than 19 characters"},
        {"201 batches", batches_201, "more than 200 batches"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const char* why = parse(c.fields);
        ASSERT_NE(why, nullptr);
        EXPECT_STREQ(why, c.why);
        EXPECT_TRUE(untouched());
    }
}

TEST_F(ParameterFrame, LongestFieldsFitTheirPlaces) {
    std::string fields = std::string(19, 'S') + "|0000002|999999999|000000001|2|3|12|34|56|" +
                         "123456789|" + std::string(19, 'C');
    ASSERT_EQ(parse(fields), nullptr);
    EXPECT_EQ(std::string(para.SeedType), std::string(19, 'S'));
    EXPECT_EQ(para.BatchNo[0], to_int16(999999999)) << "as the controller's int holds it";
    EXPECT_EQ(para.Amount[1], 3);
    EXPECT_STREQ(para.Sensitivity, "56");
    EXPECT_STREQ(speed, "123456789");
    EXPECT_EQ(std::string(command), std::string(19, 'C'));
}

TEST_F(ParameterFrame, NumberOfBatchesIsTheControllersInt) {
    // 65537 is 1 in 16 bits: one batch is read, and the rest of the frame is its tail.
    ASSERT_EQ(parse("OAT|65537|4|65636|1|2|3|40|Start"), nullptr);
    EXPECT_STREQ(para.Batch, "65537");
    EXPECT_EQ(para.BatchNo[0], 4);
    EXPECT_EQ(para.Amount[0], 100);
    EXPECT_EQ(para.BatchNo[1], 8224);
    EXPECT_STREQ(speed, "40");
    EXPECT_STREQ(command, "Start");
}

TEST(PcNumbers, ReadAsAtoiIntoTheControllersInt) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"40", 40},
        {" \t+7x", 7},
        {"-12", -12},
        {"", 0},
        {"abc", 0},
        {"32767", 32767},
        {"32768", -32768},
        {"65576", 40},
        {"-65496", 40},
        {"100000000000000050", 50},
        {"99999999999999999999999999999999999999", -1},  // 10^38 - 1 wraps to -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(atoi16(c.text), c.value);
    }
}

// InitPara on messages laid into the receive buffer as the interrupt handler leaves them.
class WaitingMessages : public MachineTest {
  protected:
    void arrive(const std::string& paper) {
        const std::string message = wire(paper);
        std::memcpy(cStr, message.data(), message.size());
        iStrFlag = 1;
    }
    char cBuf[command_size] = "Zero";
};

TEST_F(WaitingMessages, CommandFramesAndOtherKinds) {
    EXPECT_EQ(InitPara(cBuf), 1) << "nothing waiting";
    EXPECT_STREQ(cBuf, "Zero");

    arrive("<C|Dump>");
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_STREQ(cBuf, "Dump");
    EXPECT_EQ(iStrFlag, 0);

    arrive("<C|Disconnect>");
    EXPECT_EQ(InitPara(cBuf), 'e');
    EXPECT_STREQ(cBuf, "Disconnect");

    std::strcpy(cBuf, "Zero");
    arrive("<X|Start>");
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_EQ(iStrFlag, 0) << "taken";
    EXPECT_STREQ(cBuf, "Zero") << "and nothing else happens";

    arrive("<C|" + std::string(20, 'S') + ">");
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_STREQ(cBuf, "Zero") << "a text of 20 is no command";

    arrive("<C|Stop|>");
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_STREQ(cBuf, "Stop\x1F") << "a separator before the ETX is part of the text";

    std::strcpy(cBuf, "Zero");
    arrive("cqy");
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_STREQ(cBuf, "Zero") << "a short message carries no command";
}

// While counting only the head of a message is taken: a text too long for the command buffer
// is no command and leaves the buffer's command (a key's, or Recycle's Start) for its pass,
// however much longer it is.
TEST_F(WaitingMessages, CountingIgnoresCommandsTooLongForTheBuffer) {
    for (int length : {20, 21, 22, 60}) {
        SCOPED_TRACE(length);
        std::strcpy(cBuf, "Zero");
        arrive("<C|" + std::string(static_cast<std::size_t>(length), 'S') + ">");
        take_command(cBuf);
        EXPECT_EQ(iStrFlag, 0) << "taken";
        EXPECT_STREQ(cBuf, "Zero");
    }
    arrive("<C|" + std::string(19, 'S') + ">");
    take_command(cBuf);
    EXPECT_EQ(std::string(cBuf), std::string(19, 'S'));
}

TEST_F(WaitingMessages, TwoCharactersStayWaiting) {
    std::memset(cStr, 0, sizeof cStr);
    arrive("<>");
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_EQ(iStrFlag, 1);
}

const std::string rye_list = "<P|RYE|1|3|25|1|2|3|40|";

TEST_F(WaitingMessages, ParameterFrameInDisconnectIsNoDisconnect) {
    arrive(rye_list + "Disconnect>");
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_STREQ(cBuf, "Disconnect");
    EXPECT_EQ(sEPara.BatchNo[0], 3);
    EXPECT_STREQ(MotorSpLevel, "40");
}

TEST_F(WaitingMessages, RejectedFrameKeepsTheParametersAndSaysWhy) {
    arrive(rye_list + "Zero>");
    ASSERT_EQ(InitPara(cBuf), 1);
    std::strcpy(cBuf, "");
    arrive("<P|OAT|3|3|25|Start>");
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_EQ(iStrFlag, 0);
    EXPECT_STREQ(cBuf, "") << "its command is not run";
    EXPECT_STREQ(sEPara.SeedType, "RYE");
    EXPECT_EQ(sEPara.Amount[0], 25);
    EXPECT_EQ(sEPara.Amount[1], 8224);
    EXPECT_STREQ(MotorSpLevel, "40");
    EXPECT_NE(machine->console.text().find("Parameter frame rejected: fields are missing\n"),
              std::string::npos);
}

// The operator's keys in a remote run, on a machine whose feed runs at speed 40.
class RemoteKeys : public MachineTest {
  protected:
    void SetUp() override {
        MachineTest::SetUp();
        period = 5.0f;
    }
    char cBuf[command_size] = "";
};

TEST_F(RemoteKeys, FasterScalesThePeriodAndShowsTheSpeed) {
    struct Step {
        float period;
        const char* shown;
    } steps[] = {{4.5f, "44"}, {4.05f, "49"}, {3.645f, "54"}};
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "totalizing" : "batch counting");
        period = 5.0f;
        for (const Step& step : steps) {
            key_fun('5', cBuf, nullptr, mode);
            EXPECT_NEAR(period, step.period, 1e-5);
            EXPECT_EQ(row(mode == 0 ? 2 : 3), std::string(35, ' ') + step.shown);
        }
    }
    key_fun('6', cBuf, nullptr, 0);
    EXPECT_NEAR(period, 3.645 * 1.1, 1e-5);
    EXPECT_EQ(row(2), std::string(35, ' ') + "49") << "slower, the field blanked first";
    EXPECT_STREQ(cBuf, "") << "speed keys give no command";
}

// The period is scaled by 0.9 or 1.1 in double and kept as a float, and the speed shown is the
// whole part of 200 / period worked in double: a float quotient that rounds up to a whole
// number would show one more.
TEST_F(RemoteKeys, ScaledSpeedIsTheWholePartOfTheExactQuotient) {
    const struct {
        int speed;
        char key;
        double step;
        const char* shown;
    } cases[] = {
        {63, '5', 0.9, "69"}, {77, '6', 1.1, "69"}, {33, '6', 1.1, "30"}, {9, '5', 0.9, "10"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        const auto start = static_cast<float>(200.0 / c.speed);
        period = start;
        key_fun(c.key, cBuf, nullptr, 0);
        EXPECT_EQ(period, static_cast<float>(start * c.step));
        EXPECT_EQ(row(2), std::string(35, ' ') + c.shown);
    }
}

TEST_F(RemoteKeys, KeysThatGiveNoCommand) {
    // Key 2 before the list is complete, key 7 while counting the list, and keys with no use.
    const struct {
        char key;
        int mode;
    } keys[] = {{'2', 1}, {'2', 0}, {'7', 1}, {'4', 0}, {'9', 1}, {'x', 0}, {'e', 1}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        key_fun(k.key, cBuf, nullptr, k.mode);
        EXPECT_STREQ(cBuf, "");
    }
    EXPECT_EQ(row(3), "");
}

// Key 2 once the list is complete: "Repeat" to the PC, Start for the next pass, and the list's
// messages cleared on the display byte for byte: blanks alone where nothing follows them, the
// place taken again before each value.
TEST_F(RemoteKeys, RepeatClearsTheListMessagesByteForByte) {
    std::string host_got;
    machine->events.byte_to_pc.add(
        [&host_got](std::uint8_t byte) { host_got.push_back(static_cast<char>(byte)); });
    cSerial_Comm COM(com2_base, com2_baud);
    COM.Initial();
    iComplete = 1;
    sEPara.BatchNo[0] = 10;
    auto& sent = record_display();
    key_fun('2', cBuf, &COM, 1);
    machine->spend(5 * sim::ms);
    EXPECT_STREQ(cBuf, "Start");
    EXPECT_EQ(host_got, wire("<c|Repeat|>0"));
    auto at = [](int r, int c) {
        return std::string{0x1B, static_cast<char>((r - 1) * 64 + (c - 1))};
    };
    const std::string expected = at(2, 1) + std::string(24, ' ') + at(3, 1) + std::string(8, ' ') +
                                 at(1, 34) + std::string(6, ' ') + at(1, 34) + "10" + at(2, 37) +
                                 "   " + at(2, 37) + "1";
    EXPECT_EQ(std::string(sent.begin(), sent.end()), expected);
}

// The last four: each cap ends at its packet size.
TEST(SpeedRule, ExamplesAndCaps) {
    struct Case {
        int s, A;
        remote_speed expected;
    } cases[] = {
        {40, 100, {40, 16, 5.0f, 14}}, {80, 30, {50, 18, 4.0f, 12}},
        {80, 10, {20, 8, 10.0f, 24}},  {40, 10, {20, 8, 10.0f, 24}},
        {20, 30, {20, 11, 10.0f, 24}}, {200, 8224, {200, 56, 1.0f, 6}},
        {80, 20, {20, 8, 10.0f, 24}},  {80, 21, {50, 18, 4.0f, 12}},
        {80, 49, {50, 18, 4.0f, 12}},  {80, 50, {80, 26, 2.5f, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s " << c.s << " A " << c.A);
        remote_speed got = speed_rule(c.s, c.A);
        EXPECT_EQ(got.speed, c.expected.speed);
        EXPECT_EQ(got.margin, c.expected.margin);
        EXPECT_FLOAT_EQ(got.period, c.expected.period);
        EXPECT_EQ(got.approach_period, c.expected.approach_period);
    }
}

TEST(SpeedRule, MarginOfMidSizedPacketsLiesInsideThePacket) {
    for (int A = 21; A <= 49; ++A)
        for (int s = 1; s <= 1000; ++s) {
            int margin = speed_rule(s, A).margin;
            ASSERT_GT(margin, 0) << A << " " << s;
            ASSERT_LT(margin, A) << A << " " << s;
        }
}

// A packet collecting above the closed valve holds the feed at its approach point or at 55 % of
// its seeds, whichever comes first; one no bigger than its margin holds it from the start. 55 %
// of 100 is 55.000000000000007 in double, so the count that reaches it is 56.
TEST(SpeedRule, HoldCountIsTheFirstOfTheApproachPointAndMoreThanHalf) {
    struct Case {
        int A, margin;
        long expected;
    };
    const Case cases[] = {{1, 8, 0},   {5, 8, 0},    {8, 8, 0},     {10, 8, 2},
                          {20, 8, 11}, {50, 16, 28}, {100, 16, 56}, {21, 18, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(hold_count(c.A, c.margin), c.expected) << c.A << " " << c.margin;
}

// The dump ends on the first window end after so many windows in a row without a new seed:
// with nothing flowing that is two seconds a window from the moment "Dump:" is shown, so a
// dump that waits one window too many shows in its length.
class DumpWindows : public SerialLineTest {
  protected:
    void SetUp() override {
        SerialLineTest::SetUp();
        ev.init();
        machine->events.display_changed.add([this] {
            if (dump_shown < 0 && row(3).starts_with("Dump:")) dump_shown = machine->clock.now();
            if (clean_shown < 0 && row(2) == "    Self Clean..." && row(3).empty())
                clean_shown = machine->clock.now();
        });
    }
    sim::Nanos dump_shown = -1;
    sim::Nanos clean_shown = -1;
    char cSend[count_frame_size] = "";
};

TEST_F(DumpWindows, EachQuietWindowLastsTwoSeconds) {
    struct Case {
        int windows;
        sim::Nanos length;
    };
    const Case cases[] = {{1, 2 * sim::sec}, {2, 4 * sim::sec}, {3, 6 * sim::sec}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.windows);
        dump_shown = clean_shown = -1;
        timeesc = {};
        host.clear();
        Dump_Fun(c.windows, COM.get(), cSend);
        machine->spend(20 * sim::ms);
        ASSERT_GE(dump_shown, 0);
        ASSERT_GE(clean_shown, 0);
        EXPECT_GE(clean_shown - dump_shown, c.length);
        EXPECT_LT(clean_shown - dump_shown, c.length + 100 * sim::ms);
        EXPECT_EQ(host, wire("<c|Dump|>0")) << "no count frame while nothing is counted";
        EXPECT_FALSE(machine->card.motor_on());
    }
}

// A window in which the count rose is not quiet: with two windows wanted and the seeds all
// counted in the first, the dump ends with the third window, not the second.
TEST_F(DumpWindows, AWindowWithASeedIsNotQuiet) {
    machine->set("seed_rate", 0.2);
    machine->seeds.load(30);
    sim::Nanos last_seed = -1;
    machine->events.byte_to_pc.add([&](std::uint8_t) {
        if (last_seed < 0 && host.find(wire("<d|30|")) != std::string::npos)
            last_seed = machine->clock.now();
    });
    timeesc = {};
    Dump_Fun(2, COM.get(), cSend);
    machine->spend(20 * sim::ms);
    EXPECT_EQ(machine->seeds.seeds_sensed(), 30);
    ASSERT_GE(last_seed, 0);
    EXPECT_LT(last_seed - dump_shown, 2 * sim::sec) << "the last seed in the first window";
    EXPECT_GE(clean_shown - dump_shown, 6 * sim::sec);
    EXPECT_LT(clean_shown - dump_shown, 6 * sim::sec + 100 * sim::ms);
}

}  // namespace
