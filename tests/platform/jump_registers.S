// uint32_t jump_register_round_trip(zeltor_jmp_buf* buffer, uint64_t* seen)
//
// Puts known values in rbx, rbp, rsi, r12-r15 and xmm6-xmm15, calls zeltor_setjmp, overwrites all of them, and jumps
// back with value 7. After the second return it stores what the registers hold into seen: rbx, rbp, rsi, rdi, r12,
// r13, r14, r15 (8 bytes each), then xmm6 to xmm15 (16 bytes each). Returns the second return value of zeltor_setjmp.
// C++ cannot hold values in chosen registers across a call, hence the assembly.

    .text
    .globl jump_register_round_trip
    .type jump_register_round_trip, @function
    .p2align 4
jump_register_round_trip:
    pushq %rbx
    pushq %rbp
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $24, %rsp              // 0: buffer, 8: seen; keeps the stack 16-byte aligned for the calls
    movq %rdi, 0(%rsp)
    movq %rsi, 8(%rsp)

    movabsq $0x1111111111111111, %rbx
    movabsq $0x2222222222222222, %rbp
    movabsq $0x3333333333333333, %rsi
    movabsq $0xc0c0c0c0c0c0c012, %r12
    movabsq $0xc0c0c0c0c0c0c013, %r13
    movabsq $0xc0c0c0c0c0c0c014, %r14
    movabsq $0xc0c0c0c0c0c0c015, %r15
    leaq xmm_values(%rip), %rax
    movdqu 0x00(%rax), %xmm6
    movdqu 0x10(%rax), %xmm7
    movdqu 0x20(%rax), %xmm8
    movdqu 0x30(%rax), %xmm9
    movdqu 0x40(%rax), %xmm10
    movdqu 0x50(%rax), %xmm11
    movdqu 0x60(%rax), %xmm12
    movdqu 0x70(%rax), %xmm13
    movdqu 0x80(%rax), %xmm14
    movdqu 0x90(%rax), %xmm15

    movq 0(%rsp), %rdi
    call zeltor_setjmp@PLT
    testl %eax, %eax
    jnz 1f

    movq $-1, %rbx
    movq $-1, %rbp
    movq $-1, %r12
    movq $-1, %r13
    movq $-1, %r14
    movq $-1, %r15
    pcmpeqd %xmm6, %xmm6
    pcmpeqd %xmm7, %xmm7
    pcmpeqd %xmm8, %xmm8
    pcmpeqd %xmm9, %xmm9
    pcmpeqd %xmm10, %xmm10
    pcmpeqd %xmm11, %xmm11
    pcmpeqd %xmm12, %xmm12
    pcmpeqd %xmm13, %xmm13
    pcmpeqd %xmm14, %xmm14
    pcmpeqd %xmm15, %xmm15
    movq 0(%rsp), %rdi
    movl $7, %esi
    call zeltor_longjmp@PLT
    ud2

1:
    movq %rdi, %rcx
    movq 8(%rsp), %rdi
    movq %rbx, 0(%rdi)
    movq %rbp, 8(%rdi)
    movq %rsi, 16(%rdi)
    movq %rcx, 24(%rdi)
    movq %r12, 32(%rdi)
    movq %r13, 40(%rdi)
    movq %r14, 48(%rdi)
    movq %r15, 56(%rdi)
    movdqu %xmm6, 64 + 0x00(%rdi)
    movdqu %xmm7, 64 + 0x10(%rdi)
    movdqu %xmm8, 64 + 0x20(%rdi)
    movdqu %xmm9, 64 + 0x30(%rdi)
    movdqu %xmm10, 64 + 0x40(%rdi)
    movdqu %xmm11, 64 + 0x50(%rdi)
    movdqu %xmm12, 64 + 0x60(%rdi)
    movdqu %xmm13, 64 + 0x70(%rdi)
    movdqu %xmm14, 64 + 0x80(%rdi)
    movdqu %xmm15, 64 + 0x90(%rdi)

    addq $24, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rbx
    ret
    .size jump_register_round_trip, . - jump_register_round_trip

    .section .rodata
    .p2align 4
    .globl jump_register_xmm_values
jump_register_xmm_values:
xmm_values:
    .quad 0x0606060606060601, 0x0606060606060602
    .quad 0x0707070707070701, 0x0707070707070702
    .quad 0x0808080808080801, 0x0808080808080802
    .quad 0x0909090909090901, 0x0909090909090902
    .quad 0x0a0a0a0a0a0a0a01, 0x0a0a0a0a0a0a0a02
    .quad 0x0b0b0b0b0b0b0b01, 0x0b0b0b0b0b0b0b02
    .quad 0x0c0c0c0c0c0c0c01, 0x0c0c0c0c0c0c0c02
    .quad 0x0d0d0d0d0d0d0d01, 0x0d0d0d0d0d0d0d02
    .quad 0x0e0e0e0e0e0e0e01, 0x0e0e0e0e0e0e0e02
    .quad 0x0f0f0f0f0f0f0f01, 0x0f0f0f0f0f0f0f02

    .section .note.GNU-stack, "", @progbits
