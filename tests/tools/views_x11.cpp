/*
 * Reads window pixels and sends close requests over one Xlib connection, opened by the constructor
 * and closed by the destructor. The display is kept as void* and cast back at each use. grab and
 * request_close use it without testing it, so ok() must hold before either is called.
 */
#include "tests/tools/views_x11.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace views_test {

namespace {
Display* as_display(void* d) { return static_cast<Display*>(d); }
int ignore_errors(Display*, XErrorEvent*) { return 0; }
}  // namespace

XConnection::XConnection() {
    display_ = XOpenDisplay(nullptr);
    // A window that is gone gives a BadWindow; the callers see a failed grab.
    if (display_) XSetErrorHandler(ignore_errors);
}

XConnection::~XConnection() {
    if (display_) XCloseDisplay(as_display(display_));
}

bool XConnection::grab(unsigned long window, WindowPixels& out, int x, int y, int width, int height) {
    Display* d = as_display(display_);
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, Window(window), &attributes)) return false;
    // At x = 10 in a window 640 wide, 0 becomes 630; an x at or past the edge gives 0 or less and
    // is refused.
    if (width == 0) width = attributes.width - x;
    if (height == 0) height = attributes.height - y;
    if (width <= 0 || height <= 0) return false;
    XImage* image = XGetImage(d, Window(window), x, y, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return false;
    out.width = width;
    out.height = height;
    out.rgb.resize(size_t(width) * size_t(height));
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            out.rgb[size_t(row) * size_t(width) + size_t(col)] = uint32_t(XGetPixel(image, col, row) & 0xFFFFFF);
    XDestroyImage(image);
    return true;
}

void XConnection::request_close(unsigned long window) {
    Display* d = as_display(display_);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = Window(window);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, Window(window), False, NoEventMask, &e);
    // XSendEvent only queues the request; without the flush it could stay in the client's buffer.
    XFlush(d);
}

}  // namespace views_test
