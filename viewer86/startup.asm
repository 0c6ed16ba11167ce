; Start-up (viewer/startup.cpp, and what platform/dos/start.S and
; memory.cpp's heap_init do for the C++ build): the segments and the stack,
; the memory behind the segment given back to DOS, viewer_main (main.asm,
; or a benchmark's own) and its exit status; the records to their
; program-start values, the status-line switch, the document in the load
; image; the console line of the few messages.

; The entry: DOS jumps here with CS = SS = the viewer's segment and DS = ES
; = the PSP. Never returns.
start:
        mov     ax, cs
        mov     ds, ax
        mov     es, ax
        cli
        mov     ss, ax
        mov     sp, STACK_TOP
        sti
        cld
        mov     di, bss_start           ; the records start cleared
        mov     cx, bss_end - bss_start
        xor     al, al
        rep     stosb
        call    heap_init
        call    viewer_main             ; AL = exit status
        mov     ah, 4Ch
        int     21h

; heap_init: keeps the PSP, the document image and the viewer's segment and
; gives the rest back (int 21h fn 4Ah), so that fn 48h has something to
; give. A refusal is not fatal: the allocation then fails and says so.
; Takes nothing; returns nothing; clobbers AX, BX, ES.
heap_init:
        call    psp_segment
        mov     es, ax
        mov     bx, cs
        add     bx, SEGMENT_PARAGRAPHS
        sub     bx, ax
        mov     ah, 4Ah
        int     21h
        push    cs
        pop     es
        ret

; psp_segment: int 21h fn 62h. Returns AX = the PSP's segment; clobbers BX.
psp_segment:
        mov     ah, 62h
        int     21h
        mov     ax, bx
        ret

; print_line: DS:SI = a text ended by 00h; writes it and a line end to
; standard output (int 21h fn 40h). Clobbers AX, BX, CX, DX, SI.
print_line:
        mov     dx, si
.length:
        lodsb
        test    al, al
        jnz     .length
        mov     cx, si
        sub     cx, dx
        dec     cx
        call    .write
        mov     dx, line_end_text
        mov     cx, 2
.write:
        mov     bx, 1
        mov     ah, 40h
        int     21h
        ret

; find_document: every record to its program-start value, the status-line
; switch read, the document found in the load image (the paragraph after
; the PSP up to the viewer's own segment). Makes no BIOS call.
; Takes nothing; returns nothing; clobbers AX, BX, CX, DX, SI, DI, ES.
find_document:
        mov     byte [document + Document.status_line_on], 1
        call    reset_render
        call    psp_segment
        mov     es, ax
        call    status_line_switch
        mov     [document + Document.status_line_on], al
        mov     ax, es
        add     ax, PSP_BYTES / PARAGRAPH_BYTES
        mov     [document + Document.image_segment], ax
        xor     dx, dx
        call    paragraph_position
        mov     [document + Document.image_base], ax
        mov     [document + Document.image_base + 2], dx
        mov     ax, cs
        mov     [document + Document.own_segment], ax
        xor     dx, dx
        call    paragraph_position
        mov     [document + Document.image_end], ax
        mov     [document + Document.image_end + 2], dx
        mov     [document + Document.text_limit], ax
        mov     [document + Document.text_limit + 2], dx
        xor     bx, bx
        call    header_word
        mov     [document + Document.glyph_table_paragraph], ax
        mov     dx, [document + Document.image_segment]     ; 17 bits: the sum may carry
        add     ax, dx
        mov     [document + Document.glyph_segment], ax
        mov     ax, 0
        adc     ax, ax
        mov     [document + Document.glyph_segment + 2], ax
        mov     bx, 2
        call    header_word
        mov     [document + Document.line_count], ax
        ret

; header_word: BX = 0 or 2, the header word's offset. Returns AX = the
; little-endian word there, 0 in any byte the image does not hold (an image
; shorter than its header). Clobbers CX, DX, ES.
header_word:
        mov     es, [document + Document.image_segment]
        mov     cx, [document + Document.own_segment]
        sub     cx, [document + Document.image_segment]     ; image paragraphs
        xor     ax, ax
        jcxz    .done                   ; the image is a whole number of paragraphs:
        mov     ax, [es:bx]             ; one paragraph holds the header
.done:
        ret

; status_line_switch: ES = the PSP. Returns AL = 0 when the first argument's
; second character is a lower-case n ("-n", "/n", "-nx"), else 1; nothing
; else is looked at. Clobbers BX, CX, SI.
status_line_switch:
        mov     cl, [es:80h]            ; the command tail's length
        cmp     cl, 127
        jbe     .length_ok
        mov     cl, 127
.length_ok:
        xor     ch, ch
        mov     si, 81h
        xor     bx, bx                  ; i
.blanks:
        cmp     bx, cx
        jae     .no_switch
        mov     al, [es:si + bx]
        cmp     al, ' '
        je      .next
        cmp     al, 9
        jne     .first
.next:
        inc     bx
        jmp     .blanks
.first:
        inc     bx                      ; i + 1 < length
        cmp     bx, cx
        jae     .no_switch
        cmp     byte [es:si + bx], 'n'
        jne     .no_switch
        mov     al, 0
        ret
.no_switch:
        mov     al, 1
        ret

line_end_text:  db 13, 10
