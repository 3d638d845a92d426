/* String interpolation: 2,000,000 short strings built and measured. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* Formats each string twice, first without a buffer to learn its length, then into a heap block
   with room for the terminator. */
int main(int argc, char **argv) {
  (void)argv;
  long k = argc, total = 0;
  for (long i = 0; i < 2000000; i++) {
    int len = snprintf(NULL, 0, "item %ld of %ld", i, k);
    char *s = malloc(len + 1);
    snprintf(s, len + 1, "item %ld of %ld", i, k);
    total += (long)strlen(s);
    free(s);
  }
  printf("%ld\n", total);
  return 0;
}
