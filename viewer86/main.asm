; Program entry (viewer/main.cpp): find the document, set up the screen,
; run the viewer, put the start-up video mode back.

; viewer_main: the whole run. Returns AL = exit status (0, or 1 when the
; index cannot be built); clobbers every register but the segments.
viewer_main:
        call    find_document
        call    select_display
        call    [display_driver + DisplayDriver.init_screen]
        call    run_viewer              ; CF: not shown
        pushf
        mov     ah, 0                   ; the screen as it was found
        mov     al, [startup_mode]
        xor     bx, bx
        int     10h
        popf
        mov     al, 0
        jnc     .shown
        mov     si, no_memory_text      ; no way on without the tables
        call    print_line
        mov     al, 1
.shown:
        ret

no_memory_text: db "Not enough memory to index the document.", 0
