/* The runtime's core as one translation unit, so that its assembly has a
 * single set of local labels. */
#include "start.c"
#include "alloc.c"
#include "str.c"
#include "arr.c"
#include "io.c"
#include "sha256.c"
#include "embed.c"
#include "sched.c"
#include "shared.c"
#include "task.c"
#include "loop.c"
#include "prof.c"
#include "wide.c"
#include "fs.c"
#ifndef RT_HOST
#include "libc_min.c"
#endif
