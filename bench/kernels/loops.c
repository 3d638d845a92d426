/* Nested integer loops: products, sums and masks of two counters. */
#include <stdio.h>
int main(int argc, char **argv) {
  (void)argv;
  long n = 12000 + argc, s = 0;
  for (long i = 0; i < n; i++)
    for (long j = 0; j < n; j++)
      s += ((i * j) & 1023) + ((i + j) & 255);
  printf("%ld\n", s);
  return 0;
}
