/* Spawn and join in a loop: 200,000 rounds, each handing one small job to
 * a worker thread and waiting for it (a mutex and two condition
 * variables). */
#include <pthread.h>
#include <stdio.h>
static pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t job_cv = PTHREAD_COND_INITIALIZER, done_cv = PTHREAD_COND_INITIALIZER;
static long n, pending, finished;
static void *worker(void *p) {
  pthread_mutex_lock(&mu);
  for (;;) {
    while (pending == 0) pthread_cond_wait(&job_cv, &mu);
    if (pending < 0) break;
    pending = 0;
    n = n + 1;
    finished++;
    pthread_cond_signal(&done_cv);
  }
  pthread_mutex_unlock(&mu);
  return p;
}
int main(int argc, char **argv) {
  (void)argv;
  long rounds = 200000 + argc - 1;
  pthread_t t;
  pthread_create(&t, 0, worker, 0);
  pthread_mutex_lock(&mu);
  for (long i = 0; i < rounds; i++) {
    pending = 1;
    pthread_cond_signal(&job_cv);
    while (finished <= i) pthread_cond_wait(&done_cv, &mu);
  }
  pending = -1;
  pthread_cond_signal(&job_cv);
  pthread_mutex_unlock(&mu);
  pthread_join(t, 0);
  printf("%ld\n", n);
  return 0;
}
