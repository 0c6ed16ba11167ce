// Options the EXE writer sets in the binary after it is linked. The writer
// finds the signature and patches the bytes behind it; volatile keeps the
// compiler from folding the defaults into the code that reads them.
#include "viewer/viewer.hpp"

volatile format::BuildOptions build_options = format::default_build_options();
