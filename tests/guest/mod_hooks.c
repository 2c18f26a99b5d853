/* The guest hook tests' program, run interpreted and compiled by the code
 * generator stand-in: mh_call_f calls mh_f (which stores 0x55 in DATA[0])
 * and stores 7 in DATA[1] after the call; mh_loop loads DATA[2] ten times
 * with one LW and keeps the sum in DATA[4]; mh_load copies DATA[2] to
 * DATA[5] with one LW. */
#define DATA ((volatile unsigned *)0x80180100u)

__attribute__((noinline, used)) void mh_f(void) { DATA[0] = 0x55u; }

__attribute__((noinline, used)) void mh_call_f(void) {
  mh_f();
  DATA[1] = 7u;
}

__attribute__((noinline, used)) unsigned mh_loop(void) {
  unsigned sum = 0;
  for (unsigned i = 0; i < 10; ++i) sum += DATA[2];
  DATA[4] = sum;
  return sum;
}

__attribute__((noinline, used)) void mh_load(void) { DATA[5] = DATA[2]; }

int main(void) {
  mh_call_f();
  mh_loop();
  mh_load();
  return 0;
}
