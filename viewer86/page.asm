; The page loop (viewer/page.cpp): draw a page, wait for a key that moves
; the view, clear the screen, draw the next page; key locks, hot keys, the
; notices at either end, the bell, the indicator and its idle pulse.

OUTCOME_ACCEPTED        equ 0
OUTCOME_REFUSED_TOP     equ 1
OUTCOME_REFUSED_END     equ 2
OUTCOME_REFUSED         equ 3

; run_viewer: indexes the text at image_base + 4 and runs the page loop
; until Esc. Returns CF set when the index cannot be built. Clobbers every
; register but the segments.
run_viewer:
        mov     ax, [document + Document.image_base]
        mov     dx, [document + Document.image_base + 2]
        add     ax, TEXT_OFFSET
        adc     dx, 0
        call    build_line_index
        jnc     .indexed
        ret
.indexed:
        mov     ax, [display_driver + DisplayDriver.screen_height]
        cmp     byte [document + Document.status_line_on], 0
        je      .rows
        sub     ax, ROW_HEIGHT
.rows:
        mov     cl, 4
        shr     ax, cl
        mov     [page + PageState.rows_per_page], ax

        mov     ax, [document + Document.line_count]
        call    number_to_text
        mov     di, TOTAL_FIELD
        call    place_text
        mov     si, position_label
        mov     di, MESSAGE_FIELD
        call    place_text
        mov     si, first_line_text
        mov     di, POSITION_FIELD
        call    place_text
        mov     word [page + PageState.top_line], 0

        ; start-up has cleared the screen for the first page
        call    draw_page
.key:
        call    wait_key                ; AX
        mov     bx, lock_keys
        mov     cx, lock_key_count
.admits:                                ; the key_lock value that admits the key (tables.inc)
        cmp     ax, [bx]
        je      .admitted
        add     bx, 2
        loop    .admits
.admitted:                              ; CL: 7 down to 1 for a listed key, else 0
        mov     ch, [page_markup + PageMarkup.key_lock]
        test    ch, ch
        jz      .not_locked
        test    cl, cl
        jz      .not_locked
        cmp     ch, cl
        jne     .key
.not_locked:
        cmp     ax, KEY_ESC
        jne     .move
        clc
        ret
.move:
        call    move                    ; AL = outcome
        cmp     al, OUTCOME_ACCEPTED
        jne     .refused_top
        call    place_position
        call    [display_driver + DisplayDriver.init_screen]
        call    draw_page
        jmp     .key
.refused_top:
        mov     si, top_notice
        cmp     al, OUTCOME_REFUSED_TOP
        je      .notice
        mov     si, end_notice
        cmp     al, OUTCOME_REFUSED_END
        jne     .bell
.notice:
        call    place_notice
.bell:
        mov     ax, 0E07h
        xor     bx, bx
        int     10h
        jmp     .key

first_line_text: db '1', 0

; draw_page: the page at top_line, in the one order markup is met: status
; line, indicator, even rows, odd rows; the last "~c" met decides the lock.
; Clobbers every register but the segments.
draw_page:
        call    clear_page_markup
        call    draw_status_line
        call    draw_indicator
        xor     ax, ax
        call    draw_rows
        mov     ax, 1
        ; fall through

; draw_rows: AX = the first row; every second row from it.
draw_rows:
        mov     [row], ax
.row:
        mov     ax, [row]
        cmp     ax, [page + PageState.rows_per_page]
        jae     .done
        add     ax, [page + PageState.top_line]
        cmp     ax, [document + Document.line_count]
        jae     .done
        call    line_position
        mov     cx, [row]
        call    render_line
        add     word [row], ROW_PASSES
        jmp     .row
.done:
        ret

; draw_status_line: the status line at row rows_per_page, when it is shown.
; Clobbers every register but the segments.
draw_status_line:
        cmp     byte [document + Document.status_line_on], 0
        je      .hidden
        mov     ax, [document + Document.line_count]
        call    line_position
        mov     cx, [page + PageState.rows_per_page]
        jmp     render_line
.hidden:
        ret

; draw_indicator: glyph 0 at the top right in pulse_colour.
; Clobbers AX, BX, CX, DX, SI, DI, ES.
draw_indicator:
        mov     byte [char_underline], 0
        mov     byte [char_double_width], 0
        mov     ax, FIRST_WIDE_BYTE << 8 | FIRST_WIDE_BYTE
        mov     cx, INDICATOR_X
        xor     dx, dx
        mov     bl, 0
        mov     bh, [page + PageState.pulse_colour]
        jmp     draw_wide_char

; place_position: the position label and top_line + 1 into the status line.
; Clobbers AX, CX, DX, SI, DI.
place_position:
        mov     si, position_label
        mov     di, MESSAGE_FIELD
        call    place_text
        mov     ax, [page + PageState.top_line]
        inc     ax
        call    number_to_text
        mov     di, POSITION_FIELD
        jmp     place_text

; place_notice: SI = a notice; into the message field, and the status line
; drawn again over itself. Clobbers every register but the segments.
place_notice:
        mov     di, MESSAGE_FIELD
        call    place_text
        jmp     draw_status_line

; move: AX = a key other than Esc. Moves top_line for a navigation key or a
; hot key whose anchor exists. Returns AL = the outcome. Clobbers BX, CX,
; DX, DI, ES.
move:
        mov     cx, [page + PageState.rows_per_page]
        mov     bx, [page + PageState.top_line]
        cmp     ax, KEY_HOME
        jne     .not_home
        test    bx, bx
        jz      .refused_top
        xor     bx, bx
        jmp     .accepted
.not_home:
        cmp     ax, KEY_UP
        je      .up
        cmp     ax, KEY_PGUP
        jne     .not_up
.back:
        test    bx, bx
        jz      .refused_top
        sub     bx, cx
        jge     .accepted
        xor     bx, bx
        jmp     .accepted
.up:
        call    .arrow
        jmp     .back
.not_up:
        cmp     ax, KEY_END
        jne     .not_end
        mov     dx, [document + Document.line_count]
        sub     dx, cx
        cmp     dx, bx
        je      .refused_end
        test    dx, dx
        js      .refused_end
        mov     bx, dx
        jmp     .accepted
.not_end:
        cmp     ax, KEY_DOWN
        je      .down
        cmp     ax, KEY_PGDN
        jne     .hot_key
.forth:
        add     bx, cx
        cmp     bx, [document + Document.line_count]
        jae     .refused_end
        jmp     .accepted
.down:
        call    .arrow
        jmp     .forth
.hot_key:
        mov     cl, [page_markup + PageMarkup.hot_key_count]
        cmp     cl, HOT_KEY_CAPACITY
        jbe     .count
        mov     cl, HOT_KEY_CAPACITY
.count:
        xor     ch, ch
        jcxz    .refused
        mov     di, page_markup + PageMarkup.hot_key_list
.find:
        cmp     [di], al
        je      .found
        inc     di
        loop    .find
.refused:
        mov     al, OUTCOME_REFUSED
        ret
.found:
        mov     es, [line_index + LineIndex.anchor_segment]
        mov     bl, al
        xor     bh, bh
        shl     bx, 1
        mov     bx, [es:bx]
        cmp     bx, NO_ANCHOR
        je      .refused
.accepted:
        mov     [page + PageState.top_line], bx
        mov     al, OUTCOME_ACCEPTED
        ret
.refused_top:
        mov     al, OUTCOME_REFUSED_TOP
        ret
.refused_end:
        mov     al, OUTCOME_REFUSED_END
        ret
; .arrow: CX = rows_per_page div 3. Clobbers DX.
.arrow:
        push    ax
        mov     ax, cx
        xor     dx, dx
        mov     cx, 3
        div     cx
        mov     cx, ax
        pop     ax
        ret

; wait_key: the next key from the BIOS (int 16h fn 00h): its ASCII code
; when it has one, else the scan code in the high byte. With the idle pulse
; on, the indicator pulses until a key is waiting (fn 01h). Returns AX.
; Clobbers BX, CX, DX, SI, DI, BP, ES.
wait_key:
        cmp     byte [build_options_idle_pulse], 1
        jne     .read
        mov     word [pulse_last_step], 0
.idle:
        mov     ah, 01h
        int     16h
        jnz     .read
        call    pulse
        jmp     .idle
.read:
        mov     ah, 00h
        int     16h
        test    al, al
        jz      .scan_code
        mov     ah, 0
.scan_code:
        ret

; pulse: every second tick the indicator takes the next colour of its
; cycle. Clobbers AX, BX, CX, DX, SI, DI, ES.
pulse:
        mov     ah, 00h
        int     1Ah                     ; CX:DX, the tick count
        mov     ax, dx
        sub     ax, [pulse_last_step]
        cmp     ax, 2
        jb      .done
        mov     [pulse_last_step], dx
        mov     bl, [page + PageState.pulse_step]
        inc     bl
        cmp     bl, PULSE_STEPS - 1
        jbe     .step
        mov     bl, 0
.step:
        mov     [page + PageState.pulse_step], bl
        xor     bh, bh
        mov     al, [pulse_colours + bx]
        mov     [page + PageState.pulse_colour], al
        jmp     draw_indicator
.done:
        ret
