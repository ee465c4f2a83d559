// The module's release texts, in the fixed forms and widths the host expects.
#pragma once
#include "vyrimgu/module.h"

#define VYR_RELEASE_TEXT "1.00"
#define VYR_VERSION_TEXT "1.00.M000-B00001"   /* release + maintenance/build, 16 chars */
#define VYR_BUILD_YEAR "2026"
#define VYR_BUILD_DATE_TEXT "Dec 22 2026"
#define VYR_BUILD_TIME_TEXT "Tue Dec 22 12:00:00 UTC 2026"
#define VYR_BUILD_MOMENT 1797940800u        /* 2026-12-22 12:00:00 UTC */

const version_record* version_record_address(void);
