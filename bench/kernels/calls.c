/* Call-heavy: a recursive walk over an implicit binary tree of 2^22 nodes,
 * repeated, and small accessor functions called in a loop. */
#include <stdio.h>
#include <stdlib.h>
typedef struct { long x, y; } P;
static long walk(long i, long n) {
  if (i >= n) return 0;
  return (i & 7) + walk(2 * i + 1, n) + walk(2 * i + 2, n);
}
static long getx(const P *p) { return p->x; }
static long gety(const P *p) { return p->y; }
static long area(const P *p) { return getx(p) * gety(p); }
int main(int argc, char **argv) {
  (void)argv;
  long k = argc, t = 0;
  for (long r = 0; r < 8; r++) t += walk(0, (1L << 22) + k);
  P *ps = malloc(1024 * sizeof(P));
  for (long i = 0; i < 1024; i++) { ps[i].x = i & 15; ps[i].y = (i >> 4) + k; }
  long s = 0;
  for (long rep = 0; rep < 40000; rep++)
    for (long i = 0; i < 1024; i++) s += area(&ps[i]) - getx(&ps[i]);
  printf("%ld %ld\n", t, s);
  free(ps);
  return 0;
}
