// host_times: the 7-word time snapshot the module's command timing reads.
//   word 0  CPU milliseconds of the calling thread (the thread that runs the command)
//   word 1  real milliseconds since the host was opened (monotonic clock)
//   word 2  user CPU milliseconds of the process
//   word 3  system CPU milliseconds of the process
//   word 4  CPU milliseconds of the process (all threads)
//   word 5  peak resident memory of the process in KiB
//   word 6  0
#include <sys/resource.h>
#include <time.h>

#include "host_internal.h"

namespace {

int64_t clock_ns(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int32_t ms(int64_t ns) { return static_cast<int32_t>(ns / 1000000); }
int32_t tv_ms(const timeval& tv) {
  return static_cast<int32_t>(static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000);
}

}  // namespace

int64_t vh_monotonic_ns() { return clock_ns(CLOCK_MONOTONIC); }

extern "C" int32_t vh_host_times(int32_t* snapshot) {
  if (!snapshot) return VYR_HOST_E_BADARG;
  vyr_host* host = vh_current();
  const int64_t start = host ? host->start_ns : 0;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  snapshot[0] = ms(clock_ns(CLOCK_THREAD_CPUTIME_ID));
  snapshot[1] = ms(vh_monotonic_ns() - start);
  snapshot[2] = tv_ms(ru.ru_utime);
  snapshot[3] = tv_ms(ru.ru_stime);
  snapshot[4] = ms(clock_ns(CLOCK_PROCESS_CPUTIME_ID));
  snapshot[5] = static_cast<int32_t>(ru.ru_maxrss);
  snapshot[6] = 0;
  return 0;
}
