; The status line (viewer/status.cpp): a line of text with markup in the
; viewer's own storage, with three fields that the page loop fills in
; place. The template and the texts of the message field are generated
; from viewer/status_text.hpp (status.inc).

; allocate_status_template: a fresh copy of the template in its storage.
; Returns DX:AX = the storage's position. Clobbers CX, SI, DI, ES.
allocate_status_template:
        push    ds
        pop     es
        mov     si, status_template_text
        mov     di, status_area
        mov     cx, STATUS_TEMPLATE_SIZE
        rep     movsb
        mov     ax, ds
        call    paragraph_position
        add     ax, status_area
        adc     dx, 0
        ret

; place_text: DI = the field's offset in the status line, SI = a text ended
; by 00h; copies the text there without its 00h. Clobbers AL, SI, DI.
place_text:
        add     di, status_area
.copy:
        lodsb
        test    al, al
        jz      .done
        mov     [di], al
        inc     di
        jmp     .copy
.done:
        ret

; number_to_text: AX = a value; writes its decimal digits, ended by 00h,
; at number_text. Returns SI = number_text. Clobbers AX, CX, DX, DI.
number_to_text:
        mov     di, number_text
        mov     cx, 10
        xor     dx, dx
        push    dx                      ; the end mark below the digits
.digit:
        xor     dx, dx
        div     cx
        add     dl, '0'
        push    dx
        test    ax, ax
        jnz     .digit
.out:
        pop     ax
        mov     [di], al
        inc     di
        test    al, al
        jnz     .out
        mov     si, number_text
        ret
