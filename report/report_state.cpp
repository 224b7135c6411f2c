/*
 * Owns the shared report state and registers a reset that assigns a default-constructed record
 * over it.
 */
#include "report/report_state.h"

#include "common/module_reset.h"

namespace upleech {

ReportState Report;

void ResetReport() { Report = ReportState{}; }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kState, "report", ResetReport);
}  // namespace

}  // namespace upleech
