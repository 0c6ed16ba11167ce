; The few machine services the other parts share (what platform/pc.hpp
; gives the C++ viewer): linear positions and segment:offset, and the DOS
; heap.

; paragraph_position: AX = a segment. Returns DX:AX = its linear position
; (segment x 16). Clobbers nothing else.
paragraph_position:
        push    cx
        mov     dx, ax
        mov     cl, 4
        shl     ax, cl
        mov     cl, 12
        shr     dx, cl
        pop     cx
        ret

; normalise: DX:AX = a linear position. Returns DX = its segment and AX =
; its offset, below 16. Clobbers nothing else.
normalise:
        push    cx
        push    ax
        mov     cl, 4
        shr     ax, cl
        mov     cl, 12
        shl     dx, cl
        or      dx, ax
        pop     ax
        and     ax, 15
        pop     cx
        ret

; allocate: AX = bytes. A block for the life of the process, from DOS (int
; 21h fn 48h, (bytes + 15) div 16 paragraphs). Returns AX = its segment, CF
; set when DOS refuses. Clobbers BX.
allocate:
        add     ax, 15
        rcr     ax, 1                   ; the carry is the 17th bit
        shr     ax, 1
        shr     ax, 1
        shr     ax, 1
        mov     bx, ax
        mov     ah, 48h
        int     21h
        ret
