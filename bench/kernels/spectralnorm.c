/* The spectral norm of the infinite matrix A(i, j) = 1 / ((i + j)(i + j + 1) / 2 + i + 1), by ten power iterations of AᵀA on n entries. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
static double a(long i, long j) { return 1.0 / (double)((i + j) * (i + j + 1) / 2 + i + 1); }
static void mul_av(long n, const double *v, double *av) {
  for (long i = 0; i < n; i++) {
    double s = 0.0;
    for (long j = 0; j < n; j++) s += a(i, j) * v[j];
    av[i] = s;
  }
}
static void mul_atv(long n, const double *v, double *atv) {
  for (long i = 0; i < n; i++) {
    double s = 0.0;
    for (long j = 0; j < n; j++) s += a(j, i) * v[j];
    atv[i] = s;
  }
}
int main(int argc, char **argv) {
  (void)argv;
  long n = 2999 + argc;
  double *u = malloc(n * sizeof *u), *v = malloc(n * sizeof *v), *t = malloc(n * sizeof *t);
  for (long i = 0; i < n; i++) u[i] = 1.0, v[i] = 0.0, t[i] = 0.0;
  for (int k = 0; k < 10; k++) {
    mul_av(n, u, t);
    mul_atv(n, t, v);
    mul_av(n, v, t);
    mul_atv(n, t, u);
  }
  double vbv = 0.0, vv = 0.0;
  for (long i = 0; i < n; i++) {
    vbv += u[i] * v[i];
    vv += v[i] * v[i];
  }
  printf("%ld\n", (long)(sqrt(vbv / vv) * 1e15));
  free(u); free(v); free(t);
  return 0;
}
