// Exit statuses of vyrimg: 0 success; 1 a valid negative answer (images differ, no barcode
// found); 2 bad usage or bad input; 3 any other failure.
#pragma once
#include <cstdint>

namespace vyrimg {

enum exit_status { EXIT_OK = 0, EXIT_NEGATIVE = 1, EXIT_BADINPUT = 2, EXIT_FAILED = 3 };

// The exit status a failing result code of the module or the host leads to.
exit_status exit_for(int32_t rc);

}  // namespace vyrimg
