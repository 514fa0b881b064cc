// A machine of `seedhost serve` whose line closes, or that sends bytes that are not text: what
// the page is shown of it is readable text, and nothing of it ends the program.
#include "host/serve/served_machine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "host/serve/json_text.h"

namespace host {
namespace {

using Json = nlohmann::json;

// A stand-in for the machine: a TCP port on the loopback that the served machine connects to.
class FakeMachine {
  public:
    FakeMachine() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~FakeMachine() {
        hang_up();
        ::close(listener_);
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
        config.reopen_every = std::chrono::milliseconds(20);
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
    static bool has_note(const Json& view, const std::string& part) {
        for (const Json& note : view["notes"])
            if (note.get<std::string>().find(part) != std::string::npos) return true;
        return false;
    }

    std::filesystem::path folder_;
    std::unique_ptr<SharedLedger> ledger_;
    EventHub hub_;
    std::unique_ptr<ServedMachine> machine_;
};

bool is_utf8(const std::string& text) {
    return Json::parse(json_text(Json(text))).get<std::string>() == text;
}

TEST_F(ServedMachineTest, ALineThatClosesIsShownInReadableWordsEveryTime) {
    FakeMachine fake;
    serve(fake.line());
    for (int drop = 0; drop < 20; ++drop) {
        view_once([](const Json& v) { return v["line_open"].get<bool>(); });
        fake.take();
        // Bytes that are not text, then the line closes: the note says why in words of its own.
        fake.say(std::string("\x02S\x1f\x80\xff\xfe\x03", 7));
        fake.hang_up();
        const Json view = view_once([](const Json& v) {
            return !v["line_open"].get<bool>() && !v["problem"].get<std::string>().empty();
        });
        ASSERT_FALSE(view["line_open"].get<bool>()) << view.dump();
        const std::string problem = view["problem"];
        EXPECT_TRUE(problem == "the other end closed the connection" ||
                    problem == "read: Connection reset by peer")
            << problem;
        ASSERT_TRUE(has_note(view, "lost the line: " + problem)) << json_text(view);
        for (const Json& note : view["notes"])
            EXPECT_TRUE(is_utf8(note.get<std::string>())) << "drop " << drop;
    }
}

TEST(JsonText, BytesThatAreNotUtf8AreReplacedNeverThrown) {
    const Json note = std::string("the machine says \x80\xff junk \xc3");
    std::string text;
    ASSERT_NO_THROW(text = json_text({{"notes", {note}}}));
    EXPECT_TRUE(is_utf8(Json::parse(text)["notes"][0].get<std::string>()));
    EXPECT_NE(text.find("junk"), std::string::npos);
}

}  // namespace
}  // namespace host
