// zeltor_setjmp / zeltor_longjmp. The offsets are those of runtime/compat.h. Nothing here reads fs or gs: the
// calling thread may carry a guest gs base, and the fault path enters zeltor_longjmp directly from a signal frame
// (rdi = buffer, esi = value, any 16-byte-aligned stack).

#define JMP_RBX 0
#define JMP_RBP 8
#define JMP_RDI 16
#define JMP_RSI 24
#define JMP_R12 32
#define JMP_R13 40
#define JMP_R14 48
#define JMP_R15 56
#define JMP_RSP 64
#define JMP_RIP 72
#define JMP_XMM6 80
#define JMP_MXCSR 240
#define JMP_FPU_CW 244

    .text

// int zeltor_setjmp(zeltor_jmp_buf* buffer)
    .globl zeltor_setjmp
    .type zeltor_setjmp, @function
    .p2align 4
zeltor_setjmp:
    .cfi_startproc
    movq %rbx, JMP_RBX(%rdi)
    movq %rbp, JMP_RBP(%rdi)
    movq %rdi, JMP_RDI(%rdi)
    movq %rsi, JMP_RSI(%rdi)
    movq %r12, JMP_R12(%rdi)
    movq %r13, JMP_R13(%rdi)
    movq %r14, JMP_R14(%rdi)
    movq %r15, JMP_R15(%rdi)
    leaq 8(%rsp), %rdx
    movq %rdx, JMP_RSP(%rdi)
    movq (%rsp), %rdx
    movq %rdx, JMP_RIP(%rdi)
    movups %xmm6, JMP_XMM6 + 0x00(%rdi)
    movups %xmm7, JMP_XMM6 + 0x10(%rdi)
    movups %xmm8, JMP_XMM6 + 0x20(%rdi)
    movups %xmm9, JMP_XMM6 + 0x30(%rdi)
    movups %xmm10, JMP_XMM6 + 0x40(%rdi)
    movups %xmm11, JMP_XMM6 + 0x50(%rdi)
    movups %xmm12, JMP_XMM6 + 0x60(%rdi)
    movups %xmm13, JMP_XMM6 + 0x70(%rdi)
    movups %xmm14, JMP_XMM6 + 0x80(%rdi)
    movups %xmm15, JMP_XMM6 + 0x90(%rdi)
    stmxcsr JMP_MXCSR(%rdi)
    fnstcw JMP_FPU_CW(%rdi)
    xorl %eax, %eax
    ret
    .cfi_endproc
    .size zeltor_setjmp, . - zeltor_setjmp

// void zeltor_longjmp(zeltor_jmp_buf* buffer, int value)
    .globl zeltor_longjmp
    .type zeltor_longjmp, @function
    .p2align 4
zeltor_longjmp:
    .cfi_startproc
    movl $1, %eax
    testl %esi, %esi
    cmovnel %esi, %eax
    movq JMP_RBX(%rdi), %rbx
    movq JMP_RBP(%rdi), %rbp
    movq JMP_R12(%rdi), %r12
    movq JMP_R13(%rdi), %r13
    movq JMP_R14(%rdi), %r14
    movq JMP_R15(%rdi), %r15
    movups JMP_XMM6 + 0x00(%rdi), %xmm6
    movups JMP_XMM6 + 0x10(%rdi), %xmm7
    movups JMP_XMM6 + 0x20(%rdi), %xmm8
    movups JMP_XMM6 + 0x30(%rdi), %xmm9
    movups JMP_XMM6 + 0x40(%rdi), %xmm10
    movups JMP_XMM6 + 0x50(%rdi), %xmm11
    movups JMP_XMM6 + 0x60(%rdi), %xmm12
    movups JMP_XMM6 + 0x70(%rdi), %xmm13
    movups JMP_XMM6 + 0x80(%rdi), %xmm14
    movups JMP_XMM6 + 0x90(%rdi), %xmm15
    ldmxcsr JMP_MXCSR(%rdi)
    // A jump out of a fault can leave x87 registers in use and exceptions pending; start the unit clean so that
    // the restored control word cannot raise a stale exception and the register stack cannot overflow later.
    fninit
    fldcw JMP_FPU_CW(%rdi)
    movq JMP_RIP(%rdi), %rdx
    movq JMP_RSP(%rdi), %rsp
    movq JMP_RSI(%rdi), %rsi
    movq JMP_RDI(%rdi), %rdi
    jmpq *%rdx
    .cfi_endproc
    .size zeltor_longjmp, . - zeltor_longjmp

    .section .note.GNU-stack, "", @progbits
