// Remote batch counting: the PC's batch list, packet after packet, each held at the valve
// until the one before has been taken out through the end valve.
#include <cstring>

#include "console/keypad.h"
#include "console/scr4x40.h"
#include "core/int16.h"
#include "core/state.h"
#include "devices/ctcard.h"
#include "platform/platform.h"
#include "remote/frames.h"
#include "remote/remote.h"
#include "remote/remote_run.h"
#include "remote/s_comm.h"
#include "remote/speed_rule.h"

namespace {

constexpr int batch_mode = 1;
constexpr int max_batches = 200;
// A packet waiting for the one before it to be taken out stops the feed at this share of its
// seeds, so that the valve never holds more than one packet.
constexpr double hold_share = 0.55;

struct batch_run {
    cSerial_Comm* COM;
    char* cBuf;
    char* cSend;
    int iLoop = 0;   // the batch being counted, from 0
    int lBatch = 1;  // the packet's place in its batch, from 1
    int iMlel = 0;   // the feed speed in use, as the speed rule left it
    int iMlel1 = 0;  // the approach margin in seeds
    int approached = 0;
};

int amount(const batch_run& run) {
    return sEPara.Amount[run.iLoop];
}

void apply_speed_rule(batch_run& run) {
    const remote_speed speed = speed_rule(usable_speed(run.iMlel), amount(run));
    run.iMlel = speed.speed;
    run.iMlel1 = speed.margin;
    period = speed.period;
    iSpeed = speed.approach_period;
    held_from = hold_count(amount(run), run.iMlel1);
    fdr.speed_set(period);
}

// The speed rule for the current batch, and its speed shown.
void apply_and_show_speed(batch_run& run) {
    apply_speed_rule(run);
    print_over(3, 36, 3, static_cast<long>(run.iMlel));
}

void set_up(batch_run& run) {
    top_iFlag = 0;
    iHold = 0;
    print_at(1, 1, "Count:");
    print_at(1, 14, "Package:");
    print_at(1, 26, "Total_P:");
    d.rc(1, 34);
    d.print(sEPara.BatchNo[0]);
    print_at(2, 26, "BatchNo:");
    print_at(2, 34, sEPara.Batch);
    print_at(2, 36, "-");
    print_at(2, 37, "1");
    print_at(3, 30, "Speed:");
    apply_and_show_speed(run);
    run.lBatch = 1;
    iComplete = 0;
    count_carried = 0;
    // A packet still waiting at the end valve goes on waiting: the valve opens once it is out.
    end_vFlag = packet_waits() ? 1 : 0;
    d.rc(1, 8);
    d.print(lCount);
    d.rc(1, 23);
    d.print(run.lBatch);
    if (!fdr.feeder_running()) fdr.motor_start();
}

int batches_in_list() {
    return atoi16(sEPara.Batch);
}

void list_complete(batch_run& run) {
    fdr.motor_stop();
    print_over(2, 1, 21, "Complete batch count!");
    dos::delay_ms(200);
    Send_count(run.COM, run.cSend, lCount, run.lBatch);
    print_at(3, 1, "2-Repeat");
    iComplete = 1;
    count_carried = 1;
    run.iLoop = 0;
    run.lBatch = 1;
    dos::delay_ms(150);
    Send_status(run.COM, "BatchF");
}

void next_batch(batch_run& run) {
    dos::delay_ms(150);
    Send_status(run.COM, "BatchF");
    run.lBatch = 1;
    print_over(1, 34, 6, static_cast<long>(sEPara.BatchNo[run.iLoop]));
    print_over(2, 37, 3, static_cast<long>(run.iLoop + 1));
    apply_and_show_speed(run);
}

// The packet after this one holds the feed from its first seed while this one waits: the end
// of the list, or a next packet no bigger than its approach margin.
bool next_holds_at_once(const batch_run& run) {
    if (sEPara.BatchNo[run.iLoop] > run.lBatch) return held_from == 0;
    const int next = run.iLoop + 1;
    if (next == batches_in_list() || next == max_batches) return true;
    const int A = sEPara.Amount[next];
    return hold_count(A, speed_rule(usable_speed(run.iMlel), A).margin) == 0;
}

// The counter is cleared the moment the count is reached: a seed counted during the valve's
// 120 ms wait, while the valve is still open, belongs to the next packet and counts for it.
void packet_full(batch_run& run) {
    ctr.clear();
    lCount = 0;
    run.approached = 0;
    if (end_vFlag == 1) {
        // The packet before still waits at the end valve: this one stays in the valve.
        top_iFlag = 1;
        fdr.motor_stop();
    } else {
        end_vFlag = 1;
        // The next packet collects above the closed valve while this one waits; one that holds
        // the feed from its first seed has it held now, so that only the seeds already on
        // their way fall onto the valve, not those the 120 ms would send after them.
        if (next_holds_at_once(run)) fdr.motor_stop();
        dos::delay_ms(120);
        vlv.close();
        fdr.speed_set(period);
    }
    if (top_iFlag == 0) {
        Send_status(run.COM, "Full");
        print_at(2, 1, "Sample ready !");
    }
    if (sEPara.BatchNo[run.iLoop] > run.lBatch) {
        run.lBatch = run.lBatch + 1;
        return;
    }
    run.iLoop = run.iLoop + 1;
    // A list of no batches counts its blank-filled places; it ends with the record.
    if (run.iLoop == batches_in_list() || run.iLoop == max_batches)
        list_complete(run);
    else if (batches_in_list() > run.iLoop && iComplete == 0)
        next_batch(run);
}

void packet_logic(batch_run& run) {
    const int A = amount(run);
    const char valve_state = vlv.get_state();
    if (iHold == 0 && !fdr.feeder_running() && valve_state == 'o') fdr.motor_start();
    if (lCount >= A - run.iMlel1 && run.approached == 0) {
        fdr.speed_set(static_cast<float>(iSpeed));
        if (valve_state == 'c' || valve_state == 'l') fdr.motor_stop();
        if (iHold == 0 && valve_state == 'o' && !fdr.feeder_running()) fdr.motor_start();
        run.approached = 1;
    }
    if (lCount >= hold_share * A && end_vFlag == 1) fdr.motor_stop();
    if (lCount >= A) packet_full(run);
}

void start_list(batch_run& run) {
    // A Start lets a held feed go: the legend offers key 1's Stop again. Once the list is
    // complete "2-Repeat" stands there, and Repeat and Recycle clear it before their Start.
    if (iHold == 1 && iComplete == 0) print_at(3, 3, "Stop ");
    blank_command(run.cBuf);
    run.iLoop = 0;
    run.lBatch = 1;
    // A packet still waiting at the end valve goes on waiting, the valve closed above it, and
    // one already full above the valve is let down and closed on as before, apart from the
    // new list's first.
    end_vFlag = packet_waits() ? 1 : 0;
    if (end_vFlag == 0) top_iFlag = 0;
    iComplete = 0;
    count_carried = 0;
    iHold = 0;
    lCount = 0;
    apply_and_show_speed(run);
    if (end_vFlag == 0 || lCount < held_from) fdr.motor_start();
}

void recycle(batch_run& run) {
    ctr.clear();
    clear_list_messages();
    std::strcpy(run.cBuf, "Start");
    lCount = OldCount = 0;
}

// The commands of batch counting, every test on every pass; true when the run ends on it.
bool handle_command(batch_run& run) {
    char* cBuf = run.cBuf;
    if (cBuf[0] == 'M') {
        run.iMlel = atoi16(cBuf + 1);
        apply_and_show_speed(run);
    }
    if (command_is(cBuf, "Start")) start_list(run);
    if (command_is(cBuf, "Zero")) Zero_fun(run.COM, run.cSend, run.lBatch);
    if (command_is(cBuf, "Dump")) {
        Dump_Fun(2, run.COM, run.cSend);
        lCount = OldCount = 0;
        iDump = 1;
    }
    if (command_is(cBuf, "Stop")) {
        iHold = 1;
        if (fdr.feeder_running()) fdr.motor_stop();
        print_at(3, 3, "Start");
    }
    if (command_is(cBuf, "Recycle")) recycle(run);
    if (command_is(cBuf, "Reset")) {
        fdr.motor_stop();
        if (iComplete == 0) {
            ctr.clear();
            lCount = OldCount = 0;
        }
        iDump = 1;
    }
    if (command_is(cBuf, "Disconnect")) {
        fdr.motor_stop();
        Interrup_disable();
        return true;
    }
    return false;
}

}  // namespace

int remote_batch_count(cSerial_Comm* COM, char* cBuf, char* cSend) {
    batch_run run{COM, cBuf, cSend};
    run.iMlel = atoi16(MotorSpLevel);
    set_up(run);
    for (;;) {
        OldCount = lCount;
        lCount = ctr.read();
        if (lCount > OldCount) {
            Send_count(COM, cSend, lCount, run.lBatch);
            print_over(1, 7, 6, lCount);
            print_over(1, 22, 4, static_cast<long>(run.lBatch));
        }
        Set_valve(COM);
        if (iComplete == 0) packet_logic(run);
        take_command(cBuf);
        if (handle_command(run)) return remote_ended;
        if (!command_is(cBuf, "Start")) blank_command(cBuf);
        vlv.run();
        const char key = kp.get_char();
        key_fun(key, cBuf, COM, batch_mode);
        if (key == 'e') return remote_ended;
        if (iDump == 1) return 1;
    }
}
