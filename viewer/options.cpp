// Options the EXE writer sets in the binary after it is linked. The writer
// finds the signature and patches the bytes behind it; volatile keeps the
// compiler from folding the defaults into the code that reads them.
#include "viewer/viewer.hpp"

volatile BuildOptions build_options = {
    {'Q', 'U', 'I', 'R', 'E', 'O', 'P', 'T'},
    0,
    {0, 0, 0, 0, 0, 0, 0},
};
