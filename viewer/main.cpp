// Program entry: find the document, set up the screen, run the viewer, put
// the start-up video mode back.
#include "display/display.hpp"
#include "format/image.hpp"
#include "platform/pc.hpp"
#include "viewer/viewer.hpp"

extern "C" int viewer_main()
{
    find_document();
    const DisplayDriver& driver = select_display();
    driver.init_screen();

    bool shown = run_viewer(document.image_base + format::text_offset, driver.screen_height);
    // The screen as it was found, whether the document was shown or not.
    pc::VideoRegs regs = {0x00, startup_mode, 0, 0};
    pc::video_call(regs);
    if (!shown) {
        // No way on without the tables.
        pc::print_line("Not enough memory to index the document.");
        return 1;
    }
    return 0;
}
