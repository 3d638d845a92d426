/* The twin of mallocpair.kv: an array's record and data from malloc, filled
 * and freed each round. */
#include <stdio.h>
#include <stdlib.h>

typedef struct { long len, cap; long *data; long esize, arena, unused; } Arr;

static Arr *arr_new(long len) {
  Arr *a = malloc(sizeof(Arr));
  a->len = len;
  a->esize = 8;
  a->cap = len > 4 ? len : 4;
  a->arena = a->unused = 0;
  a->data = malloc(a->cap * 8);
  return a;
}

int main(int argc, char **argv) {
  (void)argv;
  long n = 1000000L * argc, sum = 0;
  for (long i = 0; i < n; i++) {
    Arr *volatile xs = arr_new(3);
    xs->data[0] = i;
    xs->data[1] = i + 1;
    xs->data[2] = 3;
    sum += xs->data[i % 3];
    free(xs->data);
    free(xs);
  }
  printf("%ld\n", sum);
  return 0;
}
