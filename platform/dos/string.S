/*
 * The memory helpers that compiled code may call even in a freestanding
 * build (struct copies and clears). cdecl, 32-bit pushes: arguments start
 * at 4(%esp). DS = ES = the viewer's segment, DF clear.
 */
	.code16
	.text

/* void *memcpy(void *dest, const void *src, size_t n) */
	.globl	memcpy
	.type	memcpy, @function
memcpy:
	pushl	%esi
	pushl	%edi
	movl	12(%esp), %edi
	movl	16(%esp), %esi
	movl	20(%esp), %ecx
	movl	%edi, %eax
	rep movsb
	popl	%edi
	popl	%esi
	retl
	.size	memcpy, .-memcpy

/* void *memmove(void *dest, const void *src, size_t n) */
	.globl	memmove
	.type	memmove, @function
memmove:
	pushl	%esi
	pushl	%edi
	movl	12(%esp), %edi
	movl	16(%esp), %esi
	movl	20(%esp), %ecx
	movl	%edi, %eax
	cmpl	%esi, %edi
	jbe	1f
	/* dest above src: copy from the end down. */
	leal	-1(%esi,%ecx), %esi
	leal	-1(%edi,%ecx), %edi
	std
	rep movsb
	cld
	jmp	2f
1:	rep movsb
2:	popl	%edi
	popl	%esi
	retl
	.size	memmove, .-memmove

/* void *memset(void *dest, int c, size_t n) */
	.globl	memset
	.type	memset, @function
memset:
	pushl	%edi
	movl	8(%esp), %edi
	movb	12(%esp), %al
	movl	16(%esp), %ecx
	rep stosb
	movl	8(%esp), %eax
	popl	%edi
	retl
	.size	memset, .-memset

/* int memcmp(const void *a, const void *b, size_t n) */
	.globl	memcmp
	.type	memcmp, @function
memcmp:
	pushl	%esi
	pushl	%edi
	movl	12(%esp), %esi
	movl	16(%esp), %edi
	movl	20(%esp), %ecx
	xorl	%eax, %eax
	repe cmpsb
	je	1f
	movzbl	-1(%esi), %eax
	movzbl	-1(%edi), %edx
	subl	%edx, %eax
1:	popl	%edi
	popl	%esi
	retl
	.size	memcmp, .-memcmp

	.section .note.GNU-stack, "", @progbits
