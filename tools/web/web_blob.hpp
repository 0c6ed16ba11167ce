// What `quire web` puts into a page, built with quire: the page template,
// the viewer's WebAssembly module and the JavaScript that loads it. All
// three are empty when quire was built without Emscripten.
#pragma once

#include <cstddef>

extern const unsigned char quire_web_page[];
extern const size_t quire_web_page_size;
extern const unsigned char quire_web_module_js[];
extern const size_t quire_web_module_js_size;
extern const unsigned char quire_web_wasm[];
extern const size_t quire_web_wasm_size;
