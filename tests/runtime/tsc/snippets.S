// Small pieces of code around rdtsc for the patcher's tests. They are never run where they stand: a test copies a
// snippet into memory of its own, patches the part from the snippet's start to its code end (any data follows
// that), and runs it through tsc_test_call, so everything a snippet refers to lies inside it.
//
// Runnable snippets are functions: rbx points to a scratch block, the other registers are inputs. None of them lets
// the counter's value (rax, rdx) reach another register, memory or the flags, so that a patched and an unpatched run
// agree on everything else. The comments give each instruction's offset; the tests expect windows at those offsets.
    .intel_syntax noprefix

    .macro snippet name
    .p2align 4
    .globl tsc_snippet_\name
tsc_snippet_\name:
    .endm
    .macro code_end name
    .globl tsc_snippet_\name\()_code_end
tsc_snippet_\name\()_code_end:
    .endm
    .macro snippet_end name
    .globl tsc_snippet_\name\()_end
tsc_snippet_\name\()_end:
    .endm

    .text

// rdtsc followed by a 3-byte instruction: a window of exactly 5 bytes.
    snippet mov3
    rdtsc                           // 0
    mov rcx, rsi                    // 2
    ret                             // 5
    code_end mov3
    snippet_end mov3

// Two rdtsc 3 bytes apart: one window holds both.
    snippet two_close
    rdtsc                           // 0
    nop                             // 2
    rdtsc                           // 3
    mov rcx, rsi                    // 5
    ret
    code_end two_close
    snippet_end two_close

// A branch target right after the rdtsc: the window grows backwards over the instruction before it.
    snippet backward
    test rsi, rsi                   // 0
    jz 1f                           // 3
    mov ecx, 7                      // 5
    rdtsc                           // 10
1:  add rcx, 1                      // 12
    ret
    code_end backward
    snippet_end backward

// The rdtsc is itself a branch target and so is the instruction after it: no window.
    snippet rdtsc_target
    test rsi, rsi                   // 0
    jz 1f                           // 3
    test rdi, rdi                   // 5
    jnz 2f                          // 8
    mov ecx, 7                      // 10
1:  rdtsc                           // 15
2:  add rcx, 1                      // 17
    ret
    code_end rdtsc_target
    snippet_end rdtsc_target

// A call before the rdtsc returns to it: the window cannot take the call in.
    snippet after_call
    test rsi, rsi                   // 0
    jz 1f                           // 3
    call 2f                         // 5
    rdtsc                           // 10
1:  add rcx, 1                      // 12
    ret
2:  lea rcx, [rcx + 3]
    ret
    code_end after_call
    snippet_end after_call

// A call after the rdtsc ends the window; the callee sees the return address of the original call.
    snippet followed_by_call
    rdtsc                           // 0
    call 1f                         // 2
    lea rcx, [rcx + rsi]            // 7
    ret
1:  mov r9, [rsp]
    lea rcx, [rcx + 3]
    ret
    code_end followed_by_call
    snippet_end followed_by_call

// A short jump after the rdtsc, then padding.
    snippet jmp_padding
    rdtsc                           // 0
    jmp 1f                          // 2
    int3                            // 4
    int3
1:  add rcx, 1
    ret
    code_end jmp_padding
    snippet_end jmp_padding

// A return after the rdtsc, then padding.
    snippet ret_padding
    rdtsc                           // 0
    ret                             // 2
    int3                            // 3
    int3                            // 4
    code_end ret_padding
    snippet_end ret_padding

// A return followed by code that is no padding: the window grows backwards instead.
    snippet ret_then_code
    mov ecx, 9                      // 0
    rdtsc                           // 5
    ret                             // 7
    mov ecx, 1                      // 8
    ret
    code_end ret_then_code
    snippet_end ret_then_code

// A short conditional jump out of the window, on flags set before the rdtsc.
    snippet jcc_out
    test rsi, rsi                   // 0
    rdtsc                           // 3
    jz 1f                           // 5
    add rcx, 5                      // 7
    add rcx, 7                      // 11
1:  add rcx, 1                      // 15
    ret
    code_end jcc_out
    snippet_end jcc_out

// A loop whose back edge targets the window's start.
    snippet loop
    mov ecx, 3                      // 0
1:  rdtsc                           // 5
    dec ecx                         // 7
    jnz 1b                          // 9
    ret                             // 11
    code_end loop
    snippet_end loop

// A backward jump out of the window, into a loop that runs the rdtsc twice.
    snippet jmp_back
    xor ecx, ecx                    // 0
1:  add ecx, 1                      // 2
    cmp ecx, 3                      // 5
    je 2f                           // 8
    rdtsc                           // 10
    jmp 1b                          // 12
    int3                            // 14
2:  ret                             // 15
    code_end jmp_back
    snippet_end jmp_back

// An indirect jump after the rdtsc cannot move: the window grows backwards.
    snippet indirect_backward
    lea r8, [rip + 1f]              // 0
    mov ecx, 2                      // 7
    rdtsc                           // 12
    jmp r8                          // 14
    int3                            // 17
1:  add rcx, 1                      // 18
    ret
    code_end indirect_backward
    snippet_end indirect_backward

// An indirect jump after an rdtsc that is a branch target: no window.
    snippet indirect_no_room
    lea r8, [rip + 1f]              // 0
    test rsi, rsi                   // 7
    jz 2f                           // 10
2:  rdtsc                           // 12
    jmp r8                          // 14
    int3                            // 17
1:  add rcx, 1
    ret
    code_end indirect_no_room
    snippet_end indirect_no_room

// RIP-relative operands moved with the rdtsc: a load, a compare with an immediate after the displacement, an SSE
// load and an address.
    snippet rip_relative
    rdtsc                           // 0
    add rcx, [rip + 3f]             // 2
    nop dword ptr [rax]             // 9
    rdtsc                           // 12
    cmp qword ptr [rip + 3f + 8], 5 // 14
    setb r9b                        // 22
    movdqu xmm1, [rip + 3f + 16]    // 26
    rdtsc                           // 34
    lea r10, [rip + 3f]             // 36
    ret                             // 43
    code_end rip_relative
    .p2align 4
3:  .quad 0x1111222233334444, 3, 0x0123456789abcdef, 0xfedcba9876543210
    snippet_end rip_relative

// A RIP-relative SSE load taken in backwards, before a branch target that adds through another.
    snippet rip_backward
    test rsi, rsi                   // 0
    jz 1f                           // 3
    movdqu xmm1, [rip + 3f]         // 5
    rdtsc                           // 13
1:  paddq xmm1, [rip + 3f + 16]     // 15
    ret
    code_end rip_backward
    .p2align 4
3:  .quad 0x1111222233334444, 0x5555666677778888, 0x0123456789abcdef, 0xfedcba9876543210
    snippet_end rip_backward

// The instruction before the second rdtsc already belongs to the first one's window.
    snippet earlier_window
    test rsi, rsi                   // 0
    jz 1f                           // 3
    rdtsc                           // 5
    mov rcx, rsi                    // 7
    rdtsc                           // 10
1:  add rcx, 1                      // 12
    ret
    code_end earlier_window
    snippet_end earlier_window

// The rdtsc ends the patched range; the window grows backwards and jumps back to the code after the range.
    snippet at_segment_end
    mov ecx, 4                      // 0
    rdtsc                           // 5
    code_end at_segment_end
    ret
    snippet_end at_segment_end

// The patched range is the rdtsc alone.
    snippet alone
    rdtsc                           // 0
    code_end alone
    ret
    snippet_end alone

// Five rdtsc in a row: two windows, three moved with a neighbour.
    snippet five
    rdtsc                           // 0
    rdtsc                           // 2
    rdtsc                           // 4
    rdtsc                           // 6
    rdtsc                           // 8
    mov rcx, rsi                    // 10
    ret
    code_end five
    snippet_end five

// A leaf that keeps values in the red zone and flags across the rdtsc.
    snippet red_zone
    mov [rsp - 8], rsi              // 0
    mov [rsp - 16], rdi             // 5
    cmp rsi, rdi                    // 10
    rdtsc                           // 13
    mov rcx, [rsp - 16]             // 15
    setb r9b
    adc r10, r11
    mov r11, [rsp - 8]
    ret
    code_end red_zone
    snippet_end red_zone

// Stack operations on both sides of the rdtsc.
    snippet push_pop
    push rsi                        // 0
    rdtsc                           // 1
    pop r8                          // 3
    lea rcx, [r8 + 1]               // 5
    ret
    code_end push_pop
    snippet_end push_pop

    .section .note.GNU-stack, "", @progbits
