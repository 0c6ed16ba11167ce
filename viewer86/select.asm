; Adapter selection (display/select.cpp): three BIOS questions at most,
; then one row of the configuration table copied into display_driver.

; The four configurations, rows laid out as DisplayDriver.
configurations:
        ;  mode  banks width         height colours plot_cell     init_screen
        db 00h,  4
        dw SCREEN_WIDTH, HERCULES_HEIGHT
        db 2
        dw plot_hercules, init_hercules
        db 06h,  2
        dw SCREEN_WIDTH, CGA_HEIGHT
        db 2
        dw plot_cga, init_cga
        db 10h,  0
        dw SCREEN_WIDTH, EGA_HEIGHT
        db 16
        dw plot_planar, init_planar
        db 12h,  0
        dw SCREEN_WIDTH, VGA_HEIGHT
        db 16
        dw plot_planar, init_planar
CONFIGURATION_HERCULES  equ 0
CONFIGURATION_CGA       equ 1
CONFIGURATION_EGA       equ 2
CONFIGURATION_VGA       equ 3
NO_EGA_ANSWER           equ 55h         ; BH preset for fn 12h
DCC_SUPPORTED           equ 1Ah         ; AL after fn 1Ah when it exists
FIRST_VGA_CODE          equ 07h         ; display codes 07h..FFh are VGA

; select_display: asks the BIOS which adapter is present, saves
; startup_mode and fills display_driver. Sets no mode, writes no port,
; touches no display memory. Takes nothing; returns nothing; clobbers AX,
; BX, CX, SI, DI, ES.
select_display:
        call    ask_bios                ; AX = configuration
        mov     cx, DisplayDriver_size
        mul     cl
        add     ax, configurations
        mov     si, ax
        mov     di, display_driver
        push    ds
        pop     es
        rep     movsb
        mov     ax, [display_driver + DisplayDriver.screen_height]
        sub     ax, ROW_HEIGHT
        mov     [frame_last_y], ax      ; a cell's y lies in 0 .. here
        ret

; ask_bios: returns AX = the configuration's number; sets startup_mode.
; Clobbers BX.
ask_bios:
        mov     ax, 0F00h
        xor     bx, bx
        int     10h
        mov     [startup_mode], al
        ; A monochrome text mode at start means a Hercules card: no further
        ; question, the card has no BIOS of its own to ask.
        cmp     al, 07h
        mov     ax, CONFIGURATION_HERCULES
        je      .done
        mov     ax, 1200h
        mov     bx, NO_EGA_ANSWER << 8 | 10h
        int     10h
        cmp     bh, NO_EGA_ANSWER
        mov     ax, CONFIGURATION_CGA
        je      .done
        mov     ax, 1A00h
        xor     bx, bx
        int     10h
        cmp     al, DCC_SUPPORTED
        jne     .ega
        cmp     bl, FIRST_VGA_CODE
        jb      .ega
        mov     ax, CONFIGURATION_VGA
        ret
.ega:
        mov     ax, CONFIGURATION_EGA
.done:
        ret
