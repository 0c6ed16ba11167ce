; The real-mode benchmark for the 8086 viewer: bench_main.cpp's viewer_main
; in 8086 assembly, in place of viewer86/main.asm (assembled from
; viewer86.asm with MAIN_FILE naming this file). It finds the document with
; the viewer's find_document, indexes it INDEX_PASSES times, draws the page
; (draw_page: status line, indicator and every text row) PAGE_PASSES times
; from line 0 and as often from the first of the last WIDE_LINES lines, and
; as often again from line 0 with a plot_cell that draws nothing, restores
; the start-up mode and prints the tick counts as bench_main.cpp does:
;   index TICKS PASSES BYTES / narrow / wide / render TICKS PAGES ROWS

INDEX_PASSES    equ 4
WIDE_LINES      equ 32
PAGE_PASSES     equ 64

; viewer_main: the benchmark. Returns AL = 0, or 1 when the index cannot be
; built. Clobbers every register but the segments.
viewer_main:
        call    find_document
        call    select_display
        call    [display_driver + DisplayDriver.init_screen]
        mov     ax, [document + Document.line_count]
        mov     [bench_header_lines], ax
        call    bench_ticks
        mov     [bench_start], dx
        mov     cx, INDEX_PASSES
.index:
        push    cx
        mov     ax, [bench_header_lines]
        mov     [document + Document.line_count], ax
        mov     ax, [document + Document.image_end]
        mov     [document + Document.text_limit], ax
        mov     ax, [document + Document.image_end + 2]
        mov     [document + Document.text_limit + 2], ax
        mov     ax, [document + Document.image_base]
        mov     dx, [document + Document.image_base + 2]
        add     ax, TEXT_OFFSET
        adc     dx, 0
        call    build_line_index
        pop     cx
        jc      .failed
        loop    .index
        call    bench_ticks
        sub     dx, [bench_start]
        mov     [bench_index_ticks], dx

        mov     ax, [display_driver + DisplayDriver.screen_height]
        sub     ax, ROW_HEIGHT
        mov     cl, 4
        shr     ax, cl
        mov     [page + PageState.rows_per_page], ax
        xor     ax, ax
        call    time_pages
        mov     [bench_narrow_ticks], dx
        mov     ax, [document + Document.line_count]
        sub     ax, WIDE_LINES
        call    time_pages
        mov     [bench_wide_ticks], dx
        mov     word [display_driver + DisplayDriver.plot_cell], plot_nothing
        xor     ax, ax
        call    time_pages
        mov     [bench_render_ticks], dx

        mov     ah, 0
        mov     al, [startup_mode]
        xor     bx, bx
        int     10h
        ; index TICKS PASSES BYTES: the text with its terminator
        mov     ax, [document + Document.text_limit]
        mov     dx, [document + Document.text_limit + 2]
        sub     ax, [document + Document.image_base]
        sbb     dx, [document + Document.image_base + 2]
        sub     ax, TEXT_OFFSET
        sbb     dx, 0
        mov     si, index_name
        mov     bx, [bench_index_ticks]
        mov     cx, INDEX_PASSES
        call    report
        mov     bp, [page + PageState.rows_per_page]
        inc     bp
        mov     si, narrow_name
        mov     bx, [bench_narrow_ticks]
        call    report_pages
        mov     si, wide_name
        mov     bx, [bench_wide_ticks]
        call    report_pages
        mov     si, render_name
        mov     bx, [bench_render_ticks]
        call    report_pages
        mov     al, 0
        ret
.failed:
        mov     al, 1
        ret

; plot_nothing: a cell plotter that draws nothing, for the renderer's share.
plot_nothing:
        ret

; bench_ticks: returns DX = the low word of the BIOS tick count. Clobbers
; AX, CX.
bench_ticks:
        mov     ah, 0
        int     1Ah
        ret

; time_pages: AX = top_line. Draws the page PAGE_PASSES times; returns DX =
; the ticks it took. Clobbers every register but the segments.
time_pages:
        mov     [page + PageState.top_line], ax
        call    bench_ticks
        mov     [bench_start], dx
        mov     word [bench_count], PAGE_PASSES
.page:
        call    draw_page
        dec     word [bench_count]
        jnz     .page
        call    bench_ticks
        sub     dx, [bench_start]
        ret

; report_pages: SI = the name, BX = the ticks, BP = the rows.
report_pages:
        mov     ax, bp
        xor     dx, dx
        mov     cx, PAGE_PASSES
        ; fall through

; report: SI = the name, BX = ticks, CX = count, DX:AX = size; prints
; "NAME TICKS COUNT SIZE". Clobbers AX, BX, CX, DX, SI, DI.
report:
        push    dx
        push    ax
        push    cx
        mov     di, bench_line
.name:
        lodsb
        test    al, al
        jz      .named
        mov     [di], al
        inc     di
        jmp     .name
.named:
        mov     ax, bx
        xor     dx, dx
        call    put_number
        pop     ax
        xor     dx, dx
        call    put_number
        pop     ax
        pop     dx
        call    put_number
        mov     byte [di], 0
        mov     si, bench_line
        jmp     print_line

; put_number: DX:AX = a value; appends a space and its decimal digits at DI.
; Clobbers AX, BX, CX, DX.
put_number:
        mov     byte [di], ' '
        inc     di
        mov     cx, 10
        xor     bx, bx                  ; the digits, pushed
.digit:
        push    ax                      ; DX:AX div 10, two word divisions
        mov     ax, dx
        xor     dx, dx
        div     cx
        mov     bx, ax                  ; high quotient
        pop     ax
        div     cx                      ; DX = the digit
        push    dx
        inc     word [bench_digits]
        mov     dx, bx
        mov     bx, ax
        or      bx, dx
        jnz     .digit
.out:
        pop     ax
        add     al, '0'
        mov     [di], al
        inc     di
        dec     word [bench_digits]
        jnz     .out
        ret

index_name:     db "index", 0
narrow_name:    db "narrow", 0
wide_name:      db "wide", 0
render_name:    db "render", 0

        section .bss
bench_header_lines: resw 1
bench_start:        resw 1
bench_count:        resw 1
bench_digits:       resw 1
bench_index_ticks:  resw 1
bench_narrow_ticks: resw 1
bench_wide_ticks:   resw 1
bench_render_ticks: resw 1
bench_line:         resb 64
        section .text
