#include "sim/operator.h"

#include <array>
#include <cmath>

namespace sim {

namespace {

// Messages the operator acts on. A message that holds the slide up by a container comes
// before one that asks for the slide to be worked.
struct Message {
    std::string_view text;
    bool container;  // a container is to be held under the slide
};
constexpr Message messages[] = {
    {"Place container", true},  // "Place container for dumping.", "Place container to empty valve."
    {"Dumping", true},          // the container stays while the lot is dumped
    {"container slide", false},  // "Lift up the container slide...", "Lift the container slide..."
};

}  // namespace

Operator::Operator(Clock& clock, const Display& display, SeedPath& seeds, Balance& balance)
    : clock_(clock), display_(display), seeds_(seeds), balance_(balance) {}

const Operator::SettingInfo* Operator::setting(std::string_view name) {
    return SettingInfo::find(setting_list, name);
}

bool Operator::set(std::string_view name, double value) {
    const SettingInfo* info = setting(name);
    if (!info || !info->accepts(value)) return false;
    if (name == "reaction_time")
        settings.reaction_time = value;
    else if (name == "hold_time")
        settings.hold_time = value;
    else if (name == "weigh")
        settings.weigh = value;
    else if (name == "weigh_time")
        settings.weigh_time = value;
    return true;
}

std::optional<double> Operator::get(std::string_view name) const {
    if (name == "reaction_time") return settings.reaction_time;
    if (name == "hold_time") return settings.hold_time;
    if (name == "weigh") return settings.weigh;
    if (name == "weigh_time") return settings.weigh_time;
    return std::nullopt;
}

void Operator::set_active(bool active) {
    if (active == active_) return;
    active_ = active;
    clock_.cancel(pending_);
    planned_ = Task::watching;
    holding_container_ = active && seeds_.slide_lifted();
    served_ = shown();
    if (!active) return;
    look();
    // A packet the valve closed on before the operator came waits in the end valve: a person
    // coming to the machine sees it and takes it out.
    valve_moved(seeds_.valve_open());
}

Operator::Task Operator::task() const {
    if (!active_) return Task::off;
    if (planned_ != Task::watching) return planned_;
    return holding_container_ ? Task::holding_container : Task::watching;
}

std::string_view Operator::doing() const {
    switch (task()) {
        case Task::off:
            return "off";
        case Task::watching:
            return "watching";
        case Task::taking_packet:
            return "taking a packet out";
        case Task::placing_container:
            return "placing the container";
        case Task::holding_container:
            return "holding the container";
        case Task::removing_container:
            return "taking the container away";
        case Task::weighing:
            return "weighing a packet";
    }
    return "";
}

void Operator::display_changed() {
    look();
}

// A packet closed off in the end valve is taken out; a valve closing on an empty end valve
// (a cleaning stroke) leaves nothing to take.
void Operator::valve_moved(bool open) {
    if (!active_ || open || planned_ != Task::watching || holding_container_) return;
    if (seeds_.in_end_valve() > 0) plan(Task::taking_packet, seconds(settings.reaction_time));
}

void Operator::carry_over(const Operator& before) {
    settings = before.settings;
    set_active(before.active_);
}

// Looked for row by row (no message runs over two rows), the first message in the table first.
Operator::Need Operator::asked_for() const {
    std::array<std::string_view, Display::rows> rows;
    for (int row = 1; row <= Display::rows; ++row) rows[row - 1] = display_.row_cells(row);
    for (const Message& message : messages) {
        for (std::string_view row : rows)
            if (row.find(message.text) != std::string_view::npos)
                return message.container ? Need::container : Need::packet;
    }
    return Need::nothing;
}

std::string Operator::shown() const {
    std::string text;
    for (int row = 1; row <= Display::rows; ++row) text += display_.row(row) + '\n';
    return text;
}

// Decides what to do next from what the machine shows now; busy hands take nothing new on.
void Operator::look() {
    if (!active_ || planned_ != Task::watching) return;
    const Need need = asked_for();
    const Nanos reaction = seconds(settings.reaction_time);
    if (holding_container_) {
        if (need != Need::container) plan(Task::removing_container, reaction);
        return;
    }
    if (need == Need::container && !seeds_.slide_lifted())
        plan(Task::placing_container, reaction);
    else if (need == Need::packet && shown() != served_)
        plan(Task::taking_packet, reaction);
}

void Operator::plan(Task task, Nanos delay) {
    planned_ = task;
    pending_ = clock_.after(delay, [this] { act(); });
}

// What was planned a reaction time ago, checked once more against what the display shows
// now: a container is placed or taken away only while that is still wanted.
void Operator::act() {
    const Task task = planned_;
    planned_ = Task::watching;
    switch (task) {
        case Task::taking_packet:
            take_packet();
            return;
        case Task::placing_container:
            if (asked_for() == Need::container) {
                seeds_.slide_up(SeedPath::Under::dump_container);
                holding_container_ = true;
            }
            break;
        case Task::removing_container:
            if (asked_for() != Need::container) {
                const long taken = seeds_.packets_taken();
                seeds_.slide_down();
                holding_container_ = false;
                if (seeds_.packets_taken() > taken && settings.weigh > 0) return weigh_taken();
            }
            break;
        default:
            break;
    }
    look();
}

void Operator::take_packet() {
    planned_ = Task::taking_packet;
    seeds_.slide_up();
    pending_ = clock_.after(seconds(settings.hold_time), [this] { lower_slide(); });
}

void Operator::lower_slide() {
    const long taken = seeds_.packets_taken();
    seeds_.slide_down();
    planned_ = Task::watching;
    served_ = shown();
    if (seeds_.packets_taken() > taken && settings.weigh > 0) return weigh_taken();
    look();
}

void Operator::weigh_taken() {
    planned_ = Task::weighing;
    balance_.load(seeds_.packet_grams(seeds_.packets().size() - 1));
    pending_ = clock_.after(Balance::settle_time + seconds(settings.weigh_time),
                            [this] { off_the_pan(); });
}

void Operator::off_the_pan() {
    balance_.load(0);
    pending_ = clock_.after(seconds(settings.reaction_time) / 3, [this] { done_weighing(); });
}

// Back at the machine: a packet the valve closed on meanwhile waits in the end valve.
void Operator::done_weighing() {
    planned_ = Task::watching;
    look();
    if (planned_ == Task::watching) valve_moved(seeds_.valve_open());
}

Nanos Operator::seconds(double s) const {
    return std::llround(s * static_cast<double>(sec));
}

}  // namespace sim
