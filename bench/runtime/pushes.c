/* The twin of pushes.kv: an array of words doubled by realloc. */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
  (void)argv;
  long n = 16000000L + argc - 1, len = 0, cap = 4, sum = 0;
  long *xs = malloc(cap * sizeof *xs);
  for (long i = 0; i < n; i++) {
    if (len == cap) {
      cap *= 2;
      xs = realloc(xs, cap * sizeof *xs);
    }
    xs[len++] = i * 3;
  }
  for (long i = 0; i < n; i++) sum += xs[i] % 7;
  printf("%ld\n", sum);
  free(xs);
  return 0;
}
