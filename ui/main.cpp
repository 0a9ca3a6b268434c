// Entry point of the velmarod program. The application start-up grows here as
// the batch run and the windows are built; until then the program only says
// what it is.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  std::fprintf(stderr, "Velmarod 4 - restoration of audio digitised from records and tapes\n");
  return 0;
}
