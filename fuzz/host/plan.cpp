// A plan file of any bytes: the reader either refuses it with a reason or gives a plan whose
// every batch belongs to one of its lots, lots in the plan's order, each lot's rows together.
#include "host/run/plan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const host::PlanResult result = host::read_plan(in, "plan.csv");
    if (!result.error.empty()) {
        fuzz::require(result.error.size() < 4096, "a refusal is a message, not the file");
        return 0;
    }
    const host::Plan& plan = result.plan;
    fuzz::require(!plan.batches.empty(), "a plan taken has batches");
    std::size_t covered = 0;
    for (const auto& lot : plan.lots) {
        fuzz::require(lot.batches > 0, "every lot has rows");
        fuzz::require(lot.first_batch == covered, "a lot's rows follow the lot before");
        for (std::size_t i = lot.first_batch; i < lot.first_batch + lot.batches; ++i) {
            fuzz::require(i < plan.batches.size(), "a lot's rows are in the plan");
            fuzz::require(plan.batches[i].lot == lot.lot, "a row belongs to its lot");
        }
        covered += lot.batches;
        const host::Plan alone = plan.lot_plan(&lot - plan.lots.data());
        fuzz::require(alone.batches.size() == lot.batches, "a lot's plan holds its rows");
    }
    fuzz::require(covered == plan.batches.size(), "every row belongs to a lot");
    return 0;
}
