// The X display as the view tests need it: a window's pixels and the close
// request of a window manager. Kept apart so that no Xlib macro meets the
// test code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace views_test {

struct WindowPixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;     // 0xRRGGBB, row-major
    uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

class XConnection {
public:
    XConnection();                 // the display DISPLAY names
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    bool ok() const { return display_ != nullptr; }

    // The window's size, and its pixels from (x, y) over width × height
    // (0: to its edge). False when the window cannot be read.
    bool grab(unsigned long window, WindowPixels& out, int x = 0, int y = 0, int width = 0, int height = 0);
    // WM_DELETE_WINDOW, as a window's close button sends it.
    void request_close(unsigned long window);

private:
    void* display_ = nullptr;
};

}  // namespace views_test
