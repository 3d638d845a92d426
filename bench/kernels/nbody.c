/* The n-body simulation of the five Jovian planets: symplectic integrator steps, energy before and after. */
#include <math.h>
#include <stdio.h>
/* Integrates bodies that attract each other, held in one global array, and prints their total
   energy as a scaled integer before and after five million steps. main first cancels the system's
   momentum, then calls energy, advance in a loop, and energy again. Both functions visit each pair
   once by starting j at i + 1. */
#define PI 3.141592653589793
#define SOLAR_MASS (4.0 * PI * PI)
#define DAYS 365.24
struct body { double x, y, z, vx, vy, vz, mass; };
static struct body bodies[5] = {
  {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, SOLAR_MASS},
  {4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
   1.66007664274403694e-03 * DAYS, 7.69901118419740425e-03 * DAYS, -6.90460016972063023e-05 * DAYS,
   9.54791938424326609e-04 * SOLAR_MASS},
  {8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
   -2.76742510726862411e-03 * DAYS, 4.99852801234917238e-03 * DAYS, 2.30417297573763929e-05 * DAYS,
   2.85885980666130812e-04 * SOLAR_MASS},
  {1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
   2.96460137564761618e-03 * DAYS, 2.37847173959480950e-03 * DAYS, -2.96589568540237556e-05 * DAYS,
   4.36624404335156298e-05 * SOLAR_MASS},
  {1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
   2.68067772490389322e-03 * DAYS, 1.62824170038242295e-03 * DAYS, -9.51592254519715870e-05 * DAYS,
   5.15138902046611451e-05 * SOLAR_MASS},
};

/* Every velocity is updated from the old positions before any position moves; merging the two
   outer loops would change the integrator. */
static void advance(int n, double dt) {
  for (int i = 0; i < n; i++) {
    for (int j = i + 1; j < n; j++) {
      double dx = bodies[i].x - bodies[j].x;
      double dy = bodies[i].y - bodies[j].y;
      double dz = bodies[i].z - bodies[j].z;
      double d2 = dx * dx + dy * dy + dz * dz;
      /* d2 * sqrt(d2) is the distance cubed, because dx, dy and dz are not normalised: at dx = 2,
         dy = dz = 0, mag is dt / 8 and dx * mag is dt / 4, the inverse square. */
      double mag = dt / (d2 * sqrt(d2));
      double mj = bodies[j].mass * mag;
      bodies[i].vx -= dx * mj;
      bodies[i].vy -= dy * mj;
      bodies[i].vz -= dz * mj;
      /* The same mag with the other mass and the opposite sign keeps the pair's total momentum
         unchanged, up to rounding. */
      double mi = bodies[i].mass * mag;
      bodies[j].vx += dx * mi;
      bodies[j].vy += dy * mi;
      bodies[j].vz += dz * mi;
    }
  }
  for (int i = 0; i < n; i++) {
    bodies[i].x += dt * bodies[i].vx;
    bodies[i].y += dt * bodies[i].vy;
    bodies[i].z += dt * bodies[i].vz;
  }
}

/* Kinetic energy of each body minus the potential of each pair, with no gravitational constant
   since the mass unit absorbs it. */
static double energy(int n) {
  double e = 0.0;
  for (int i = 0; i < n; i++) {
    struct body *b = &bodies[i];
    e += 0.5 * b->mass * (b->vx * b->vx + b->vy * b->vy + b->vz * b->vz);
    for (int j = i + 1; j < n; j++) {
      double dx = b->x - bodies[j].x;
      double dy = b->y - bodies[j].y;
      double dz = b->z - bodies[j].z;
      e -= b->mass * bodies[j].mass / sqrt(dx * dx + dy * dy + dz * dz);
    }
  }
  return e;
}

int main(int argc, char **argv) {
  (void)argv;
  int n = 4 + argc;
  double px = 0.0, py = 0.0, pz = 0.0;
  for (int i = 0; i < n; i++) {
    px += bodies[i].vx * bodies[i].mass;
    py += bodies[i].vy * bodies[i].mass;
    pz += bodies[i].vz * bodies[i].mass;
  }
  /* Body 0 starts at rest, so the sums hold only the other bodies' momentum; giving it the
     opposite amount stops the whole system from drifting. */
  bodies[0].vx = -px / SOLAR_MASS;
  bodies[0].vy = -py / SOLAR_MASS;
  bodies[0].vz = -pz / SOLAR_MASS;
  printf("%ld\n", (long)(energy(n) * 1e15));
  for (int s = 0; s < 5000000; s++) advance(n, 0.01);
  printf("%ld\n", (long)(energy(n) * 1e15));
  return 0;
}
