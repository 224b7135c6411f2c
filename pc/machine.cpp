#include "pc/machine.h"

#include <cstdint>
#include <ctime>
#include <map>

#include "common/module_reset.h"
#include "host/idle.h"
#include "pc/interrupts.h"
#include "pc/tick_clock.h"

namespace upleech {

namespace {

constexpr int64_t kHostLookIntervalMs = 1;

struct Device {
  MachineDevice round;
  MachineDue due;
};

struct MachineState {
  int next_id = 1;
  std::map<int, Device> devices;
  int poller_id = 0;  // 0: not in the idle wait
  int due_id = 0;
  int64_t last_host_look_ms = -kHostLookIntervalMs;
};

MachineState Machine;

// The coarse clock (a few milliseconds' resolution) costs far less to read
// than the precise one, and a status question may be asked for every byte:
// whole milliseconds in integers, no floating-point division on that path.
int64_t CoarseMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

double RealMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One round of every device; true when one took input it may continue.
bool DeviceRound() {
  bool more = false;
  for (const auto& [id, device] : Machine.devices) more = device.round() || more;
  return more;
}

// Microseconds until the nearest device's due time, negative when none is.
int64_t MicrosUntilDue() {
  if (TestClockInUse()) return -1;
  int64_t nearest = -1;
  for (const auto& [id, device] : Machine.devices) {
    int64_t due = device.due ? device.due() : -1;
    if (due >= 0 && (nearest < 0 || due < nearest)) nearest = due;
  }
  if (nearest < 0) return -1;
  int64_t now = static_cast<int64_t>(MachineMicros());
  return nearest > now ? nearest - now : 0;
}

// The host wait with the machine as its poller.
void HostWait(int max_ms) {
  WaitForActivity(max_ms);
  Machine.last_host_look_ms = CoarseMs();
}

}  // namespace

int AddMachineDevice(MachineDevice device, MachineDue due) {
  int id = Machine.next_id++;
  Machine.devices[id] = Device{device, due};
  if (Machine.poller_id == 0) Machine.poller_id = AddIdlePoller([] { RunMachine(); });
  if (due && Machine.due_id == 0) Machine.due_id = AddIdleDue(MicrosUntilDue);
  return id;
}

void RemoveMachineDevice(int id) { Machine.devices.erase(id); }

void RunMachine() {
  for (int round = 0; round < kMachineRoundsPerRun; ++round) {
    bool more = DeviceRound();
    DeliverPendingInterrupts();
    if (!more) return;
  }
  WakeIdle();
}

void CatchUpMachine() {
  // The clock first: on the real clock most questions end there.
  if (!TestClockInUse() && CoarseMs() - Machine.last_host_look_ms < kHostLookIntervalMs) return;
  if (IdleWaitRunning()) return;
  HostWait(0);  // runs the machine as its poller
}

void PassMachineTime(int ms) {
  if (ms <= 0) return;
  if (TestClockInUse()) {
    for (int step = 0; step < ms; ++step) {
      AdvanceTestMs(1);
      HostWait(0);
    }
    return;
  }
  double deadline = RealMs() + ms;
  for (;;) {
    double left = deadline - RealMs();
    if (left <= 0) return;
    HostWait(static_cast<int>(left) + (left > static_cast<int>(left) ? 1 : 0));
  }
}

void ResetMachine() { Machine = MachineState{}; }

namespace {
[[maybe_unused]] const bool kResetRegistered =
    RegisterModuleReset(ResetPhase::kMachine, "machine", ResetMachine);
}  // namespace

}  // namespace upleech
