; The line renderer (render/line.cpp): one line of text with its markup
; onto one text row, and the reader that gives it the line's bytes.
;
; The reader gives a line's bytes as text_byte does: the status line's 93
; bytes for a line that starts in it, the text below text_limit for a line
; that starts in the image, 00h at and past either end (a line is read
; from a position the LineTable holds, so these are the only two cases).
; The position is a segment:offset put back to an offset below 16 every
; 8000h bytes, so a line may run on across any number of 64 KiB.

READ_CHUNK      equ 8000h

; clear_page_markup: before a page is drawn, no hot keys and no key lock.
; Clobbers nothing.
clear_page_markup:
        mov     byte [page_markup + PageMarkup.hot_key_count], 0
        mov     byte [page_markup + PageMarkup.key_lock], 0
        ret

; reader_start: DX:AX = the line's position. Sets the reader to it.
; Clobbers AX, BX, CX, DX.
reader_start:
        mov     bx, ax
        mov     cx, dx
        mov     word [read_chunk], 0
        ; In the status line: its bytes up to its end.
        mov     ax, [line_index + LineIndex.status_template]
        or      ax, [line_index + LineIndex.status_template + 2]
        jz      .not_status
        mov     ax, bx
        sub     ax, [line_index + LineIndex.status_template]
        sbb     dx, [line_index + LineIndex.status_template + 2]
        jnz     .not_status
        cmp     ax, STATUS_TEMPLATE_SIZE
        jae     .not_status
        neg     ax
        add     ax, STATUS_TEMPLATE_SIZE
        xor     dx, dx
        jmp     .rest
.not_status:
        ; In the image: the text up to text_limit.
        xor     ax, ax
        xor     dx, dx
        cmp     cx, [document + Document.image_base + 2]
        jb      .rest
        ja      .above_base
        cmp     bx, [document + Document.image_base]
        jb      .rest
.above_base:
        mov     ax, [document + Document.text_limit]
        mov     dx, [document + Document.text_limit + 2]
        sub     ax, bx
        sbb     dx, cx
        jae     .rest
        xor     ax, ax
        xor     dx, dx
.rest:
        mov     [read_rest], ax
        mov     [read_rest + 2], dx
        mov     ax, bx
        mov     dx, cx
        call    normalise
        mov     [read_pointer], ax
        mov     [read_pointer + 2], dx
        ret

; next_byte: returns AL = the line's next byte (00h past its end) and moves
; on. Clobbers nothing else.
next_byte:
        cmp     word [read_chunk], 0
        je      .refill
.take:
        dec     word [read_chunk]
        push    si
        push    es
        les     si, [read_pointer]
        mov     al, [es:si]
        pop     es
        pop     si
        inc     word [read_pointer]
        ret
.refill:
        push    ax
        mov     ax, [read_rest]
        or      ax, [read_rest + 2]
        pop     ax
        jnz     .more
        mov     al, 0
        ret
.more:
        push    ax
        push    dx
        mov     ax, [read_pointer]      ; back to an offset below 16
        mov     dx, ax
        and     word [read_pointer], 15
        shr     ax, 1
        shr     ax, 1
        shr     ax, 1
        shr     ax, 1
        add     [read_pointer + 2], ax
        mov     ax, READ_CHUNK
        cmp     word [read_rest + 2], 0
        jne     .chunk
        cmp     [read_rest], ax
        jae     .chunk
        mov     ax, [read_rest]
.chunk:
        mov     [read_chunk], ax
        sub     [read_rest], ax
        sbb     word [read_rest + 2], 0
        pop     dx
        pop     ax
        jmp     .take

; peek_byte: BX = 0 or 1. Returns AL = the byte BX places after the next
; one to be read (00h past the end), without moving on. Clobbers nothing
; else.
peek_byte:
        push    cx
        mov     cx, [read_chunk]
        cmp     cx, bx
        ja      .read
        cmp     word [read_rest + 2], 0
        jne     .read
        add     cx, [read_rest]
        jc      .read
        cmp     cx, bx
        ja      .read
        pop     cx
        mov     al, 0
        ret
.read:
        pop     cx
        push    si
        push    es
        les     si, [read_pointer]
        mov     al, [es:si + bx]
        pop     es
        pop     si
        ret

; skip_bytes: CX = how many bytes to move on by (the ones just peeked).
; Clobbers CX.
skip_bytes:
        push    ax
.skip:
        call    next_byte
        loop    .skip
        pop     ax
        ret

; One cell of render_line's usual run, DI = its code: plotted, then the
; next byte read (in line, its usual case) and the run carried on at
; .run_%1 while it is an ordinary narrow character; else on at .other.
%macro RUN_CELL 1
        mov     si, di
        mov     cl, 4
        shl     si, cl
        add     si, narrow_font - 16    ; code c at (c - 1) x 16
        mov     ax, [line_x]
        mov     dx, [line_y]
        call    [display_driver + DisplayDriver.plot_cell]
        add     word [line_x], CELL_WIDTH
        sub     word [read_chunk], 1
        jb      .refill_%1
        les     si, [read_pointer]
        mov     al, [es:si]
        inc     word [read_pointer]
.byte_%1:
        mov     ah, 0
        mov     di, ax
        cmp     byte [narrow_kinds + di], 0
        jne     .run_%1
        jmp     .other
.refill_%1:
        mov     word [read_chunk], 0
        call    next_byte
        jmp     .byte_%1
%endmacro

; render_line: CX = the text row, DX:AX = the line's position. Draws the
; line from x = 0, the pen and double width fresh; what its markup declares
; goes into page_markup and render_state. Clobbers AX, BX, CX, DX, SI, DI,
; BP, ES.
render_line:
        push    ax
        mov     ax, cx
        mov     cl, 4
        shl     ax, cl
        mov     [line_y], ax
        pop     ax
        mov     word [line_x], 0
        mov     byte [pen + Pen.background], DEFAULT_BACKGROUND
        mov     byte [pen + Pen.foreground], DEFAULT_FOREGROUND
        mov     byte [pen + Pen.underline], 0
        mov     byte [render_state + RenderState.double_width], 0
        call    reader_start
.next:
        call    next_byte
        mov     ah, 0
        mov     di, ax
        cmp     byte [narrow_kinds + di], 0
        je      .other
        cmp     byte [pen + Pen.underline], 0
        jne     .other
        cmp     byte [render_state + RenderState.double_width], 0
        jne     .other
        ; The usual run: ordinary narrow characters at single width without
        ; underline, each plotted straight from its font entry, with the
        ; colours settled once for the run in BX (which the plotter keeps):
        ; under auto-colour the foreground is each character's class colour,
        ; its kind, else the pen's.
        mov     bx, [pen + Pen.background]
        JUMP_UNLESS_BY_CLASS .run_fixed
.run_class:
        mov     bh, [narrow_kinds + di]
        RUN_CELL class
.run_fixed:
        RUN_CELL fixed

.other:                                 ; AL = the byte
        mov     cl, [pen + Pen.underline]
        mov     [char_underline], cl
        mov     cl, [render_state + RenderState.double_width]
        mov     [char_double_width], cl
        cmp     al, FIRST_WIDE_BYTE
        jb      .narrow
        ; A line end in place of the trail ends the line unread.
        mov     dl, al
        xor     bx, bx
        call    peek_byte
        call    is_line_end
        je      .done
        mov     cx, 1
        call    skip_bytes
        mov     ah, al
        mov     al, dl
        mov     cx, [line_x]
        mov     dx, [line_y]
        mov     bx, [pen + Pen.background]
        call    draw_wide_char
        call    narrow_step
        shl     ax, 1
        add     [line_x], ax
        jmp     .next
.narrow:
        call    is_line_end
        je      .done
        cmp     al, TAB_BYTE
        jne     .not_tab
        mov     ax, [line_x]
        and     ax, ~(TAB_WIDTH - 1)
        add     ax, TAB_WIDTH
        mov     [line_x], ax
        jmp     .next
.not_tab:
        cmp     al, SKIP_BYTE
        jne     .not_skip
        add     word [line_x], CELL_WIDTH
        jmp     .next
.not_skip:
        cmp     al, BACKSLASH
        jne     .not_backslash
        xor     bx, bx
        mov     dl, al
        call    peek_byte
        cmp     al, TILDE
        mov     al, dl
        jne     .draw
        mov     cx, 1
        call    skip_bytes
        mov     al, TILDE
        jmp     .draw
.not_backslash:
        cmp     al, TILDE
        jne     .draw
        call    markup                  ; CL = taken: 0 text, 1 or 2, FFh ends the line
        cmp     cl, 0FFh
        je      .done
        test    cl, cl
        jz      .tilde_as_text
        xor     ch, ch
        call    skip_bytes
        jmp     .next
.tilde_as_text:
        mov     al, TILDE               ; reading goes on at c1
.draw:
        mov     cx, [line_x]
        mov     dx, [line_y]
        mov     bx, [pen + Pen.background]
        call    draw_narrow_char
        call    narrow_step
        add     [line_x], ax
        jmp     .next
.done:
        ret

; narrow_step: returns AX = a narrow character's advance, 16 at double
; width, else 8. Clobbers nothing else.
narrow_step:
        mov     ax, CELL_WIDTH
        cmp     byte [render_state + RenderState.double_width], 0
        je      .single
        shl     ax, 1
.single:
        ret

; is_line_end: AL = a byte. Returns ZF set when it is 00h, CR or LF.
; Clobbers nothing else.
is_line_end:
        cmp     al, TEXT_END_BYTE
        je      .yes
        cmp     al, 0Dh
        je      .yes
        cmp     al, 0Ah
.yes:
        ret

; markup: the code whose c1 is the next byte to be read (the tilde already
; read), carried out on the pen, render_state and page_markup. Returns CL
; = the bytes it takes after the tilde (not yet read); 0: no code, the
; tilde is text; FFh: the line ends, the parameter byte would be its end.
; Clobbers AX, BX, CX, DX, SI.
markup:
        xor     bx, bx
        call    peek_byte
        mov     dl, al                  ; c1
        inc     bx
        call    peek_byte
        mov     dh, al                  ; c2
        mov     si, markup_codes
        mov     cx, MARKUP_CODE_COUNT
.find:
        cmp     [si], dl
        je      .found
        add     si, 3
        loop    .find
.text:
        mov     cl, 0
        ret
.ends_line:
        mov     cl, 0FFh
        ret
.found:
        mov     ah, [si + 1]            ; the effect
        mov     al, [si + 2]            ; the parameter rule
        mov     cx, 2                   ; CL: length, CH: value
        cmp     al, PARAMETER_NONE
        jne     .any_byte
        mov     cl, 1
        jmp     .effect
.any_byte:
        cmp     al, PARAMETER_ANY_BYTE
        jne     .key_byte
        cmp     dh, TEXT_END_BYTE
        je      .ends_line
        mov     ch, dh
        jmp     .effect
.key_byte:
        cmp     al, PARAMETER_KEY_BYTE
        jne     .n_or_c
        xchg    al, dh
        call    is_line_end
        xchg    al, dh
        je      .ends_line
        mov     ch, dh
        jmp     .effect
.n_or_c:
        cmp     al, PARAMETER_N_OR_C
        jne     .lock
        mov     ch, 0
        cmp     dh, 'n'
        je      .effect
        mov     ch, 1
        cmp     dh, 'c'
        je      .effect
        jmp     .text
.lock:
        cmp     al, PARAMETER_LOCK
        jne     .zero_one
        mov     ch, KEY_LOCK_ALL
        cmp     dh, 'a'
        je      .effect
        mov     ch, dh
        sub     ch, '0'
        cmp     ch, 7
        jbe     .effect
        jmp     .text
.zero_one:
        cmp     al, PARAMETER_ZERO_ONE
        jne     .hex_digit
        mov     ch, dh
        sub     ch, '0'
        cmp     ch, 1
        jbe     .effect
        jmp     .text
.hex_digit:                             ; '0'-'9', 'a'-'f'
        mov     ch, dh
        sub     ch, '0'
        cmp     ch, 9
        jbe     .effect
        mov     ch, dh
        sub     ch, 'a'
        cmp     ch, 5
        ja      .text
        add     ch, 10

.effect:                                ; AH = the effect, CH = its value
        cmp     ah, EFFECT_UNDERLINE
        jne     .reverse
        xor     byte [pen + Pen.underline], 1
        ret
.reverse:
        cmp     ah, EFFECT_REVERSE
        jne     .plain
        mov     ax, [pen + Pen.background]
        xchg    al, ah
        mov     [pen + Pen.background], ax
        ret
.plain:
        cmp     ah, EFFECT_PLAIN_COLOURS
        jne     .hot_key
        mov     word [pen + Pen.background], DEFAULT_FOREGROUND << 8 | DEFAULT_BACKGROUND
        ret
.hot_key:
        cmp     ah, EFFECT_HOT_KEY
        jne     .auto_colour
        ; The list is full after 50 keys; later ones on the page are dropped.
        mov     bl, [page_markup + PageMarkup.hot_key_count]
        cmp     bl, HOT_KEY_CAPACITY
        jae     .taken
        xor     bh, bh
        mov     [page_markup + PageMarkup.hot_key_list + bx], ch
        inc     byte [page_markup + PageMarkup.hot_key_count]
        ret
.auto_colour:
        cmp     ah, EFFECT_AUTO_COLOUR
        jne     .key_lock
        mov     [render_state + RenderState.auto_colour], ch
        ret
.key_lock:
        cmp     ah, EFFECT_KEY_LOCK
        jne     .double_width
        mov     [page_markup + PageMarkup.key_lock], ch
        ret
.double_width:
        cmp     ah, EFFECT_DOUBLE_WIDTH
        jne     .background
        mov     [render_state + RenderState.double_width], ch
        ret
.background:
        cmp     ah, EFFECT_BACKGROUND
        jne     .foreground
        mov     [pen + Pen.background], ch
        ret
.foreground:
        cmp     ah, EFFECT_FOREGROUND
        jne     .taken                  ; an anchor: the line index records it
        mov     [pen + Pen.foreground], ch
.taken:
        ret
