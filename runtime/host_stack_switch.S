// The stack switch of host call stacks (runtime/host_stack.h).
//
// The per-thread block is the thread's gs base: its stack base (gs:0x08), stack limit (gs:0x10) and deallocation
// stack (gs:0x1478) describe the stack the thread runs on, and the slot at gs:[runtime_hoststack_slot] points to
// the thread's stack record {top, base, next}. A caller whose stack pointer lies in [deallocation stack, stack base)
// is on its recorded stack and needs no switch. A thread whose recorded stack base is its host stack's top is
// already running a host call there: a call from yet another stack (a fiber started from a guest callback) stays
// on that stack rather than overwrite the live frames at the host stack's top.
//
// Frame at the top of the host stack while runtime_hoststack_common's call runs (offsets from the top):
//   -8 guest stack pointer, -16 saved stack base, -24 saved stack limit, -32 saved deallocation stack,
//   -40 the procedure, -48 unused, -176..-48 the 16 stack-argument slots copied from the guest stack.
// The stack pointer is then top - 176, 16-byte aligned as the call needs.

#define BLOCK_STACK_BASE 0x08
#define BLOCK_STACK_LIMIT 0x10
#define BLOCK_DEALLOCATION_STACK 0x1478
#define RECORD_TOP 0
#define RECORD_BASE 8

#define COMMON_FRAME 176
#define COMMON_GUEST_RSP (COMMON_FRAME - 8)
#define COMMON_STACK_BASE (COMMON_FRAME - 16)
#define COMMON_STACK_LIMIT (COMMON_FRAME - 24)
#define COMMON_DEALLOCATION (COMMON_FRAME - 32)
#define COMMON_PROCEDURE (COMMON_FRAME - 40)

#define RUN_FRAME 64
#define RUN_GUEST_RSP (RUN_FRAME - 8)
#define RUN_STACK_BASE (RUN_FRAME - 16)
#define RUN_STACK_LIMIT (RUN_FRAME - 24)
#define RUN_DEALLOCATION (RUN_FRAME - 32)

// The switch proper, entered with r11 = procedure by a caller off its recorded stack; \copy copies the 16
// argument slots from the guest stack (rsp + 8) to top - 176 (r10 = top). Scratch: r10, r11, xmm9 and the copy's
// register. A thread without a host stack, or one whose recorded stack is already its host stack, calls the
// procedure where it is.
.macro HOSTSTACK_SWITCH copy
    movq runtime_hoststack_slot(%rip), %r10
    movq %gs:(%r10), %r10
    testq %r10, %r10
    jz 1f
    movq RECORD_BASE(%r10), %xmm9
    movq RECORD_TOP(%r10), %r10
    cmpq %r10, %gs:BLOCK_STACK_BASE
    je 1f
    movq %rsp, -8(%r10)
    movq %r11, -40(%r10)
    movq %gs:BLOCK_STACK_BASE, %r11
    movq %r11, -16(%r10)
    movq %gs:BLOCK_STACK_LIMIT, %r11
    movq %r11, -24(%r10)
    movq %gs:BLOCK_DEALLOCATION_STACK, %r11
    movq %r11, -32(%r10)
    \copy
    movq %r10, %gs:BLOCK_STACK_BASE
    movq %xmm9, %gs:BLOCK_STACK_LIMIT
    movq %xmm9, %gs:BLOCK_DEALLOCATION_STACK
    leaq -COMMON_FRAME(%r10), %rsp
    .cfi_remember_state
    // CFA = [rsp + COMMON_GUEST_RSP] + 8: DW_CFA_def_cfa_expression {breg7 168, deref, plus_uconst 8}
    .cfi_escape 0x0f, 0x06, 0x77, 0xa8, 0x01, 0x06, 0x23, 0x08
    callq *COMMON_PROCEDURE(%rsp)
    // rax, rdx, xmm0, xmm1 and st0 carry the result: only r11 is used from here on.
    movq COMMON_STACK_BASE(%rsp), %r11
    movq %r11, %gs:BLOCK_STACK_BASE
    movq COMMON_STACK_LIMIT(%rsp), %r11
    movq %r11, %gs:BLOCK_STACK_LIMIT
    movq COMMON_DEALLOCATION(%rsp), %r11
    movq %r11, %gs:BLOCK_DEALLOCATION_STACK
    movq COMMON_GUEST_RSP(%rsp), %rsp
    .cfi_restore_state
    ret
    // The procedure in r11 until here: it is called where the caller is.
1:  jmpq *%r11
.endm

.macro COPY_SSE
    .irp slot, 0, 16, 32, 48, 64, 80, 96, 112
    movdqu 8+\slot(%rsp), %xmm8
    movdqu %xmm8, -176+\slot(%r10)
    .endr
.endm

// ymm16 is not one of the registers legacy SSE code sees, so it leaves no upper state to clear.
.macro COPY_EVEX
    .irp slot, 0, 32, 64, 96
    vmovdqu64 8+\slot(%rsp), %ymm16
    vmovdqu64 %ymm16, -176+\slot(%r10)
    .endr
.endm

    .text

// Entered by a wrapper's jump: r11 = procedure, [rsp] = the game's return address.
    .globl runtime_hoststack_common
    .type runtime_hoststack_common, @function
    .p2align 4
runtime_hoststack_common:
    .cfi_startproc
    // On the recorded stack: straight through, touching nothing.
    cmpq %gs:BLOCK_DEALLOCATION_STACK, %rsp
    jb .Lcommon_outside
    cmpq %gs:BLOCK_STACK_BASE, %rsp
    jb .Lcommon_tail
.Lcommon_outside:
    // Without a slot no thread has a host stack (the wrappers, made only with one, skip this test).
    cmpq $0, runtime_hoststack_slot(%rip)
    jne runtime_hoststack_switch
.Lcommon_tail:
    jmpq *%r11
    .cfi_endproc
    .size runtime_hoststack_common, . - runtime_hoststack_common

// The wrappers' target once they found the caller off its recorded stack.
    .globl runtime_hoststack_switch
    .type runtime_hoststack_switch, @function
    .p2align 4
runtime_hoststack_switch:
    .cfi_startproc
    HOSTSTACK_SWITCH COPY_SSE
    .cfi_endproc
    .size runtime_hoststack_switch, . - runtime_hoststack_switch

// The same with the argument slots copied in four 32-byte moves, for processors with AVX-512VL.
    .globl runtime_hoststack_switch_evex
    .type runtime_hoststack_switch_evex, @function
    .p2align 4
runtime_hoststack_switch_evex:
    .cfi_startproc
    HOSTSTACK_SWITCH COPY_EVEX
    .cfi_endproc
    .size runtime_hoststack_switch_evex, . - runtime_hoststack_switch_evex

// uint64_t runtime_hoststack_run(function (rdi), argument (rsi))
    .globl runtime_hoststack_run
    .type runtime_hoststack_run, @function
    .p2align 4
runtime_hoststack_run:
    .cfi_startproc
    movq runtime_hoststack_slot(%rip), %r11
    testq %r11, %r11
    jz .Lrun_direct
    cmpq %gs:BLOCK_DEALLOCATION_STACK, %rsp
    jb .Lrun_outside
    cmpq %gs:BLOCK_STACK_BASE, %rsp
    jb .Lrun_direct
.Lrun_outside:
    movq %gs:(%r11), %r11
    testq %r11, %r11
    jz .Lrun_direct
    movq RECORD_BASE(%r11), %rax
    movq RECORD_TOP(%r11), %r11
    cmpq %r11, %gs:BLOCK_STACK_BASE
    je .Lrun_direct

    movq %rsp, -8(%r11)
    movq %gs:BLOCK_STACK_BASE, %rcx
    movq %rcx, -16(%r11)
    movq %gs:BLOCK_STACK_LIMIT, %rcx
    movq %rcx, -24(%r11)
    movq %gs:BLOCK_DEALLOCATION_STACK, %rcx
    movq %rcx, -32(%r11)
    movq %r11, %gs:BLOCK_STACK_BASE
    movq %rax, %gs:BLOCK_STACK_LIMIT
    movq %rax, %gs:BLOCK_DEALLOCATION_STACK
    leaq -RUN_FRAME(%r11), %rsp
    .cfi_remember_state
    // CFA = [rsp + RUN_GUEST_RSP] + 8: DW_CFA_def_cfa_expression {breg7 56, deref, plus_uconst 8}
    .cfi_escape 0x0f, 0x05, 0x77, 0x38, 0x06, 0x23, 0x08
    movq %rdi, %rax
    movq %rsi, %rdi
    callq *%rax
    movq RUN_STACK_BASE(%rsp), %rcx
    movq %rcx, %gs:BLOCK_STACK_BASE
    movq RUN_STACK_LIMIT(%rsp), %rcx
    movq %rcx, %gs:BLOCK_STACK_LIMIT
    movq RUN_DEALLOCATION(%rsp), %rcx
    movq %rcx, %gs:BLOCK_DEALLOCATION_STACK
    movq RUN_GUEST_RSP(%rsp), %rsp
    .cfi_restore_state
    ret

.Lrun_direct:
    movq %rdi, %rax
    movq %rsi, %rdi
    jmpq *%rax
    .cfi_endproc
    .size runtime_hoststack_run, . - runtime_hoststack_run

    .section .note.GNU-stack, "", @progbits
