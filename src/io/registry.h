// The format registry: loading it from the host's data set (igfmtreg) and looking formats up.
#pragma once
#include <stdint.h>

#include "vyrimgu/host.h"

// The task's registry, loaded (igfmtreg) when the task has none yet.
int32_t registry_get(host_task* task, fmt_registry** out);

// The reader entry named by fmt8, searched from the third entry (the first two are the
// catalog formats, chosen by location kind only); null when none.
const fmt_reader* registry_find_reader(const fmt_registry* reg, const char* fmt8);

// The first writer entry named by fmt8; null when none.
const fmt_writer* registry_find_writer(const fmt_registry* reg, const char* fmt8);

// Releases a registry and everything it holds (used when a load fails half-way).
void registry_release(fmt_registry* reg);
