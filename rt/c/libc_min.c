/* The few C library routines the C compiler may call on its own for
 * copies and clears; the installed runtime has no C library. */
#include "rt.h"

void *memcpy(void *d, const void *s, size_t n) {
  u8 *a = (u8 *)d;
  const u8 *b = (const u8 *)s;
  while (n--) *a++ = *b++;
  return d;
}

void *memmove(void *d, const void *s, size_t n) {
  u8 *a = (u8 *)d;
  const u8 *b = (const u8 *)s;
  if (a < b) while (n--) *a++ = *b++;
  else while (n--) a[n] = b[n];
  return d;
}

void *memset(void *d, int c, size_t n) {
  u8 *a = (u8 *)d;
  while (n--) *a++ = (u8)c;
  return d;
}

int memcmp(const void *x, const void *y, size_t n) {
  const u8 *a = (const u8 *)x, *b = (const u8 *)y;
  for (size_t i = 0; i < n; i++)
    if (a[i] != b[i]) return a[i] - b[i];
  return 0;
}
