/*
 * The viewer's one segment: CS = DS = SS, offsets from 0. The flat binary
 * holds code and data; BSS and the stack follow it in memory only, and the
 * EXE's minimum allocation reserves them. _start must be at offset 0: the
 * EXE header's IP is 0. Run through the C preprocessor before the link, so
 * that the stack's place comes from the header the EXE writer reads too.
 */
#include "format/exe_layout.hpp"

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

stack_top = FORMAT_STACK_TOP;
stack_reserve = FORMAT_STACK_RESERVE;

SECTIONS
{
	. = 0;
	.text : {
		KEEP(*(.text.start))
		*(.text .text.*)
	}
	.rodata : {
		*(.rodata .rodata.*)
	}
	.data : {
		. = ALIGN(4);
		__init_array_start = .;
		KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
		KEEP(*(.init_array))
		__init_array_end = .;
		KEEP(*(.data.build_options))
		*(.data .data.*)
	}
	.bss (NOLOAD) : {
		. = ALIGN(16);
		__bss_start = .;
		*(.bss .bss.*)
		*(COMMON)
		__bss_end = .;
	}
	/* Never filled in a static non-PIC link; named so that a stray
	   section fails the build instead of landing somewhere. */
	.got : { *(.got) *(.got.plt) *(.igot.plt) }
	.plt : { *(.plt) *(.iplt) }
	.rel.dyn : { *(.rel.*) }

	/DISCARD/ : {
		*(.comment)
		*(.note .note.*)
		*(.eh_frame .eh_frame_hdr)
		*(.ctors .dtors .fini_array .fini_array.*)
	}
}

ASSERT(SIZEOF(.got) == 0 && SIZEOF(.plt) == 0 && SIZEOF(.rel.dyn) == 0,
       "the viewer binary must need no dynamic linking")
ASSERT(_start == 0, "_start must be the first byte of the binary")
ASSERT(__bss_end + stack_reserve <= stack_top, "viewer segment overflows 64 KiB (code + data + BSS + stack)")
