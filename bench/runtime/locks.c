/* Eight threads, each 250,000 locked increments of one counter under a
 * pthread mutex. */
#include <pthread.h>
#include <stdio.h>
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static long n, times;
static void *count(void *p) {
  for (long i = 0; i < times; i++) {
    pthread_mutex_lock(&mu);
    n = n + 1;
    pthread_mutex_unlock(&mu);
  }
  return p;
}
int main(int argc, char **argv) {
  (void)argv;
  times = 250000 + argc - 1;
  pthread_t t[8];
  for (int k = 0; k < 8; k++) pthread_create(&t[k], 0, count, 0);
  for (int k = 0; k < 8; k++) pthread_join(t[k], 0);
  printf("%ld\n", n);
  return 0;
}
