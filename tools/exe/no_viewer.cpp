// Stands in for the embedded viewers when the DOS builds are not available:
// pack and wrap then refuse to write an EXE unless given a viewer binary.
#include <cstddef>

extern const unsigned char quire_viewer_binary[] = {0};
extern const size_t quire_viewer_binary_size = 0;
extern const unsigned char quire_viewer86_binary[] = {0};
extern const size_t quire_viewer86_binary_size = 0;
