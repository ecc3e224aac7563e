#include "tamsind/core/ServerMain.h"

// The arguments come from the process's own command line, not from main's.
int main() { return tamsind::ServerMain(); }
