/* A walk over an array of 100,000 structs, repeated 1,000 times: reads and updates fields. */
#include <stdio.h>
#include <stdlib.h>
typedef struct { long x, y, vx, vy; } Body;
int main(int argc, char **argv) {
  (void)argv;
  long k = argc, n = 100000, sum = 0;
  Body *bs = malloc(n * sizeof(Body));
  for (long i = 0; i < n; i++) {
    bs[i].x = i; bs[i].y = i * 2; bs[i].vx = (i & 7) - 3 + k; bs[i].vy = 3 - (i & 3);
  }
  for (int r = 0; r < 1000; r++)
    for (long j = 0; j < n; j++) {
      bs[j].x += bs[j].vx;
      bs[j].y += bs[j].vy;
      sum += bs[j].x ^ bs[j].y;
    }
  printf("%ld\n", sum);
  free(bs);
  return 0;
}
