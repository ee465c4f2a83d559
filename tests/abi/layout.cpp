/* Compiled as C and as 32-bit C++: every shared structure's size and offsets are checked by
 * the static assertions in the headers themselves. */
#include "vyrimgu/image.h"
#include "vyrimgu/result.h"
#include "vyrimgu/host.h"
#include "vyrimgu/vector.h"
#include "vyrimgu/module.h"
int main(void) { return 0; }
