// Stands in for the embedded viewer when the DOS build is not available:
// pack and wrap then refuse to write an EXE.
#include <cstddef>

extern const unsigned char quire_viewer_binary[] = {0};
extern const size_t quire_viewer_binary_size = 0;
extern const unsigned char quire_viewer86_binary[] = {0};
extern const size_t quire_viewer86_binary_size = 0;
