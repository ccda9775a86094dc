#include "report/program.h"

int main(int argc, char** argv) { return report::RunProgram(argc, argv); }
