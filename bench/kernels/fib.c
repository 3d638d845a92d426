/* fib(38) by plain double recursion: the cost of a call and its frame. */
#include <stdio.h>
static long fib(long n) {
  if (n < 2) return n;
  return fib(n - 1) + fib(n - 2);
}
int main(int argc, char **argv) {
  (void)argv;
  printf("%ld\n", fib(37 + argc));
  return 0;
}
