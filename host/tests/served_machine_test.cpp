// A machine of `seedhost serve` whose line closes, or that sends bytes that are not text: what
// the page is shown of it is readable text, and nothing of it ends the program.
#include "host/serve/served_machine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>

#include "host/store/json_text.h"
#include "host/store/shown_text.h"

namespace host {
namespace {

using Json = nlohmann::json;

// A stand-in for the machine: a TCP port on the loopback that the served machine connects to.
class FakeMachine {
  public:
    FakeMachine() { open_door(); }
    ~FakeMachine() {
        hang_up();
        close_door();
    }
    // Listens (on the port of before, once there is one).
    void open_door() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port_));
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::listen(listener_, 4);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    // No more connections: the served machine's tries to open its line fail.
    void close_door() {
        if (listener_ >= 0) ::close(listener_);
        listener_ = -1;
    }
    std::string line() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
    void take() { pc_ = ::accept(listener_, nullptr, nullptr); }
    void say(const std::string& bytes) {
        ASSERT_EQ(::write(pc_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void hang_up() {
        if (pc_ >= 0) ::close(pc_);
        pc_ = -1;
    }
    // What the PC sent, read until `holds` is true of all of it or the PC stops sending.
    template <class Holds>
    std::string hear(Holds holds) {
        std::string heard;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!holds(heard) && std::chrono::steady_clock::now() < until) {
            pollfd ready{pc_, POLLIN, 0};
            if (::poll(&ready, 1, 200) <= 0) continue;
            char bytes[256];
            const ssize_t got = ::read(pc_, bytes, sizeof bytes);
            if (got <= 0) break;
            heard.append(bytes, static_cast<std::size_t>(got));
        }
        return heard;
    }
    // The machine's side of the handshake: the PC's ENQ answered with ACK, then its ACK heard.
    void answer_handshake() {
        hear([](const std::string& h) { return h.find('\x05') != std::string::npos; });
        say("\x06");
        hear([](const std::string& h) { return h.find('\x06') != std::string::npos; });
    }

  private:
    int listener_ = -1;
    int port_ = 0;
    int pc_ = -1;
};

class ServedMachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("served-machine-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        ledger_ = std::make_unique<SharedLedger>((folder_ / "ledger.sqlite").string());
    }
    void TearDown() override {
        machine_.reset();
        ledger_.reset();
        std::filesystem::remove_all(folder_);
    }
    void serve(const std::string& line) {
        ServedMachine::Config config;
        config.name = "North";
        config.line = line;
        config.reopen_every = std::chrono::milliseconds(300);
        config.timeout = std::chrono::milliseconds(1000);
        machine_ = std::make_unique<ServedMachine>(config, ledger_->ledger.path(), *ledger_, hub_);
    }
    // The machine's view once `holds` is true of it (waiting on its changes), else the last.
    template <class Holds>
    Json view_once(Holds holds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::uint64_t seen = 0;
        Json view = machine_->view();
        while (!holds(view) && std::chrono::steady_clock::now() < until) {
            seen = hub_.wait_past(seen, std::chrono::milliseconds(200));
            view = machine_->view();
        }
        return view;
    }
    std::filesystem::path folder_;
    std::unique_ptr<SharedLedger> ledger_;
    EventHub hub_;
    std::unique_ptr<ServedMachine> machine_;
};

bool is_utf8(const std::string& text) {
    return Json::parse(json_text(Json(text))).get<std::string>() == text;
}

TEST_F(ServedMachineTest, ALineThatClosesIsShownInReadableWordsEachTime) {
    FakeMachine fake;
    serve(fake.line());
    for (int drop = 0; drop < 10; ++drop) {
        view_once([](const Json& v) { return v["line_open"].get<bool>(); });
        fake.take();
        fake.close_door();
        // Bytes that are not text, then the line closes: the note says why in words of its own.
        fake.say(std::string("\x02S\x1f\x80\xff\xfe\x03", 7));
        fake.hang_up();
        const Json view = view_once([](const Json& v) {
            return !v["notes"].empty() &&
                   v["notes"].back().get<std::string>().find("lost the line") != std::string::npos;
        });
        const std::string newest = view["notes"].back();
        EXPECT_TRUE(newest.ends_with("lost the line: the other end closed the connection") ||
                    newest.ends_with("lost the line: read: Connection reset by peer"))
            << json_text(view);
        for (const Json& note : view["notes"])
            EXPECT_TRUE(is_utf8(note.get<std::string>())) << "drop " << drop;
        fake.open_door();
    }
}

PlanJob one_lot_plan() {
    std::istringstream csv("lot,packets,seeds\nL1,2,10\n");
    PlanResult read = read_plan(csv, "plan.csv");
    EXPECT_TRUE(read.error.empty()) << read.error;
    PlanJob job;
    job.plan = std::move(read.plan);
    job.name = "plan.csv";
    return job;
}

// A second plan given while the first is still starting (its handshake under way) is refused
// as busy: it neither replaces the first nor waits to run after it.
TEST_F(ServedMachineTest, ASecondPlanWhileTheFirstStartsIsRefusedAsBusy) {
    FakeMachine fake;
    serve(fake.line());
    view_once([](const Json& v) { return v["line_open"].get<bool>(); });
    fake.take();
    auto first =
        std::async(std::launch::async, [&] { return machine_->start_plan(one_lot_plan()); });
    // The first plan's run has begun its handshake: the machine heard its ENQ.
    fake.hear([](const std::string& h) { return h.find('\x05') != std::string::npos; });
    auto second =
        std::async(std::launch::async, [&] { return machine_->start_plan(one_lot_plan()); });
    EXPECT_EQ(second.get(), "North is busy with a plan");
    // Unanswered, the first is refused for its own reason.
    EXPECT_NE(first.get().find("no answer to ENQ"), std::string::npos);
}

// The machine's Disconnect between plans is noticed: the next command makes a handshake of
// its own first, rather than going to a machine no longer in remote mode, which drops it.
TEST_F(ServedMachineTest, ACommandAfterTheMachinesDisconnectMakesItsOwnHandshake) {
    FakeMachine fake;
    serve(fake.line());
    view_once([](const Json& v) { return v["line_open"].get<bool>(); });
    fake.take();
    const auto stop_frame = std::string(
        "\x02"
        "C\x1f"
        "Stop\x03");
    const auto has_stop = [&](const std::string& h) {
        return h.find(stop_frame) != std::string::npos;
    };
    auto sent = std::async(std::launch::async, [&] {
        std::string done;
        return machine_->command("Stop", done);
    });
    fake.answer_handshake();
    EXPECT_TRUE(has_stop(fake.hear(has_stop)));
    EXPECT_EQ(sent.get(), "");
    ASSERT_TRUE(view_once([](const Json& v) { return v["remote"].get<bool>(); })["remote"]);
    fake.say(
        std::string("\x02"
                    "c\x1f"
                    "Disconnect\x1f\x03"));
    EXPECT_FALSE(view_once([](const Json& v) { return !v["remote"].get<bool>(); })["remote"]);
    auto again = std::async(std::launch::async, [&] {
        std::string done;
        return machine_->command("Stop", done);
    });
    const std::string heard = fake.hear(
        [&](const std::string& h) { return h.find('\x05') != std::string::npos || has_stop(h); });
    EXPECT_EQ(heard.find(stop_frame), std::string::npos) << "Stop sent without a handshake";
    EXPECT_NE(heard.find('\x05'), std::string::npos);
    fake.say("\x06");
    again.get();
}

TEST(JsonText, BytesThatAreNotUtf8AreReplacedNeverThrown) {
    const Json note = std::string("the machine says \x80\xff junk \xc3");
    std::string text;
    ASSERT_NO_THROW(text = json_text(Json{{"notes", {note}}}));
    EXPECT_TRUE(is_utf8(Json::parse(text)["notes"][0].get<std::string>()));
    EXPECT_NE(text.find("junk"), std::string::npos);
}

TEST(ReadableText, ControlsAndBytesThatAreNoCharacterAreWrittenByTheirCode) {
    const std::pair<std::string, std::string> cases[] = {
        {"status \"Full\"", "status \"Full\""},
        {"Keimfähigkeit 98 %", "Keimfähigkeit 98 %"},
        {"a\x02"
         "b\x1f\x7f",
         "a\\x02b\\x1F\\x7F"},
        {"\x80\xff", "\\x80\\xFF"},
        {"\xc3", "\\xC3"},                         // cut short
        {"\xc0\xaf", "\\xC0\\xAF"},                // overlong
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},       // a surrogate
        {"\xc2\x85", "\\xC2\\x85"},                // a C1 control
        {"\xf0\x9f\x8c\xbe", "\xf0\x9f\x8c\xbe"},  // beyond the basic plane
    };
    for (const auto& [given, shown] : cases) EXPECT_EQ(readable_text(given), shown) << given;
}

}  // namespace
}  // namespace host
