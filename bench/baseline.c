/* baseline: the cheapest process a board could run per turn, a static C
   program that prints one line and exits. The benchmarks compare the
   door's turns with it. */
#include <stdio.h>

int main(void) {
  puts("baseline: one line");
  return 0;
}
