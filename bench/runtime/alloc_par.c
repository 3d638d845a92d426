/* The twin of alloc_par.kv: eight threads, each making and freeing an
 * array's record and data from malloc per round. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>

typedef struct { long len, cap; long *data; long esize, arena, unused; } Arr;
static long n;

static Arr *arr_new(long len) {
  Arr *a = malloc(sizeof(Arr));
  a->len = len;
  a->esize = 8;
  a->cap = len > 4 ? len : 4;
  a->arena = a->unused = 0;
  a->data = malloc(a->cap * 8);
  return a;
}

static void *churn(void *arg) {
  long k = (long)arg, sum = 0;
  for (long i = 0; i < n; i++) {
    Arr *volatile xs = arr_new(3);
    xs->data[0] = i;
    xs->data[1] = k;
    xs->data[2] = 3;
    sum += xs->data[i % 3];
    free(xs->data);
    free(xs);
  }
  if (sum == 42) printf("%ld\n", sum);
  return 0;
}

int main(int argc, char **argv) {
  (void)argv;
  n = 2000000L * argc;
  pthread_t t[8];
  for (long k = 0; k < 8; k++) pthread_create(&t[k], 0, churn, (void *)k);
  for (int k = 0; k < 8; k++) pthread_join(t[k], 0);
  printf("done\n");
  return 0;
}
