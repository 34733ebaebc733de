#include "CEMIService.h"

int main(int argc, char** argv) { return cemi::processEntry(argc, argv); }
