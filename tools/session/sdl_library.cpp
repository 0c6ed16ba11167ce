// The SDL2 functions quire view calls, each a forward to SDL2 loaded when
// the first of them is called. Linked at start-up, SDL2 and the fifty
// libraries it needs (X11, Wayland, PulseAudio, the sound codecs) cost
// every command some 6 ms before main; only the window uses them.
#include <SDL.h>
#include <dlfcn.h>

#include <string>

namespace {

constexpr const char* sdl_library = "libSDL2-2.0.so.0";

// The first call loads the library and later calls return the same handle, null included, so a
// failed load is not tried again. The handle is never closed, which keeps the function pointers
// stored by the forwards valid.
void* sdl_handle() {
    // RTLD_NOW resolves the library's symbols while loading, so a missing one makes dlopen fail
    // here instead of stopping the program in a later call. RTLD_LOCAL keeps its symbols out of
    // the global scope, since the forwards have the same names.
    static void* handle = dlopen(sdl_library, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

void* sdl_symbol(const char* name) {
    void* handle = sdl_handle();
    // The null test matters: glibc takes a null handle as RTLD_DEFAULT and would search the
    // program itself, where the forwards carry the very names asked for.
    return handle ? dlsym(handle, name) : nullptr;
}

// What SDL_GetError says when SDL2 itself could not be loaded.
const char* load_error() {
    static const std::string message = [] {
        // dlerror gives the latest failure and clears it, so a second read would find nothing; the
        // text is therefore built once and kept. With no failure pending it is null, and the
        // message ends after the library name.
        const char* why = dlerror();
        return std::string("cannot load ") + sdl_library + (why ? std::string(": ") + why : std::string());
    }();
    return message.c_str();
}

}  // namespace

// RESULT NAME(PARAMETERS), called with ARGUMENTS; FALLBACK when SDL2 or the
// function is missing (SDL's own value for a failure).
#define QUIRE_SDL_FORWARD(result, name, parameters, arguments, fallback) \
    extern "C" result SDLCALL name parameters {                          \
        using Function = result(SDLCALL*) parameters;                    \
        static const Function function = reinterpret_cast<Function>(sdl_symbol(#name)); \
        if (!function) return fallback;                                  \
        return function arguments;                                       \
    }

// Each entry defines a function under SDL's own name, so callers are written as for a linked SDL2.
// The parameter list serves both the definition and the pointer type, and must agree with the
// declaration in SDL.h or it does not compile. The lookup happens once per function and a null
// result is kept: without the library SDL_Init goes on returning -1, and the void functions do
// nothing. SDL_UpperBlit is the function behind the SDL_BlitSurface macro.
QUIRE_SDL_FORWARD(int, SDL_Init, (Uint32 flags), (flags), -1)
QUIRE_SDL_FORWARD(int, SDL_InitSubSystem, (Uint32 flags), (flags), -1)
QUIRE_SDL_FORWARD(void, SDL_Quit, (void), (), void())
QUIRE_SDL_FORWARD(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value), SDL_FALSE)
QUIRE_SDL_FORWARD(const char*, SDL_GetCurrentVideoDriver, (void), (), nullptr)
QUIRE_SDL_FORWARD(int, SDL_GetDisplayUsableBounds, (int display, SDL_Rect* rect), (display, rect), -1)
QUIRE_SDL_FORWARD(SDL_Window*, SDL_CreateWindow, (const char* title, int x, int y, int w, int h, Uint32 flags),
                  (title, x, y, w, h, flags), nullptr)
QUIRE_SDL_FORWARD(void, SDL_DestroyWindow, (SDL_Window * window), (window), void())
QUIRE_SDL_FORWARD(SDL_Surface*, SDL_GetWindowSurface, (SDL_Window * window), (window), nullptr)
QUIRE_SDL_FORWARD(int, SDL_UpdateWindowSurface, (SDL_Window * window), (window), -1)
QUIRE_SDL_FORWARD(SDL_Surface*, SDL_CreateRGBSurfaceWithFormatFrom,
                  (void* pixels, int width, int height, int depth, int pitch, Uint32 format),
                  (pixels, width, height, depth, pitch, format), nullptr)
QUIRE_SDL_FORWARD(void, SDL_FreeSurface, (SDL_Surface * surface), (surface), void())
QUIRE_SDL_FORWARD(int, SDL_UpperBlit, (SDL_Surface * src, const SDL_Rect* from, SDL_Surface* dst, SDL_Rect* to),
                  (src, from, dst, to), -1)
QUIRE_SDL_FORWARD(int, SDL_FillRect, (SDL_Surface * dst, const SDL_Rect* rect, Uint32 color), (dst, rect, color), -1)
QUIRE_SDL_FORWARD(Uint32, SDL_MapRGB, (const SDL_PixelFormat* format, Uint8 r, Uint8 g, Uint8 b), (format, r, g, b), 0)
QUIRE_SDL_FORWARD(SDL_Surface*, SDL_ConvertSurface, (SDL_Surface * src, const SDL_PixelFormat* format, Uint32 flags),
                  (src, format, flags), nullptr)
QUIRE_SDL_FORWARD(int, SDL_SoftStretchLinear,
                  (SDL_Surface * src, const SDL_Rect* from, SDL_Surface* dst, const SDL_Rect* to),
                  (src, from, dst, to), -1)
QUIRE_SDL_FORWARD(Uint32, SDL_GetWindowFlags, (SDL_Window * window), (window), 0)
QUIRE_SDL_FORWARD(int, SDL_SetWindowFullscreen, (SDL_Window * window, Uint32 flags), (window, flags), -1)
QUIRE_SDL_FORWARD(int, SDL_PollEvent, (SDL_Event * event), (event), 0)
QUIRE_SDL_FORWARD(int, SDL_WaitEventTimeout, (SDL_Event * event, int timeout), (event, timeout), 0)
QUIRE_SDL_FORWARD(void, SDL_StartTextInput, (void), (), void())
QUIRE_SDL_FORWARD(Uint64, SDL_GetTicks64, (void), (), 0)
QUIRE_SDL_FORWARD(const char*, SDL_GetScancodeName, (SDL_Scancode scancode), (scancode), "")
QUIRE_SDL_FORWARD(SDL_AudioDeviceID, SDL_OpenAudioDevice,
                  (const char* device, int capture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                   int allowed_changes),
                  (device, capture, desired, obtained, allowed_changes), 0)
QUIRE_SDL_FORWARD(void, SDL_PauseAudioDevice, (SDL_AudioDeviceID device, int pause_on), (device, pause_on), void())
QUIRE_SDL_FORWARD(int, SDL_QueueAudio, (SDL_AudioDeviceID device, const void* data, Uint32 length),
                  (device, data, length), -1)
QUIRE_SDL_FORWARD(void, SDL_ClearQueuedAudio, (SDL_AudioDeviceID device), (device), void())
QUIRE_SDL_FORWARD(void, SDL_CloseAudioDevice, (SDL_AudioDeviceID device), (device), void())

extern "C" const char* SDLCALL SDL_GetError(void) {
    using Function = const char*(SDLCALL*)(void);
    // The lookup comes before load_error, so the load has been tried by then even if no other
    // forward was called, and dlerror can give its reason.
    static const Function function = reinterpret_cast<Function>(sdl_symbol("SDL_GetError"));
    return function ? function() : load_error();
}
