# quire web: the page template, the WebAssembly module and its loader built
# into quire (platform/web builds the module when Emscripten is there).
if(TARGET quire_web_module)
  quire_embed_binary(quire_web_page_blob ${QUIRE_WEB_PAGE} quire_web_page)
  quire_embed_binary(quire_web_js_blob ${QUIRE_WEB_JS} quire_web_module_js quire_web_module)
  quire_embed_binary(quire_web_wasm_blob ${QUIRE_WEB_WASM} quire_web_wasm quire_web_module)
  target_link_libraries(quire PRIVATE quire_web_page_blob quire_web_js_blob quire_web_wasm_blob)
else()
  target_sources(quire PRIVATE ${CMAKE_CURRENT_LIST_DIR}/no_web.cpp)
endif()
