// igtimer: without a label takes the start snapshot of a command; with one logs the real
// and CPU time used since that snapshot and adds them to the task's totals.
#include "diag/duration.h"
#include "module/bridge.h"
#include "vyrimgu/vector.h"

namespace {

// Millisecond counters wrap; their difference and sums are taken modulo 2^32.
int32_t wrap_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
int32_t wrap_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

extern "C" void igtimer(host_task* task, const char* label) {
  if (!task) return;
  if (!label) {
    host_times(task->time_snapshot);
    return;
  }
  int32_t now[HOST_TIME_WORDS] = {};
  host_times(now);
  host_log("%3zThe %s VYRZIMG 0x%p command used:", label, static_cast<void*>(task));
  const int32_t real = wrap_sub(now[1], task->time_snapshot[1]);
  const int32_t cpu = wrap_sub(now[0], task->time_snapshot[0]);
  char text[DURATION_TEXT_SIZE];
  host_log("%-3zReal time     : %s", format_duration(real, text));
  host_log("%-3zCPU time      : %s", format_duration(cpu, text));
  task->real_total = wrap_add(task->real_total, real);
  task->cpu_total = wrap_add(task->cpu_total, cpu);
}
