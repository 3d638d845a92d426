/* Binary trees: each tree is a pool of nodes in an array, children by index. */
#include <stdio.h>
#include <stdlib.h>
/* Builds complete trees in growable arrays and counts their nodes by recursion. One deep tree is
   built, counted and freed first; another stays allocated to the end while many short-lived trees
   of each even depth come and go. build returns the root's index, from which check starts. */
typedef struct { long left, right; } Node;
typedef struct { Node *data; long len, cap; } Pool;

static void push(Pool *p, Node n) {
  if (p->len == p->cap) {
    /* A zeroed Pool is a valid empty one: cap goes 0, 4, 8, and realloc of a null pointer
       allocates. */
    p->cap = p->cap ? p->cap * 2 : 4;
    p->data = realloc(p->data, p->cap * sizeof(Node));
    if (!p->data) abort();
  }
  p->data[p->len++] = n;
}

/* Children are pushed before their parent, so the root comes last: depth 2 gives 7 nodes, root at
   6. */
static long build(Pool *p, long d) {
  if (d == 0) {
    push(p, (Node){-1, -1});
    return p->len - 1;
  }
  long l = build(p, d - 1);
  long r = build(p, d - 1);
  push(p, (Node){l, r});
  return p->len - 1;
}

static long check(const Pool *p, long i) {
  long l = p->data[i].left;
  if (l < 0) return 1;
  return 1 + check(p, l) + check(p, p->data[i].right);
}

int main(int argc, char **argv) {
  (void)argv;
  long n = 18 + argc - 1, min_depth = 4, max_depth = n;
  if (max_depth < min_depth + 2) max_depth = min_depth + 2;
  Pool stretch = {0};
  long sr = build(&stretch, max_depth + 1);
  printf("stretch tree of depth %ld\t check: %ld\n", max_depth + 1, check(&stretch, sr));
  free(stretch.data);
  Pool long_lived = {0};
  long lr = build(&long_lived, max_depth);
  for (long d = min_depth; d <= max_depth; d += 2) {
    /* Two levels deeper means a quarter of the trees: with max_depth 18, 262144 at depth 4, 16 at
       depth 18. */
    long iters = 1L << (max_depth - d + min_depth), sum = 0;
    for (long i = 0; i < iters; i++) {
      Pool pool = {0};
      long root = build(&pool, d);
      sum += check(&pool, root);
      free(pool.data);
    }
    printf("%ld\t trees of depth %ld\t check: %ld\n", iters, d, sum);
  }
  printf("long lived tree of depth %ld\t check: %ld\n", max_depth, check(&long_lived, lr));
  free(long_lived.data);
  return 0;
}
