#include "run/main.h"

int main(int argc, char** argv) { return quorvel::RunMain(argc, argv); }
