/*
 * Entry of the real-mode viewer. DOS jumps here with CS = SS = the viewer's
 * segment (the EXE header puts it right behind the document image) and
 * DS = ES = the program segment prefix.
 *
 * The first instructions are 8086-safe: on an 8086 or 80286 the program
 * prints one line and exits with status 1 before any 32-bit instruction
 * runs. On an 80386 or later it sets DS = ES = SS = CS, clears BSS and FS,
 * puts the stack at the top of the segment, runs the constructors, gives
 * the memory behind the segment back to DOS and calls viewer_main, whose
 * result is the exit status.
 */
#undef i386	/* a predefined macro; here the architecture name */

	.code16
	.section .text.start, "ax"
	.globl	_start
	.type	_start, @function
	.arch	i8086
_start:
	movw	%cs, %ax
	movw	%ax, %ds
	movw	%ax, %es
	cli
	movw	%ax, %ss
	movw	$stack_top, %sp
	sti

	/* 8086/8088: FLAGS bits 12-15 always read as set. */
	pushf
	popw	%ax
	andw	$0x0fff, %ax
	pushw	%ax
	popf
	pushf
	popw	%ax
	andw	$0xf000, %ax
	cmpw	$0xf000, %ax
	je	.Lno_386

	/* 80286 in real mode: bits 12-15 always read as clear. */
	pushf
	popw	%ax
	orw	$0xf000, %ax
	pushw	%ax
	popf
	pushf
	popw	%ax
	testw	$0xf000, %ax
	jz	.Lno_386
	jmp	.Lcpu_ok

.Lno_386:
	movw	$.Lno_386_text, %dx
	movb	$0x09, %ah
	int	$0x21
	movw	$0x4c01, %ax
	int	$0x21

	.arch	i386
.Lcpu_ok:
	/* FLAGS back to a plain state: IOPL/NT bits were only a probe. */
	pushl	$0x0202
	popfl
	movl	$stack_top, %esp	/* upper half clear: code addresses through ESP */
	xorl	%ebp, %ebp

	movl	$__bss_start, %edi
	movl	$__bss_end, %ecx
	subl	%edi, %ecx
	xorl	%eax, %eax
	cld
	rep stosb
	movw	%ax, %fs		/* what the cleared fs_segment says it holds */

	movl	$__init_array_start, %esi
.Lctors:
	cmpl	$__init_array_end, %esi
	jae	.Lctors_done
	pushl	%esi
	calll	*(%esi)
	popl	%esi
	addl	$4, %esi
	jmp	.Lctors
.Lctors_done:

	calll	heap_init
	calll	viewer_main
	movb	$0x4c, %ah
	int	$0x21
	.size	_start, .-_start

	.section .rodata
.Lno_386_text:
	.ascii	"This program needs an 80386 or later.\r\n$"

	.section .note.GNU-stack, "", @progbits
