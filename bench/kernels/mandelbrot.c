/* The Mandelbrot set on an n-by-n grid over [-1.5, 0.5] x [-1, 1]: at most 50 iterations a point; the points inside and the iterations made. */
#include <stdio.h>
int main(int argc, char **argv) {
  (void)argv;
  long n = 1999 + argc, inside = 0, iters = 0;
  for (long y = 0; y < n; y++) {
    double ci = 2.0 * (double)y / (double)n - 1.0;
    for (long x = 0; x < n; x++) {
      double cr = 2.0 * (double)x / (double)n - 1.5;
      double zr = 0.0, zi = 0.0, tr = 0.0, ti = 0.0;
      long i = 0;
      while (i < 50 && tr + ti <= 4.0) {
        zi = 2.0 * zr * zi + ci;
        zr = tr - ti + cr;
        tr = zr * zr;
        ti = zi * zi;
        i++;
      }
      if (tr + ti <= 4.0) inside++;
      iters += i;
    }
  }
  printf("%ld %ld\n", inside, iters);
  return 0;
}
