; The line index (viewer/line_index.cpp with format/scan.hpp's walk): one
; walk over the text records where each line begins and which line holds
; each anchor. The walk reads through DS:SI, put back to an offset below 16
; every FF00h bytes, so it carries on across 64 KiB boundaries; the
; LineTable is written through ES:DI from offset 0 of its own block.

SCAN_CHUNK      equ 0FF00h

; build_line_index: DX:AX = the text's position. Takes the AnchorTable, then
; the LineTable sized from the header (int 21h fn 48h, in that order),
; walks the text, sets line_count and text_limit, and makes the entry after
; the last line the status line. Returns CF set when there is no memory for
; the tables (nothing is shown then). Clobbers AX, BX, CX, DX, SI, DI, BP, ES.
build_line_index:
        mov     [scan_start], ax
        mov     [scan_start + 2], dx
        mov     ax, ANCHOR_TABLE_BYTES
        call    allocate
        jc      .no_memory
        mov     [line_index + LineIndex.anchor_segment], ax
        mov     es, ax
        xor     di, di
        mov     cx, ANCHOR_COUNT
        mov     ax, NO_ANCHOR
        rep     stosw

        ; Sized from the header: the walk never writes past it.
        mov     ax, [document + Document.line_count]
        cmp     ax, MAX_LINES
        jbe     .not_too_many
        mov     ax, MAX_LINES
.not_too_many:
        test    ax, ax
        jnz     .capacity
        inc     ax                      ; line 0 always
.capacity:
        shl     ax, 1
        shl     ax, 1
        mov     [scan_full], ax         ; DI when the table is full
        add     ax, LINE_ENTRY_BYTES
        call    allocate
        jc      .no_memory
        mov     [line_index + LineIndex.line_segment], ax
        xor     dx, dx
        call    paragraph_position
        mov     [line_index + LineIndex.line_table], ax
        mov     [line_index + LineIndex.line_table + 2], dx
        mov     ax, [line_index + LineIndex.anchor_segment]
        call    paragraph_position
        mov     [line_index + LineIndex.anchor_table], ax
        mov     [line_index + LineIndex.anchor_table + 2], dx

        ; Line 0 is the text's start; the walk stops short of image_end.
        mov     es, [line_index + LineIndex.line_segment]
        xor     di, di
        mov     ax, [scan_start]
        mov     dx, [scan_start + 2]
        stosw
        xchg    ax, dx
        stosw
        xchg    ax, dx
        mov     bx, [document + Document.image_end]
        mov     cx, [document + Document.image_end + 2]
        mov     [scan_limit], bx        ; the text ends at the image's end
        mov     [scan_limit + 2], cx    ; unless the walk finds otherwise
        sub     bx, ax
        sbb     cx, dx
        jae     .rest
        xor     bx, bx
        xor     cx, cx
.rest:
        mov     [scan_rest], bx
        mov     [scan_rest + 2], cx
        call    normalise
        mov     si, ax
        push    ds
        mov     ds, dx
        call    scan_text
        pop     ds

        mov     ax, di
        shr     ax, 1
        shr     ax, 1
        mov     [document + Document.line_count], ax
        mov     ax, [scan_limit]
        mov     dx, [scan_limit + 2]
        mov     [document + Document.text_limit], ax
        mov     [document + Document.text_limit + 2], dx

        ; The status line follows the last line.
        push    di
        call    allocate_status_template        ; DX:AX
        pop     di
        mov     [line_index + LineIndex.status_template], ax
        mov     [line_index + LineIndex.status_template + 2], dx
        mov     es, [line_index + LineIndex.line_segment]
        stosw
        xchg    ax, dx
        stosw
        clc
        ret
.no_memory:
        stc
        ret

; scan_text: DS:SI = the first byte (offset below 16), ES:DI = the
; LineTable's second entry; [scan_rest] = the bytes up to the image's end,
; [scan_full] = DI when the table is full. Rules: a break is one CR or LF,
; with at most one more CR or LF directly after it; "~q" takes the next
; byte as its anchor whatever it is, CR or LF included, except 00h, which
; ends the text; the first 00h ends the text. Leaves DI past the last
; entry written and [scan_limit] one past the 00h, or the start of the
; first line the table has no room for, or the image's end. The viewer's
; own variables are reached through SS. Clobbers AX, BX, CX, DX, SI.
scan_text:
.chunk:
        mov     ax, si                  ; back to an offset below 16
        mov     cl, 4
        shr     ax, cl
        mov     bx, ds
        add     bx, ax
        mov     ds, bx
        and     si, 15
        mov     cx, [ss:scan_rest]
        cmp     word [ss:scan_rest + 2], 0
        jne     .big
        jcxz    .done                   ; the image's end
        cmp     cx, SCAN_CHUNK
        jbe     .take
.big:
        mov     cx, SCAN_CHUNK
.take:
        sub     [ss:scan_rest], cx
        sbb     word [ss:scan_rest + 2], 0
        mov     bx, scan_classes
        ; Most bytes are none of 00h to 0Dh and the tilde: one look-up
        ; tells them from the rest.
.byte:
        lodsb
        ss      xlatb
        test    al, al
        jnz     .special
        loop    .byte
        jmp     .chunk
.special:
        mov     al, [si - 1]
        cmp     al, TILDE
        je      .tilde

        ; The bytes after this one go back into scan_rest; the test made,
        ; the walk takes a new chunk from SI.
.low:
        dec     cx
        add     [ss:scan_rest], cx
        adc     word [ss:scan_rest + 2], 0
        cmp     al, TEXT_END_BYTE
        je      .terminator
        cmp     al, 0Ah
        je      .break
        cmp     al, 0Dh
        jne     .chunk
.break:
        call    .left                   ; another CR or LF belongs to the same break
        jz      .line
        mov     al, [si]
        cmp     al, 0Dh
        je      .pair
        cmp     al, 0Ah
        jne     .line
.pair:
        mov     cx, 1
        call    .consume
.line:
        ; The table is full: the lines it has room for are shown, the rest
        ; of the text is not.
        call    .position
        cmp     di, [ss:scan_full]
        je      .refused
        stosw
        xchg    ax, dx
        stosw
        jmp     .chunk
.refused:
        mov     [ss:scan_limit], ax
        mov     [ss:scan_limit + 2], dx
.done:
        ret
.terminator:
        call    .position
        mov     [ss:scan_limit], ax
        mov     [ss:scan_limit + 2], dx
        ret

.tilde:
        dec     cx
        add     [ss:scan_rest], cx
        adc     word [ss:scan_rest + 2], 0
        call    .left
        jz      .chunk                  ; the last byte: the walk ends at the image's end
        cmp     byte [si], 'q'
        jne     .chunk
        call    .left
        cmp     cx, 2
        jb      .done                   ; "~q" at the image's end: the walk stops there
        mov     al, [si + 1]
        cmp     al, TEXT_END_BYTE
        jne     .anchor
        mov     cx, 1                   ; the terminator ends the text; it is no anchor byte
        call    .consume
        jmp     .chunk
.anchor:
        push    es
        mov     es, [ss:line_index + LineIndex.anchor_segment]
        mov     bl, al
        xor     bh, bh
        shl     bx, 1
        mov     ax, di
        shr     ax, 1
        shr     ax, 1
        dec     ax
        mov     [es:bx], ax
        pop     es
        mov     cx, 2
        call    .consume
        jmp     .chunk

; .left: returns CX = the bytes after SI's byte-to-be, up to 2 (ZF: none).
.left:
        mov     cx, 2
        cmp     word [ss:scan_rest + 2], 0
        jne     .some
        cmp     [ss:scan_rest], cx
        jae     .some
        mov     cx, [ss:scan_rest]
.some:
        test    cx, cx
        ret

; .consume: CX = bytes (at most what .left gave) the walk takes past SI.
.consume:
        add     si, cx
        sub     [ss:scan_rest], cx
        sbb     word [ss:scan_rest + 2], 0
        ret

; .position: returns DX:AX = SI's linear position in DS. Clobbers nothing else.
.position:
        mov     ax, ds
        call    paragraph_position
        add     ax, si
        adc     dx, 0
        ret

; For each byte, nonzero when the walk looks at it more closely: 00h to 0Dh
; (the terminator, the breaks and the bytes below them) and the tilde.
scan_classes:
%assign b 0
%rep 256
        db      (b <= 0Dh) | (b == TILDE)
%assign b b + 1
%endrep

; line_position: AX = a line's index. Returns DX:AX = its LineTable entry.
; Clobbers BX, ES.
line_position:
        mov     es, [line_index + LineIndex.line_segment]
        mov     bx, ax
        shl     bx, 1
        shl     bx, 1
        mov     ax, [es:bx]
        mov     dx, [es:bx + 2]
        ret
