// Functions with unwind information for the detour's look at the code around a target: on
// Linux .cfi directives, so that the linker lists them in the executable's .eh_frame_hdr; on
// Windows .seh_proc, so that each has an entry in the image's exception directory (.pdata).
// Each case is a function A that ends right before a function B, the target; bytes that must
// be exact are written out. Only B's first bytes matter to the detour: mov eax, edi (2 bytes)
// then add eax, 1 (3 bytes), the 5 bytes its patch replaces, and B+2 lies inside them.

        .intel_syntax noprefix
        .text

#if defined(_WIN32)
.macro function name
        .globl \name
        .def \name; .scl 2; .type 32; .endef
\name:
        .seh_proc \name
        .seh_endprologue
.endm

.macro end_function name
        .seh_endproc
.endm
#else
.macro function name
        .globl \name
        .hidden \name
        .type \name, @function
\name:
        .cfi_startproc
.endm

.macro end_function name
        .cfi_endproc
        .size \name, . - \name
.endm
#endif

// B: mov eax, edi; add eax, 1; ret
.macro target name
function \name
        .byte 0x89, 0xF8
        .byte 0x83, 0xC0, 0x01
        ret
end_function \name
.endm

        .balign 16
// jne rel8 from the last two bytes of A to B+2.
function look_jne_before
        xor eax, eax
        test edi, edi
        .byte 0x75, 0x02
end_function look_jne_before
target look_jne_before_target

        .balign 16
// jz rel32 from more than 200 bytes before B, to B+2.
function look_far_before
        test edi, edi
        .byte 0x0F, 0x84
        .long look_far_before_target + 2 - (. + 4)
        .fill 200, 1, 0x90
        ret
end_function look_far_before
target look_far_before_target

        .balign 16
// B itself closes a loop on its second instruction, 100 bytes after its patch.
function look_loop_after
        .byte 0x89, 0xF8
.Lloop_after_body:
        .byte 0x83, 0xC0, 0x01
        dec edi
        .fill 100, 1, 0x90
        jnz .Lloop_after_body
        ret
end_function look_loop_after

        .balign 16
// lea rax, [rip + 0x03EB0000]; ret: the displacement's EB 03 reads as a jump to B+2.
function look_lea_displacement
        .byte 0x48, 0x8D, 0x05, 0x00, 0x00, 0xEB, 0x03
        ret
end_function look_lea_displacement
target look_lea_displacement_target

        .balign 16
// mov eax, [rbx + 0x03EB0000]; ret
function look_mov_displacement
        .byte 0x8B, 0x83, 0x00, 0x00, 0xEB, 0x03
        ret
end_function look_mov_displacement
target look_mov_displacement_target

        .balign 16
// call rel32 whose distance holds EB 03; ret
function look_call_distance
        .byte 0xE8, 0x00, 0x00, 0xEB, 0x03
        ret
end_function look_call_distance
target look_call_distance_target

        .balign 16
// jmp rel8 from A to B's first byte: a call of B like any other.
function look_jump_to_start
        xor eax, eax
        .byte 0xEB, 0x00
end_function look_jump_to_start
target look_jump_to_start_target

#if !defined(_WIN32)
        .section .note.GNU-stack, "", @progbits
#endif
