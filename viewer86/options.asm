; Options fixed when the EXE is written (viewer/options.cpp): the
; BuildOptions record, which the EXE writer finds by its signature and
; patches behind it. The binary holds the signature once, here.
build_options:
        BUILD_OPTIONS_SIGNATURE
build_options_idle_pulse:
        db      0                       ; 1: the key wait runs the indicator's pulse
        times BUILD_OPTIONS_BYTES - IDLE_PULSE_OFFSET - 1 db 0
