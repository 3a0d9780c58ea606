// tsc_test_call(const tsc_registers* in, tsc_registers* out, const void* code): calls `code` with every general
// register, the arithmetic flags and xmm0 to xmm3 loaded from `in`, and stores what the code left in them into
// `out`, so that two runs of a piece of code can be compared register by register.
//
// Record layout: the 16 general registers in encoding order (rax, rcx, rdx, rbx, rsp, rbp, rsi, rdi, r8 to r15);
// flags at 128; xmm0 to xmm3 at 144. The rsp slot of `in` is not used; in `out` it holds the stack pointer after the
// call minus the one before it (0 when the code kept the stack balanced).
    .intel_syntax noprefix
    .text
    .globl tsc_test_call
    .type tsc_test_call, @function
tsc_test_call:
    push rbp
    push rbx
    push r12
    push r13
    push r14
    push r15
    push rsi                    // out
    push rdx                    // code
    sub rsp, 8
    mov [rsp], rsp              // the stack pointer at the call; 16-byte aligned here
    movdqu xmm0, [rdi + 144]
    movdqu xmm1, [rdi + 160]
    movdqu xmm2, [rdi + 176]
    movdqu xmm3, [rdi + 192]
    push qword ptr [rdi + 128]
    popfq
    mov rax, [rdi + 0]
    mov rcx, [rdi + 8]
    mov rdx, [rdi + 16]
    mov rbx, [rdi + 24]
    mov rbp, [rdi + 40]
    mov rsi, [rdi + 48]
    mov r8, [rdi + 64]
    mov r9, [rdi + 72]
    mov r10, [rdi + 80]
    mov r11, [rdi + 88]
    mov r12, [rdi + 96]
    mov r13, [rdi + 104]
    mov r14, [rdi + 112]
    mov r15, [rdi + 120]
    mov rdi, [rdi + 56]
    call qword ptr [rsp + 8]
    push rdi
    mov rdi, [rsp + 24]         // out
    pushfq
    pop qword ptr [rdi + 128]
    mov [rdi + 0], rax
    mov [rdi + 8], rcx
    mov [rdi + 16], rdx
    mov [rdi + 24], rbx
    mov [rdi + 40], rbp
    mov [rdi + 48], rsi
    mov [rdi + 64], r8
    mov [rdi + 72], r9
    mov [rdi + 80], r10
    mov [rdi + 88], r11
    mov [rdi + 96], r12
    mov [rdi + 104], r13
    mov [rdi + 112], r14
    mov [rdi + 120], r15
    pop qword ptr [rdi + 56]
    mov rax, rsp
    sub rax, [rsp]
    mov [rdi + 32], rax
    movdqu [rdi + 144], xmm0
    movdqu [rdi + 160], xmm1
    movdqu [rdi + 176], xmm2
    movdqu [rdi + 192], xmm3
    add rsp, 24
    pop r15
    pop r14
    pop r13
    pop r12
    pop rbx
    pop rbp
    ret
    .size tsc_test_call, . - tsc_test_call

    .section .note.GNU-stack, "", @progbits
