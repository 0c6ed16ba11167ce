/*
 * void intcall(uint8_t vector, BiosRegs *regs)
 *
 * Loads EAX, EBX, ECX, EDX, ESI, EDI and ES from *regs, runs INT vector and
 * stores the same registers and FLAGS back. All other registers survive
 * (FS too, whatever the service does: the display-memory accessors rely on
 * knowing what it holds), DS is set back to the viewer's segment and the
 * direction flag is cleared, as compiled code expects. The INT
 * instruction's operand is patched in place; the jump after the patch keeps
 * a stale byte out of the prefetch queue.
 */
	.code16
	.text
	.globl	intcall
	.type	intcall, @function
intcall:
	movb	4(%esp), %al
	cmpb	%al, .Lvector
	je	1f
	movb	%al, .Lvector
	jmp	1f
1:
	pushal				/* 32 bytes */
	pushw	%es			/* 2 bytes */
	pushw	%fs			/* 2 bytes */
	movl	36+8(%esp), %esi	/* regs: past the return address and vector */
	pushl	%esi			/* kept for after the call */
	movl	0(%esi), %eax
	movl	4(%esi), %ebx
	movl	8(%esi), %ecx
	movl	12(%esi), %edx
	movl	20(%esi), %edi
	movw	24(%esi), %es
	movl	16(%esi), %esi
	.byte	0xcd			/* INT imm8 */
.Lvector:
	.byte	0
	pushfw
	pushl	%esi
	movw	%cs, %si
	movw	%si, %ds
	movl	6(%esp), %esi		/* regs, under the saved ESI and FLAGS */
	movl	%eax, 0(%esi)
	movl	%ebx, 4(%esi)
	movl	%ecx, 8(%esi)
	movl	%edx, 12(%esi)
	popl	%eax
	movl	%eax, 16(%esi)
	movl	%edi, 20(%esi)
	movw	%es, 24(%esi)
	popw	%ax
	movw	%ax, 26(%esi)
	addl	$4, %esp		/* the kept regs pointer */
	popw	%fs
	popw	%es
	popal
	cld
	retl
	.size	intcall, .-intcall

	.section .note.GNU-stack, "", @progbits
