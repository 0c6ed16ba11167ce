// Stands in for the web viewer when Emscripten was not found at build time:
// `quire web` then says so and writes nothing.
#include <cstddef>

extern const unsigned char quire_web_page[] = {0};
extern const size_t quire_web_page_size = 0;
extern const unsigned char quire_web_module_js[] = {0};
extern const size_t quire_web_module_js_size = 0;
extern const unsigned char quire_web_wasm[] = {0};
extern const size_t quire_web_wasm_size = 0;
