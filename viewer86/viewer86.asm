; The viewer in 8086 assembly: one flat binary, code and data in the
; viewer's own segment, entry at its first byte. The parts follow in the
; order of the C++ files whose behaviour each carries; the generated
; includes hold every fact that has its one definition in format/, data/
; and the C++ headers.
        cpu     8086
        bits    16
        org     0

%include "constants.inc"
%include "records.inc"

        section .text
%include "startup.asm"
%ifdef MAIN_FILE                ; a benchmark's own viewer_main in place of main.asm
%include MAIN_FILE
%else
%include "main.asm"
%endif
%include "options.asm"
%include "select.asm"
%include "banked.asm"
%include "planar.asm"
%include "glyphs.asm"
%include "line.asm"
%include "line_index.asm"
%include "status.asm"
%include "page.asm"
%include "pc.asm"

        section .data
data_start:
%include "tables.inc"
%include "status.inc"
%include "font.inc"

        section .bss align=16
bss_start:
document:       resb Document_size
line_index:     resb LineIndex_size
page:           resb PageState_size
render_state:   resb RenderState_size
page_markup:    resb PageMarkup_size
display_driver: resb DisplayDriver_size
startup_mode:   resb 1
%include "bss.inc"
bss_end:


