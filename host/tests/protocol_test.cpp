// The link's bytes: every frame the PC builds, byte for byte, and the parser of what the
// machine sends, fed as the line delivers it: in pieces, with noise, with the NUL behind each
// frame.
#include "host/wire/protocol.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using namespace std::string_literals;

// Values are appended one char at a time, so a 0x00 in the list becomes a byte of the string
// instead of ending it. The machine's frames, which close with a NUL, can therefore be spelled
// here in full.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text += static_cast<char>(v);
    return text;
}

// The frame is a std::string, not a char pointer, so that the comparison covers its whole length
// and does not stop at a NUL.
struct CommandCase {
    const char* command;
    std::string frame;
};

// Stop is spelled in hex as the reference for the layout; the rest are literals cut behind \x02. A
// hex escape swallows each hex digit that follows it, and C is one, so "\x02C" would be the single
// escape 0x2C and not STX and C.
TEST(CommandFrame, EveryCommandIsStxCUsTextEtxWithNoSeparatorBeforeTheEtx) {
    const CommandCase cases[] = {
        {"Stop", bytes({0x02, 0x43, 0x1F, 0x53, 0x74, 0x6F, 0x70, 0x03})},
        {"Start",
         "\x02"
         "C\x1F"
         "Start\x03"s},
        {"Zero",
         "\x02"
         "C\x1F"
         "Zero\x03"s},
        {"Dump",
         "\x02"
         "C\x1F"
         "Dump\x03"s},
        {"Reset",
         "\x02"
         "C\x1F"
         "Reset\x03"s},
        {"Recycle",
         "\x02"
         "C\x1F"
         "Recycle\x03"s},
        {"Disconnect",
         "\x02"
         "C\x1F"
         "Disconnect\x03"s},
        {"M1",
         "\x02"
         "C\x1F"
         "M1\x03"s},
        {"M200",
         "\x02"
         "C\x1F"
         "M200\x03"s},
        {"M40",
         "\x02"
         "C\x1F"
         "M40\x03"s},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_TRUE(is_known_command(c.command));
        EXPECT_EQ(command_frame(c.command), c.frame);
    }
    // Names match exactly: case counts and a trailing blank is not trimmed. Behind M comes a
    // number from 1 to 200, so M1 and M200 above are the accepted ends, and M0 and M201 here are
    // their nearest refused neighbours.
    for (const char* unknown : {"stop", "M", "Mx", "M0", "M201", "M-5", "M12345", "Stop ", ""}) {
        EXPECT_FALSE(is_known_command(unknown)) << unknown;
    }
}

// The valid starting point for the parameter tests, which copy it and change what they are about.
// The gaps and the sensitivity are 3, 4 and 5, all different, so two fields swapped in the frame
// cannot go unnoticed.
Parameters wheat() {
    Parameters p;
    p.seed_type = "WHEAT";
    p.batches = {{10, 50}, {5, 100}};
    p.gap_horizontal = "3";
    p.gap_vertical = "4";
    p.sensitivity = "5";
    p.speed = 40;
    p.command = "Start";
    return p;
}

TEST(ParameterFrame, FieldsInTheirOrderHorizontalGapBeforeVertical) {
    // STX P | WHEAT | 2 | 10 | 50 | 5 | 100 | 3 | 4 | 5 | 40 | Start ETX
    const std::string expected =
        "\x02P\x1FWHEAT\x1F"
        "2\x1F"
        "10\x1F"
        "50\x1F"
        "5\x1F"
        "100\x1F"
        "3\x1F"
        "4\x1F"
        "5\x1F"
        "40\x1FStart\x03"s;
    EXPECT_EQ(check_parameters(wheat()), "");
    EXPECT_EQ(parameter_frame(wheat()), expected);

    // An empty text still gets its separator, or every later field would move up a place. Behind
    // the 7 stand four US: one ends the 7, and the other three end the empty horizontal gap,
    // vertical gap and sensitivity. An empty command leaves just the ETX behind the last US.
    Parameters blank = wheat();
    blank.seed_type = blank.gap_horizontal = blank.gap_vertical = blank.sensitivity = "";
    blank.command = "";
    blank.batches = {{1, 7}};
    EXPECT_EQ(parameter_frame(blank),
              "\x02P\x1F\x1F"
              "1\x1F"
              "1\x1F"
              "7\x1F\x1F\x1F\x1F"
              "40\x1F\x03"s);
}

TEST(ParameterFrame, TwoHundredBatchesFitAndOneMoreIsRefused) {
    Parameters p = wheat();
    // The longest batch list: 32767 has five digits, six bytes with its separator, so a batch
    // takes 12 bytes and 200 of them 2400. The seed type is at its limit of 19 characters too.
    p.batches.assign(200, {32767, 32767});
    p.seed_type = std::string(19, 'W');
    EXPECT_EQ(check_parameters(p), "");
    // The sum comes to 2442 bytes, 58 below the buffer's 2500. Two-character gaps and sensitivity
    // and a three-digit speed would add four more, so a new field or a higher batch limit has to
    // be weighed against what is left.
    const std::string frame = parameter_frame(p);
    // 3 + 20 (seed type) + 4 ("200" US) + 200 x 12 + 2 + 2 + 2 + 3 ("40" US) + 5 + 1
    EXPECT_EQ(frame.size(), 3u + 20 + 4 + 200 * 12 + 2 + 2 + 2 + 3 + 5 + 1);
    EXPECT_LE(frame.size(), 2500u) << "the machine's receive buffer";
    // The extra batch is valid in itself, so only the number of batches can be the reason for the
    // refusal.
    p.batches.push_back({1, 1});
    EXPECT_EQ(check_parameters(p), "201 batches: the machine takes at most 200");
}

TEST(ParameterFrame, WhatDoesNotFitIsRefusedWithItsReason) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each changes the
        // parameters it is handed in place.
        void (*spoil)(Parameters&);
        const char* error;
    };
    // Messages count batches from 1 while the vector counts from 0, so spoiling batches[1] is
    // reported as batch 2. The numeric cases sit just outside the limits: 0 and 32768 for a batch,
    // 0 and 201 for the speed.
    const Case cases[] = {
        {"no batches", [](Parameters& p) { p.batches.clear(); }, "no batches: give at least one"},
        {"no packets", [](Parameters& p) { p.batches[1].packets = 0; },
         "batch 2: packets must be 1 to 32767"},
        {"too many seeds", [](Parameters& p) { p.batches[0].seeds = 32768; },
         "batch 1: seeds per packet must be 1 to 32767"},
        {"long seed type", [](Parameters& p) { p.seed_type = std::string(20, 'S'); },
         "seed type \"SSSSSSSSSSSSSSSSSSSS\" is longer than 19 characters"},
        {"separator in seed type",
         [](Parameters& p) {
             // The literal is cut because B is a hex digit: "\x1FB" would be read as one escape
             // too large for a char.
             p.seed_type =
                 "A\x1F"
                 "B";
         },
         "seed type must not hold control characters (STX, ETX, US or NUL)"},
        {"long gap", [](Parameters& p) { p.gap_vertical = "123"; },
         "vertical gap \"123\" is longer than 2 characters"},
        {"long sensitivity", [](Parameters& p) { p.sensitivity = "100"; },
         "sensitivity \"100\" is longer than 2 characters"},
        {"speed 0", [](Parameters& p) { p.speed = 0; }, "speed 0 is outside 1 to 200"},
        {"speed 201", [](Parameters& p) { p.speed = 201; }, "speed 201 is outside 1 to 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh parameters for each case, so that an earlier fault cannot be the one reported.
        Parameters p = wheat();
        c.spoil(p);
        EXPECT_EQ(check_parameters(p), c.error);
    }
}

TEST(ShortMessages, AreThreeBytesAndNoFrame) {
    EXPECT_EQ(query_message, "cqy");
    EXPECT_EQ(clear_message, "clr");
}

// The machine's frames, as the machine builds them.
TEST(MachineFrames, StatusCountAndReportLineBytes) {
    // Unlike the PC's commands, the machine's frames have a US before the ETX as well, and a NUL
    // behind it.
    EXPECT_EQ(status_frame("Full"),
              bytes({0x02, 0x63, 0x1F, 0x46, 0x75, 0x6C, 0x6C, 0x1F, 0x03, 0x00}));
    EXPECT_EQ(count_frame(123, 4),
              bytes({0x02, 0x64, 0x1F, 0x31, 0x32, 0x33, 0x1F, 0x34, 0x1F, 0x03, 0x00}));
    // 70000 does not fit in 16 bits, so a count squeezed into such a type on its way to the text
    // would show here.
    EXPECT_EQ(count_frame(70000, 12),
              "\x02"
              "d\x1F"
              "70000\x1F"
              "12\x1F\x03\0"s);
    // A report line has no STX or ETX: it is the number of batches, two numbers for each, and a
    // last number, ended by LF, CR and NUL in that order. With no batches the leading 0 is still
    // written. The s suffix keeps the final NUL in the expected text.
    EXPECT_EQ(report_line({{}, 1234}), "0,1234\n\r\0"s);
    EXPECT_EQ(report_line({{{10, 50}, {5, 100}}, 37}), "2,10,50,5,100,37\n\r\0"s);
}

// Each call has a parser of its own and feeds it once, so no unfinished frame or dropped count
// carries over from one check to the next. Tests of split input need one parser across feeds and
// do not use this.
std::vector<Message> parse(std::string_view input, std::size_t* dropped = nullptr) {
    MessageParser parser;
    auto messages = parser.feed(input);
    if (dropped) *dropped = parser.dropped();
    return messages;
}

TEST(MessageParser, EveryStatusWordAndCountsOfAnySize) {
    for (const char* word :
         {"Disconnect", "Full", "Empty", "BatchF", "Dump", "Stop", "Start", "Repeat", "Reset"}) {
        SCOPED_TRACE(word);
        // Starts at 99 so that the check for 0 can pass only if the parser's own count was stored.
        std::size_t dropped = 99;
        EXPECT_EQ(parse(status_frame(word), &dropped), (std::vector<Message>{StatusFrame{word}}));
        EXPECT_EQ(dropped, 0u) << "the NUL behind the frame is no noise";
    }
    EXPECT_EQ(parse(count_frame(0, 0)), (std::vector<Message>{CountFrame{0, 0}}));
    // The largest 32-bit unsigned value. The report line further down goes one higher, to
    // 4294967296, which a 32-bit field would turn into 0.
    EXPECT_EQ(parse(count_frame(4294967295u, 200)),
              (std::vector<Message>{CountFrame{4294967295u, 200}}));
    EXPECT_EQ(parse("0,1234\n\r\0"s), (std::vector<Message>{ReportLine{{}, 1234}}));
    EXPECT_EQ(parse("2,10,50,5,100,1234\n\r\0"s),
              (std::vector<Message>{ReportLine{{{10, 50}, {5, 100}}, 1234}}));
    EXPECT_EQ(parse("0,4294967296\n\r\0"s), (std::vector<Message>{ReportLine{{}, 4294967296u}}));
    EXPECT_EQ(parse("\x06"), std::vector<Message>{Ack{}});
}

// A run's worth of the machine's messages, and what they are.
const std::string stream = "\x06"s + count_frame(1, 1) + count_frame(50, 1) + status_frame("Full") +
                           count_frame(3, 2) + status_frame("BatchF") + "0,77\n\r\0"s;
// In the order of the stream. The NULs behind the frames and the report line give no entry.
const std::vector<Message> stream_messages = {Ack{},
                                              CountFrame{1, 1},
                                              CountFrame{50, 1},
                                              StatusFrame{"Full"},
                                              CountFrame{3, 2},
                                              StatusFrame{"BatchF"},
                                              ReportLine{{}, 77}};

TEST(MessageParser, FramesSplitAcrossReadsAtEveryPoint) {
    // From one byte per read up to the whole stream in one read, so a cut falls at each place
    // inside a frame, including between ETX and NUL.
    for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        // The parser lives across all pieces of one size, since it has to keep the beginning of a
        // message until a later feed brings the end.
        MessageParser parser;
        std::vector<Message> got;
        for (std::size_t at = 0; at < stream.size(); at += piece)
            for (Message& m : parser.feed(std::string_view(stream).substr(at, piece)))
                got.push_back(std::move(m));
        EXPECT_EQ(got, stream_messages);
        EXPECT_EQ(parser.dropped(), 0u);
    }
}

TEST(MessageParser, WithoutTheTrailingNulFramesStillEndAtTheirEtx) {
    std::string bare = status_frame("Full");
    // Takes off the NUL, so that in the doubled input the second STX follows directly on the first
    // ETX.
    bare.pop_back();
    EXPECT_EQ(parse(bare + bare), (std::vector<Message>{StatusFrame{"Full"}, StatusFrame{"Full"}}));
}

TEST(MessageParser, GarbageBetweenFramesIsDroppedAndCounted) {
    struct Case {
        const char* what;
        std::string noise;
    };
    const Case cases[] = {
        {"noise bytes", "xyz\x7F"},
        {"a frame of an unknown kind", "\x02q\x1Fhello\x1F\x03"},
        {"a status frame without its last separator",
         "\x02"
         "c\x1F"
         "Full\x03"},
        {"a count frame with letters",
         "\x02"
         "d\x1F"
         "12a\x1F"
         "1\x1F\x03"},
        {"a count frame with one field",
         "\x02"
         "d\x1F"
         "12\x1F\x03"},
        {"a report line of the wrong length", "2,10,50,37\n\r"},
        {"a report line with a blank", "0, 12\n\r"},
        {"a frame cut short by the next",
         "\x02"
         "d\x1F"
         "12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::size_t dropped = 0;
        // The noise stands between two good frames: the first must not be lost to it, and the
        // second must still be found. In the last case the noise is an open frame, so the STX of
        // the count frame has to end it and begin anew.
        const std::string input = status_frame("Full") + c.noise + count_frame(7, 2);
        EXPECT_EQ(parse(input, &dropped),
                  (std::vector<Message>{StatusFrame{"Full"}, CountFrame{7, 2}}));
        // Only that something was dropped is fixed here, not how many bytes each kind of noise
        // counts for.
        EXPECT_GT(dropped, 0u);
    }
}

TEST(MessageParser, AnEndlessFrameIsDroppedWithoutGrowingWithoutLimit) {
    MessageParser parser;
    parser.feed(
        "\x02"
        "d\x1F");
    // Twice the limit in digits with no ETX, continuing a frame opened by an earlier feed. A
    // parser waiting for the end would keep all of it.
    parser.feed(std::string(MessageParser::max_message * 2, '1'));
    // A lower bound, as the test leaves open how the bytes beyond the limit are counted. What
    // matters next is that a new STX brings the parser back to work.
    EXPECT_GE(parser.dropped(), MessageParser::max_message);
    EXPECT_EQ(parser.feed(count_frame(5, 1)), (std::vector<Message>{CountFrame{5, 1}}));
}

TEST(Printable, ControlBytesByName) {
    EXPECT_EQ(printable(command_frame("Stop")), "<STX>C<US>Stop<ETX>");
    // 0x80 has no name and is shown by its hex value; the NUL in the middle must not cut the
    // output short.
    EXPECT_EQ(printable("0,1\n\r\0\x05\x06\x80"s), "0,1<LF><CR><NUL><ENQ><ACK><x80>");
}

}  // namespace
}  // namespace host

namespace host {
namespace {

// A damaged status frame may carry any bytes: what seedhost says of it never puts a control
// byte on the terminal.
TEST(Describe, AStatusWordWithControlBytesIsShownWithoutThem) {
    const std::string said =
        describe(StatusFrame{std::string("a\x01\x1f"
                                         "b\x7f",
                                         5)});
    for (char c : said) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << said;
    EXPECT_NE(said.find('a'), std::string::npos);
    EXPECT_NE(said.find('b'), std::string::npos);
}

}  // namespace
}  // namespace host
