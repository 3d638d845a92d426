/* One thread, 20,000,000 locked increments under a pthread mutex that no
 * other thread wants: the cost of an uncontended lock and unlock. */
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
  times = 20000000 + argc - 1;
  pthread_t t;
  pthread_create(&t, 0, count, 0);
  pthread_join(t, 0);
  printf("%ld\n", n);
  return 0;
}
