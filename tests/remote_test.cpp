// The link's frames byte for byte, the parameter frame's parser, the messages taken while
// the remote run waits for Start, and the speed rule of remote batch counting.
#include "remote/remote.h"

#include <cstring>
#include <string>

#include "core/int16.h"
#include "core/state.h"
#include "remote/frames.h"
#include "remote/speed_rule.h"
#include "support/fixture.h"

namespace {

using namespace std::string_literals;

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
    EXPECT_EQ(disconnect,
              "\x02"
              "c\x1F"
              "Disconnect\x1F\x03\x00"s);
    for (const char* word : {"Empty", "BatchF", "Dump", "Stop", "Start", "Repeat", "Reset"})
        EXPECT_EQ(status_frame(word),
                  "\x02"
                  "c\x1F"s +
                      word + "\x1F\x03\x00"s)
            << word;
}

TEST(Frames, CountFramesCarryAllDigits) {
    struct Case {
        long count;
        int packet;
        std::string digits;  // between STX 'd' US and US ETX NUL
    } cases[] = {
        {123, 4,
         "123\x1F"
         "4"},
        {0, 0,
         "0\x1F"
         "0"},
        {70000, 12,
         "70000\x1F"
         "12"},
        {4294967295L, 1,
         "4294967295\x1F"
         "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(count_frame(c.count, c.packet),
                  "\x02"
                  "d\x1F"s +
                      c.digits + "\x1F\x03\x00"s);
    }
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
    const char* parse(const std::string& fields) {
        frame = "\x02P\x1F" + fields + "\x03";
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
    ASSERT_EQ(parse("WHEAT\x1F"
                    "2\x1F"
                    "10\x1F"
                    "50\x1F"
                    "5\x1F"
                    "100\x1F"
                    "3\x1F"
                    "4\x1F"
                    "5\x1F"
                    "40\x1F"
                    "Start"),
              nullptr);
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
    ASSERT_EQ(parse("RYE\x1F"
                    "0\x1F"
                    "1\x1F"
                    "2\x1F"
                    "3\x1F"
                    "60\x1F"),
              nullptr);
    EXPECT_EQ(para.BatchNo[0], 8224);
    EXPECT_EQ(para.Amount[0], 8224);
    EXPECT_STREQ(speed, "60");
    EXPECT_STREQ(command, "") << "the command may be empty";
}

TEST_F(ParameterFrame, FieldsAsAtoiReadsThem) {
    ASSERT_EQ(parse("\x1F"
                    "1\x1F"
                    "0\x1F"
                    " 7x\x1F\x1F\x1F\x1F"
                    "abc\x1F"
                    "Start"),
              nullptr);
    EXPECT_EQ(para.BatchNo[0], 0) << "one batch of no packets: totalize counting";
    EXPECT_EQ(para.Amount[0], 7);
    EXPECT_STREQ(para.SeedType, "");
    EXPECT_STREQ(speed, "abc");
}

TEST_F(ParameterFrame, MalformedFramesAreRejectedWhole) {
    const std::string batches_201 = [] {
        std::string fields =
            "OAT\x1F"
            "201\x1F";
        for (int i = 0; i < 201; ++i)
            fields +=
                "1\x1F"
                "10\x1F";
        return fields +
               "1\x1F"
               "2\x1F"
               "3\x1F"
               "40\x1F"
               "Start";
    }();
    struct Case {
        const char* name;
        std::string fields;
        const char* why;
    } cases[] = {
        {"no fields", "", "fields are missing"},
        {"batch list cut short",
         "OAT\x1F"
         "2\x1F"
         "1\x1F"
         "10\x1F"
         "1\x1F"
         "2\x1F"
         "3\x1F"
         "40\x1F"
         "Start",
         "fields are missing"},
        {"no speed",
         "OAT\x1F"
         "1\x1F"
         "1\x1F"
         "10\x1F"
         "1\x1F"
         "2\x1F"
         "3\x1F"
         "Start",
         "fields are missing"},
        {"seed type of 20",
         std::string(20, 'S') + "\x1F"
                                "0\x1F"
                                "1\x1F"
                                "2\x1F"
                                "3\x1F"
                                "40\x1F",
         "the seed type is longer than 19 characters"},
        {"batch text of 8",
         "OAT\x1F"
         "00000001\x1F"
         "1\x1F"
         "10\x1F"
         "1\x1F"
         "2\x1F"
         "3\x1F"
         "40\x1F",
         "the number of batches is longer than 7 characters"},
        {"packets of 10 digits",
         "OAT\x1F"
         "1\x1F"
         "0000000001\x1F"
         "10\x1F"
         "1\x1F"
         "2\x1F"
         "3\x1F"
         "40\x1F",
         "a number of a batch is longer than 9 characters"},
        {"gap of 3",
         "OAT\x1F"
         "0\x1F"
         "123\x1F"
         "2\x1F"
         "3\x1F"
         "40\x1F",
         "a gate gap or the sensitivity is longer than 2 characters"},
        {"speed of 10",
         "OAT\x1F"
         "0\x1F"
         "1\x1F"
         "2\x1F"
         "3\x1F"
         "0000000040\x1F",
         "the speed is longer than 9 characters"},
        {"command of 20",
         "OAT\x1F"
         "0\x1F"
         "1\x1F"
         "2\x1F"
         "3\x1F"
         "40\x1F" +
             std::string(20, 'C'),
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
    std::string fields = std::string(19, 'S') +
                         "\x1F"
                         "0000002\x1F"
                         "999999999\x1F"
                         "000000001\x1F"
                         "2\x1F"
                         "3\x1F"
                         "12\x1F"
                         "34\x1F"
                         "56\x1F"
                         "123456789\x1F" +
                         std::string(19, 'C');
    ASSERT_EQ(parse(fields), nullptr);
    EXPECT_EQ(std::string(para.SeedType), std::string(19, 'S'));
    EXPECT_EQ(para.BatchNo[0], to_int16(999999999)) << "as the controller's int holds it";
    EXPECT_EQ(para.Amount[1], 3);
    EXPECT_STREQ(para.Sensitivity, "56");
    EXPECT_STREQ(speed, "123456789");
    EXPECT_EQ(std::string(command), std::string(19, 'C'));
}

// InitPara on messages laid into the receive buffer as the interrupt handler leaves them.
class WaitingMessages : public MachineTest {
  protected:
    void arrive(const std::string& message) {
        std::memcpy(cStr, message.data(), message.size());
        iStrFlag = 1;
    }
    char cBuf[command_size] = "Zero";
};

TEST_F(WaitingMessages, CommandFramesAndOtherKinds) {
    EXPECT_EQ(InitPara(cBuf), 1) << "nothing waiting";
    EXPECT_STREQ(cBuf, "Zero");

    arrive(
        "\x02"
        "C\x1F"
        "Dump\x03"s);
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_STREQ(cBuf, "Dump");
    EXPECT_EQ(iStrFlag, 0);

    arrive(
        "\x02"
        "C\x1F"
        "Disconnect\x03"s);
    EXPECT_EQ(InitPara(cBuf), 'e');
    EXPECT_STREQ(cBuf, "Disconnect");

    std::strcpy(cBuf, "Zero");
    arrive(
        "\x02"
        "X\x1F"
        "Start\x03"s);
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_EQ(iStrFlag, 0) << "taken";
    EXPECT_STREQ(cBuf, "Zero") << "and nothing else happens";

    arrive(
        "\x02"
        "C\x1F" +
        std::string(20, 'S') + "\x03");
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_STREQ(cBuf, "Zero") << "a text of 20 is no command";

    arrive("cqy");
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_STREQ(cBuf, "Zero") << "a short message carries no command";
}

TEST_F(WaitingMessages, TwoCharactersStayWaiting) {
    std::memset(cStr, 0, sizeof cStr);
    arrive("\x02\x03"s);
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_EQ(iStrFlag, 1);
}

TEST_F(WaitingMessages, ParameterFrameInDisconnectIsNoDisconnect) {
    arrive(
        "\x02P\x1FWHEAT\x1F"
        "1\x1F"
        "3\x1F"
        "25\x1F"
        "1\x1F"
        "2\x1F"
        "3\x1F"
        "40\x1F"
        "Disconnect\x03"s);
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_STREQ(cBuf, "Disconnect");
    EXPECT_EQ(sEPara.BatchNo[0], 3);
    EXPECT_STREQ(MotorSpLevel, "40");
}

TEST_F(WaitingMessages, RejectedFrameKeepsTheParametersAndSaysWhy) {
    arrive(
        "\x02P\x1FWHEAT\x1F"
        "1\x1F"
        "3\x1F"
        "25\x1F"
        "1\x1F"
        "2\x1F"
        "3\x1F"
        "40\x1F"
        "Zero\x03"s);
    ASSERT_EQ(InitPara(cBuf), 1);
    std::strcpy(cBuf, "");
    arrive(
        "\x02P\x1FOAT\x1F"
        "3\x1F"
        "3\x1F"
        "25\x1F"
        "Start\x03"s);
    EXPECT_EQ(InitPara(cBuf), 1);
    EXPECT_EQ(iStrFlag, 0);
    EXPECT_STREQ(cBuf, "") << "its command is not run";
    EXPECT_STREQ(sEPara.SeedType, "WHEAT");
    EXPECT_EQ(sEPara.Amount[0], 25);
    EXPECT_EQ(sEPara.Amount[1], 8224);
    EXPECT_STREQ(MotorSpLevel, "40");
    EXPECT_NE(machine->console.text().find("Parameter frame rejected: fields are missing\n"),
              std::string::npos);
}

TEST(SpeedRule, ExamplesAndCaps) {
    struct Case {
        int s, A;
        remote_speed expected;
    } cases[] = {
        {40, 100, {40, 16, 5.0f, 14}}, {80, 30, {50, 18, 4.0f, 12}},
        {80, 10, {20, 8, 10.0f, 24}},  {40, 10, {20, 8, 10.0f, 24}},
        {20, 30, {20, 11, 10.0f, 24}}, {200, 8224, {200, 56, 1.0f, 6}},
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

}  // namespace
