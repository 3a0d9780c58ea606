// The fiber switch primitives. Offsets are those of fiber_jump in runtime/fibers.h. Nothing here reads fs or gs:
// the calling thread carries the guest's gs base, and these run on the fiber's own stack.

#define JUMP_RAX 0
#define JUMP_RCX 8
#define JUMP_RIP 16
#define JUMP_RBX 24
#define JUMP_RSP 32
#define JUMP_RBP 40
#define JUMP_R8 48
#define JUMP_R9 56
#define JUMP_R10 64
#define JUMP_R11 72
#define JUMP_R12 80
#define JUMP_R13 88
#define JUMP_R14 96
#define JUMP_R15 104
#define JUMP_FPU_CW 112
#define JUMP_MXCSR 116

#define MXCSR_FLAGS 0x3F

    .text

// int runtime_fiber_setjmp(fiber_jump* record): 0 now, 1 when the record is jumped to.
    .globl runtime_fiber_setjmp
    .type runtime_fiber_setjmp, @function
    .p2align 4
runtime_fiber_setjmp:
    .cfi_startproc
    movq %rax, JUMP_RAX(%rdi)
    movq %rcx, JUMP_RCX(%rdi)
    movq (%rsp), %rax
    movq %rax, JUMP_RIP(%rdi)
    movq %rbx, JUMP_RBX(%rdi)
    leaq 8(%rsp), %rax
    movq %rax, JUMP_RSP(%rdi)
    movq %rbp, JUMP_RBP(%rdi)
    movq %r8, JUMP_R8(%rdi)
    movq %r9, JUMP_R9(%rdi)
    movq %r10, JUMP_R10(%rdi)
    movq %r11, JUMP_R11(%rdi)
    movq %r12, JUMP_R12(%rdi)
    movq %r13, JUMP_R13(%rdi)
    movq %r14, JUMP_R14(%rdi)
    movq %r15, JUMP_R15(%rdi)
    movl $0, JUMP_FPU_CW(%rdi)          // the control word and the padding after it
    fnstcw JUMP_FPU_CW(%rdi)
    stmxcsr JUMP_MXCSR(%rdi)
    xorl %eax, %eax
    ret
    .cfi_endproc
    .size runtime_fiber_setjmp, . - runtime_fiber_setjmp

// [[noreturn]] void runtime_fiber_longjmp(const fiber_jump* record): resumes the record's runtime_fiber_setjmp
// with 1. MXCSR takes its control bits from the record and keeps the exception flags raised meanwhile.
    .globl runtime_fiber_longjmp
    .type runtime_fiber_longjmp, @function
    .p2align 4
runtime_fiber_longjmp:
    .cfi_startproc
    // Loading MXCSR or the control word stalls the pipeline, so each is loaded only when it changes.
    stmxcsr -8(%rsp)
    movl -8(%rsp), %edx
    movl %edx, %eax
    andl $MXCSR_FLAGS, %eax
    movl JUMP_MXCSR(%rdi), %ecx
    andl $~MXCSR_FLAGS, %ecx
    orl %ecx, %eax
    cmpl %edx, %eax
    je 1f
    movl %eax, -8(%rsp)
    ldmxcsr -8(%rsp)
1:
    fnstcw -16(%rsp)
    movzwl -16(%rsp), %eax
    cmpw JUMP_FPU_CW(%rdi), %ax
    je 2f
    fldcw JUMP_FPU_CW(%rdi)
2:
    movq JUMP_RCX(%rdi), %rcx
    movq JUMP_RBX(%rdi), %rbx
    movq JUMP_RBP(%rdi), %rbp
    movq JUMP_R8(%rdi), %r8
    movq JUMP_R9(%rdi), %r9
    movq JUMP_R10(%rdi), %r10
    movq JUMP_R11(%rdi), %r11
    movq JUMP_R12(%rdi), %r12
    movq JUMP_R13(%rdi), %r13
    movq JUMP_R14(%rdi), %r14
    movq JUMP_R15(%rdi), %r15
    movq JUMP_RSP(%rdi), %rsp
    movl $1, %eax
    jmpq *JUMP_RIP(%rdi)
    .cfi_endproc
    .size runtime_fiber_longjmp, . - runtime_fiber_longjmp

// [[noreturn]] void runtime_fiber_entry(uint64_t stack_top, uint32_t* idle_state, uint32_t console_fpu,
//                                       uint64_t entry, uint64_t initial_argument, uint64_t run_argument)
// Starts a fiber: the stack at stack_top (16-byte aligned) with no frame pointer; the fiber just left, whose stack
// is no longer in use, marked idle (2); with console_fpu the console's MXCSR 0x9FC0 and x87 control word 0x37F;
// every other general register and all vector registers zero; entry(initial_argument, run_argument) called. An
// entry that returns lands in runtime_fiber_force_quit.
    .globl runtime_fiber_entry
    .type runtime_fiber_entry, @function
    .p2align 4
runtime_fiber_entry:
    .cfi_startproc
    movq %rdi, %rsp
    xorl %ebp, %ebp
    testq %rsi, %rsi
    jz 1f
    movl $2, (%rsi)
1:
    testl %edx, %edx
    jz 2f
    movl $0x9FC0, -8(%rsp)
    ldmxcsr -8(%rsp)
    movw $0x37F, -8(%rsp)
    fldcw -8(%rsp)
2:
    leaq entry_returned(%rip), %rax
    pushq %rax                          // the entry's return address
    pushq %rcx                          // the entry, taken by the ret below
    movq %r8, %rdi
    movq %r9, %rsi
    xorl %eax, %eax
    xorl %ebx, %ebx
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %r8d, %r8d
    xorl %r9d, %r9d
    xorl %r10d, %r10d
    xorl %r11d, %r11d
    xorl %r12d, %r12d
    xorl %r13d, %r13d
    xorl %r14d, %r14d
    xorl %r15d, %r15d
    vzeroall
    ret
entry_returned:
    // The stack is as the entry found it, 16-byte aligned.
    call runtime_fiber_force_quit@PLT
    ud2
    .cfi_endproc
    .size runtime_fiber_entry, . - runtime_fiber_entry

    .section .note.GNU-stack, "", @progbits
