// build/tests/guarded PROGRAM [ARGS...]: runs PROGRAM in its place, guarded as every test program
// is (guard.cpp), so that what a test run by another tool (npm, for the front end's suites)
// starts ends with it too.
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: guarded PROGRAM [ARGS...]\n");
    return 2;
  }
  ::execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
