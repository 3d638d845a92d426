/* The host interface's state, read by the scheduler and the loop. */
#include "rt.h"

i64 rt_h_state, rt_h_workers;
i64 rt_h_until = -1, rt_h_ran, rt_h_deadline = -1;

/* 1 while a hosted program runs on its own stack. */
i64 rt_h_here(void) { return 0; }
void rt_h_budget(void) {}
void rt_h_yield(i64 reason) { (void)reason; }
void rt_h_wake(void) {}
