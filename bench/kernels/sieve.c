/* A sieve of Eratosthenes over 200,000 bools, run 300 times. */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
/* Refills the flags on each run, then counts primes while crossing out their multiples; main sums
   the counts. */
static long sieve(bool *flags, long n) {
  for (long i = 0; i < n; i++) flags[i] = true;
  long count = 0;
  for (long p = 2; p < n; p++)
    if (flags[p]) {
      count++;
      /* Smaller multiples are already cleared: for 5, the passes of 2 and 3 took 10, 15 and 20. */
      for (long m = p * p; m < n; m += p) flags[m] = false;
    }
  return count;
}
int main(int argc, char **argv) {
  (void)argv;
  long n = 199999 + argc, total = 0;
  bool *flags = calloc(n, 1);
  for (int r = 0; r < 300; r++) total += sieve(flags, n);
  printf("%ld\n", total);
  free(flags);
  return 0;
}
