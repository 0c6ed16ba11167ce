; The glyph sources (render/glyphs.cpp): a wide character from the
; document's glyph table, a narrow one from NarrowFont, each cut into
; 8-pixel columns for the cell plotter; underline, double width and the
; auto-colour rule.
;
; draw_wide_char and draw_narrow_char take CX = x, DX = y, BL = background,
; BH = foreground, [char_underline] and [char_double_width] (0 or 1); they
; keep BX and BP and may change AX, CX, DX, SI, DI, ES.

UNDERLINE_ROW   equ 15

; reset_render: the rendering records to their program-start values.
; Takes nothing; returns nothing; clobbers AX, CX, DI, ES.
reset_render:
        mov     byte [render_state + RenderState.auto_colour], 1
        mov     byte [render_state + RenderState.double_width], 0
        push    ds
        pop     es
        mov     di, page_markup + PageMarkup.hot_key_list
        mov     cx, HOT_KEY_CAPACITY
        xor     al, al
        rep     stosb
        jmp     clear_page_markup

; draw_wide_char: AL = lead byte, AH = trail byte, and the cell arguments
; above. The glyph comes from the table when its 32 bytes lie inside the
; image, else a hollow box is drawn in its place.
draw_wide_char:
        mov     [cell_x], cx
        mov     [cell_y], dx
        ; glyph_index, modulo 65536
        mov     cl, ah
        mov     ah, CODES_PER_LEAD
        mul     ah
        xor     ch, ch
        add     ax, cx
        sub     ax, GLYPH_INDEX_BIAS
        ; Its paragraph: the table's and two a glyph, 17 bits; the glyph
        ; is there when it ends at or before the viewer's segment.
        xor     dx, dx
        shl     ax, 1
        adc     dx, dx
        add     ax, [document + Document.glyph_segment]
        adc     dx, [document + Document.glyph_segment + 2]
        add     ax, GLYPH_BYTES / PARAGRAPH_BYTES
        adc     dx, 0
        jnz     .missing
        cmp     ax, [document + Document.own_segment]
        ja      .missing
        cmp     ax, GLYPH_BYTES / PARAGRAPH_BYTES
        jb      .missing
        sub     ax, GLYPH_BYTES / PARAGRAPH_BYTES
        ; A row is two bytes, left then right.
        push    ds
        pop     es
        mov     di, glyph_pair
        push    ds
        mov     ds, ax
        xor     si, si
        mov     cx, 16
.rows:
        lodsw
        mov     [es:di], al
        mov     [es:di + 16], ah
        inc     di
        loop    .rows
        pop     ds
        jmp     .underline
.missing:
        call    missing_glyph
.underline:
        cmp     byte [char_underline], 0
        je      .plot
        mov     byte [glyph_pair + UNDERLINE_ROW], 0FFh
        mov     byte [glyph_pair + 16 + UNDERLINE_ROW], 0FFh
.plot:
        mov     si, glyph_pair
        mov     cx, [cell_x]
        call    plot_column
        mov     cx, [cell_x]
        add     cx, CELL_WIDTH
        cmp     byte [char_double_width], 0
        je      .right
        add     cx, CELL_WIDTH
.right:
        mov     si, glyph_pair + 16
        jmp     plot_column

; missing_glyph: a hollow box in glyph_pair, the usual sign of a missing
; character, built here so that nothing outside the image is read.
; Clobbers AX, CX, DI, ES.
missing_glyph:
        push    ds
        pop     es
        mov     di, glyph_pair
        xor     ax, ax
        stosb                           ; row 0
        mov     al, 7Fh                 ; row 1
        stosb
        mov     al, 40h                 ; rows 2-13
        mov     cx, 12
        rep     stosb
        mov     al, 7Fh                 ; row 14
        stosb
        mov     al, 0                   ; row 15
        stosb
        stosb                           ; the right half, the same way
        mov     al, 0FEh
        stosb
        mov     al, 02h
        mov     cx, 12
        rep     stosb
        mov     al, 0FEh
        stosb
        mov     al, 0
        stosb
        ret

; JUMP_UNLESS_BY_CLASS label: falls through when auto-colour gives a
; narrow character its class colour (sixteen colours, the default pen's
; colours, auto-colour on), else jumps to the label. Takes BH = the
; foreground, BL = the background; clobbers the flags.
%macro JUMP_UNLESS_BY_CLASS 1
        cmp     byte [display_driver + DisplayDriver.colour_count], 16
        jne     %1
        cmp     bx, DEFAULT_FOREGROUND << 8 | DEFAULT_BACKGROUND
        jne     %1
        cmp     byte [render_state + RenderState.auto_colour], 1
        jne     %1
%endmacro

; draw_narrow_char: AL = the code, and the cell arguments above. Under
; auto-colour (sixteen colours, the default pen) the foreground is the
; code's class colour.
draw_narrow_char:
        JUMP_UNLESS_BY_CLASS .colour_set
        mov     di, ax
        and     di, 0FFh
        mov     bh, [narrow_kinds + di]
        test    bh, bh
        jnz     .colour_set
        mov     bh, OTHER_CLASS_COLOUR
.colour_set:
        mov     [cell_x], cx
        mov     [cell_y], dx
        dec     al                      ; the font entry
        cmp     al, 160
        jae     .blank
        mov     ah, 0
        mov     si, ax
        mov     cl, 4
        shl     si, cl
        add     si, narrow_font
        mov     al, [char_underline]
        or      al, [char_double_width]
        jnz     .copy
        ; The usual cell plots the font entry itself.
        mov     ax, [cell_x]
        mov     dx, [cell_y]
        jmp     [display_driver + DisplayDriver.plot_cell]
.copy:
        push    ds
        pop     es
        mov     di, glyph_pair
        mov     cx, 8
        rep     movsw
        jmp     .underline
.blank:
        ; A code without a font entry draws a blank cell.
        push    ds
        pop     es
        mov     di, glyph_pair
        mov     cx, 8
        xor     ax, ax
        rep     stosw
.underline:
        cmp     byte [char_underline], 0
        je      .plot
        mov     byte [glyph_pair + UNDERLINE_ROW], 0FFh
.plot:
        mov     si, glyph_pair
        mov     cx, [cell_x]
        ; fall through

; plot_column: DS:SI = a CellColumn, CX = x, [cell_y] = y, BL, BH = the
; colours: the column at x, or at double width its two widened halves at x
; and x + 8. Keeps BX and BP; changes AX, CX, DX, SI, DI, ES.
plot_column:
        mov     dx, [cell_y]
        mov     ax, cx
        cmp     byte [char_double_width], 0
        jne     .widened
        jmp     [display_driver + DisplayDriver.plot_cell]
.widened:
        push    cx
        call    widen_column
        pop     ax
        push    ax
        mov     dx, [cell_y]
        mov     si, render_state + RenderState.widening
        call    [display_driver + DisplayDriver.plot_cell]
        pop     ax
        add     ax, CELL_WIDTH
        mov     dx, [cell_y]
        mov     si, render_state + RenderState.widening + 16
        jmp     [display_driver + DisplayDriver.plot_cell]

; widen_column: DS:SI = a CellColumn; every pixel becomes two side by side,
; the left half into render_state.widening, the right half after it.
; Clobbers AX, CX, DI, ES; SI is moved past the column.
widen_column:
        push    bx
        push    ds
        pop     es
        mov     di, render_state + RenderState.widening
        mov     cx, 16
        mov     bx, spread_nibbles
.row:
        lodsb
        mov     ah, al
        and     al, 0Fh
        xlat
        mov     [es:di + 16], al
        mov     al, ah
        shr     al, 1
        shr     al, 1
        shr     al, 1
        shr     al, 1
        xlat
        stosb
        loop    .row
        pop     bx
        ret

; Each nibble spread over a byte, every bit doubled: 1001b -> 11000011b.
spread_nibbles:
%assign n 0
%rep 16
        db      ((n & 1) * 3) | ((n >> 1 & 1) * 3 << 2) | ((n >> 2 & 1) * 3 << 4) | ((n >> 3 & 1) * 3 << 6)
%assign n n + 1
%endrep
