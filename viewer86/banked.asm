; The banked two-colour driver (display/banked.cpp): Hercules, four banks
; at B000h, and CGA, two banks at B800h; one bit a pixel, scan lines
; interleaved over the banks. Every cell is written as 16 byte stores,
; rows in order, the same stores in the same order as the C++ driver's.

; init_hercules: graphics allowed, the screen off while the CRT controller
; takes the 640 x 400 timing, both pages cleared by word stores, the screen
; on. Takes nothing; returns nothing; clobbers AX, BX, CX, DX, DI, ES.
init_hercules:
        mov     dx, HERCULES_CONFIGURATION
        mov     al, HERCULES_GRAPHICS_ALLOWED
        out     dx, al
        mov     dx, HERCULES_MODE_CONTROL
        mov     al, HERCULES_SCREEN_OFF
        out     dx, al
        xor     bx, bx
.crtc:
        mov     dx, HERCULES_CRTC_INDEX
        mov     al, bl
        out     dx, al
        inc     dx
        mov     al, [hercules_crtc_table + bx]
        out     dx, al
        inc     bx
        cmp     bx, HERCULES_CRTC_REGISTERS
        jb      .crtc
        mov     ax, HERCULES_SEGMENT
        mov     es, ax
        xor     di, di
        mov     cx, 4000h               ; 32 KiB
        xor     ax, ax
        rep     stosw
        mov     dx, HERCULES_MODE_CONTROL
        mov     al, HERCULES_SCREEN_ON
        out     dx, al
        ; The card's own set-up sequence ends so; nothing after it depends on it.
        mov     dx, HERCULES_LIGHT_PEN_SET
        mov     al, 38h
        out     dx, al
        ret

; init_cga: the BIOS mode set (which clears the frame), lit pixels in light
; grey. Takes nothing; returns nothing; clobbers AX, BX, DX.
init_cga:
        mov     ah, 0
        mov     al, [display_driver + DisplayDriver.graphics_mode]
        xor     bx, bx
        int     10h
        mov     dx, CGA_COLOUR_SELECT
        mov     al, 07h
        out     dx, al
        ret

; plot_hercules, plot_cga: the cell plotters (records.inc) of the two
; banked configurations. A cell outside the frame is not drawn. The usual
; cell (row 0 in bank 0, as every text row's is, and a colour lit) is
; stored row by row with each row's fixed step from the cell's first byte;
; any other takes plot_banked_inside. The stores, their order and their
; values are the C++ driver's.
%macro BANKED_PLOTTER 4             ; name, segment, banks, row base shift
%1:
        cmp     ax, SCREEN_WIDTH
        jae     .outside
        cmp     dx, [frame_last_y]
        ja      .outside
        test    dl, %3 - 1
        jnz     plot_banked_inside
        test    bx, bx
        jz      plot_banked_inside      ; both colours 0: a dark cell
        cmp     dx, [banked_y]          ; the row's first byte, kept from the last cell
        jne     .new_row
        mov     di, [banked_row]
.row_known:
        mov     cl, 3
        shr     ax, cl
        add     di, ax
        mov     ax, %2
        mov     es, ax
        test    bl, bl
        jnz     .inverted
%assign r 0
%rep 8
        lodsw
        mov     [es:di + (r % %3) * BANK_BYTES + (r / %3) * BYTES_PER_LINE], al
        mov     [es:di + ((r + 1) % %3) * BANK_BYTES + ((r + 1) / %3) * BYTES_PER_LINE], ah
%assign r r + 2
%endrep
.outside:
        ret
.inverted:                              ; the background lit: the bits inverted
%assign r 0
%rep 8
        lodsw
        not     ax
        mov     [es:di + (r % %3) * BANK_BYTES + (r / %3) * BYTES_PER_LINE], al
        mov     [es:di + ((r + 1) % %3) * BANK_BYTES + ((r + 1) / %3) * BYTES_PER_LINE], ah
%assign r r + 2
%endrep
        ret
.new_row:                               ; y div banks x 80 = y x (80 / banks)
        mov     [banked_y], dx
        mov     di, dx
        mov     cl, %4
        shl     di, cl
        mov     cx, di
        shl     di, 1
        shl     di, 1
        add     di, cx
        mov     [banked_row], di
        jmp     .row_known
%endmacro

        BANKED_PLOTTER plot_hercules, HERCULES_SEGMENT, 4, 2    ; y x 20 = (y x 4) x 5
        BANKED_PLOTTER plot_cga, CGA_SEGMENT, 2, 3              ; y x 40 = (y x 8) x 5

; plot_banked_inside: the cell plotter's general case, for a cell inside
; the frame. Scan line n is byte n mod banks x 2000h + n div banks x 80 of
; the frame: from one row to the next the address moves on by a bank, and
; back to bank 0 one line further down after the last bank. Two colours:
; only whether each colour is zero counts (background lit: the bits
; inverted; foreground alone lit: the bits; neither: dark).
plot_banked_inside:
        push    bp
        mov     cl, 3
        shr     ax, cl
        mov     di, ax                  ; x div 8
        cmp     byte [display_driver + DisplayDriver.bank_count], 4
        jne     .cga
        mov     ax, HERCULES_SEGMENT
        mov     es, ax
        mov     cx, dx
        and     cx, 3                   ; the bank
        shr     dx, 1
        shr     dx, 1
        mov     bp, 4 * BANK_BYTES      ; the frame's end
        jmp     .offset
.cga:
        mov     ax, CGA_SEGMENT
        mov     es, ax
        mov     cx, dx
        and     cx, 1
        shr     dx, 1
        mov     bp, 2 * BANK_BYTES
.offset:
        ror     cx, 1                   ; bank x 2000h
        ror     cx, 1
        ror     cx, 1
        add     di, cx
        mov     ax, dx                  ; line x 80
        shl     ax, 1
        shl     ax, 1
        add     ax, dx
        mov     cl, 4
        shl     ax, cl
        add     di, ax
        ; keep and flip: background lit FF, FF; foreground lit FF, 00; none 00, 00
        xor     cx, cx
        test    bl, bl
        jz      .no_background
        mov     cx, 0FFFFh
        jmp     .colours
.no_background:
        test    bh, bh
        jz      .colours
        mov     ch, 0FFh
.colours:
        push    si
        mov     dl, 16
.row:
        lodsb
        and     al, ch
        xor     al, cl
        mov     [es:di], al
        add     di, BANK_BYTES
        cmp     di, bp
        jb      .same_line
        sub     di, bp
        add     di, BYTES_PER_LINE
.same_line:
        dec     dl
        jnz     .row
        pop     si
        pop     bp
        ret
