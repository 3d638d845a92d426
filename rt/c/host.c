/* Host build only: stand-ins for the labels that bound the runtime's code
 * in an installed program. Nothing in a host test is compiled Kivo code. */
#include "rt.h"

const char rt_code_start[1];
const char rt_code_end[1];
