; The planar sixteen-colour driver (display/planar.cpp): EGA mode 10h and
; VGA mode 12h, four planes at A000h; a cell filled in two colours through
; the latches, the bit mask and the map mask, whole bytes only. The port
; writes and display-memory accesses are the C++ driver's, in its order:
; every access made from the cell's first byte with the row's fixed
; displacement, every index/value pair one OUT of a word. A row's latch load
; and store are one AND with 0 (or OR with FFh) of the byte: the processor
; reads it, then writes 00h (FFh), the C++ driver's read and write.

; init_planar: the BIOS mode set, which clears all four planes and leaves
; map mask 0Fh, bit mask FFh and write mode 0, as plot_planar expects.
; Takes nothing; returns nothing; clobbers AX, BX.
init_planar:
        mov     ah, 0
        mov     al, [display_driver + DisplayDriver.graphics_mode]
        xor     bx, bx
        int     10h
        ret

; plot_planar: the cell plotter (records.inc). Expects map mask 0Fh and bit
; mask FFh and leaves them so. A cell outside the frame makes no access.
plot_planar:
        cmp     ax, SCREEN_WIDTH
        jae     .outside
        cmp     dx, [frame_last_y]
        ja      .outside
        cmp     dx, [planar_y]          ; y x 80, kept from the last cell
        jne     .new_row
        mov     di, [planar_row]
.row_known:
        mov     cl, 3                   ; + x div 8
        shr     ax, cl
        add     di, ax
        mov     ax, PLANAR_SEGMENT
        mov     es, ax

        ; All planes enabled, every bit from the processor: colour 0.
%assign r 0
%rep 16
        mov     byte [es:di + r * BYTES_PER_LINE], 0
%assign r r + 1
%endrep

        mov     dx, SEQUENCER_INDEX
        test    bl, bl
        jz      .foreground
        mov     al, MAP_MASK
        mov     ah, bl
        out     dx, ax
%assign r 0
%rep 16
        mov     byte [es:di + r * BYTES_PER_LINE], 0FFh
%assign r r + 1
%endrep

.foreground:
        ; Per row: clear the foreground pixels in every plane, then set them
        ; in the foreground's planes; the latches keep the background pixels.
        mov     cl, MAP_MASK
        mov     ch, bh                  ; CX: the foreground's planes
%assign r 0
%rep 16
        mov     dx, GRAPHICS_INDEX
        mov     al, BIT_MASK
        mov     ah, [si + r]
        out     dx, ax
        mov     dx, SEQUENCER_INDEX
        mov     ax, ALL_PLANES << 8 | MAP_MASK
        out     dx, ax
        and     byte [es:di + r * BYTES_PER_LINE], 0       ; latches loaded, then 00h
        mov     ax, cx
        out     dx, ax
        or      byte [es:di + r * BYTES_PER_LINE], 0FFh    ; latches loaded, then FFh
%assign r r + 1
%endrep

        mov     ax, ALL_PLANES << 8 | MAP_MASK
        out     dx, ax
        mov     dx, GRAPHICS_INDEX
        mov     ax, ALL_BITS << 8 | BIT_MASK
        out     dx, ax
.outside:
        ret
.new_row:
        mov     [planar_y], dx
        mov     di, dx
        shl     di, 1
        shl     di, 1
        add     di, dx
        mov     cl, 4
        shl     di, cl
        mov     [planar_row], di
        jmp     .row_known
