/* Three arrays (words, structs of three words, bytes) grown by turns to
 * 300,000 elements by doubling with realloc. */
#include <stdio.h>
#include <stdlib.h>
typedef struct { long a, b, c; } P;
int main(int argc, char **argv) {
  (void)argv;
  long n = 300000 + argc - 1, cap = 4, len = 0;
  long *xs = malloc(cap * sizeof *xs);
  P *ps = malloc(cap * sizeof *ps);
  unsigned char *bs = malloc(cap);
  for (long i = 0; i < n; i++) {
    if (len == cap) {
      cap *= 2;
      xs = realloc(xs, cap * sizeof *xs);
      ps = realloc(ps, cap * sizeof *ps);
      bs = realloc(bs, cap);
    }
    xs[len] = i * 7;
    ps[len] = (P){i, -i, i * i};
    bs[len] = (unsigned char)(i % 251);
    len++;
  }
  long sum = 0;
  for (long i = 0; i < n; i++) sum += xs[i] - ps[i].a - ps[i].b + ps[i].c % 1000 + bs[i];
  printf("%ld\n", sum);
  free(xs), free(ps), free(bs);
  return 0;
}
