// The game's camera code, written out by hand so that its bytes are exactly the game's: the
// per-frame camera function (Windows x64 calling convention) and the code that snaps the
// camera to a pending look request. The same bytes for ELF (Linux) and COFF (Windows): only
// the directives that name a symbol's kind, size and visibility differ.
#if defined(_WIN32)
#define HIDDEN(name)
#define FUNCTION(name) .def name; .scl 2; .type 32; .endef
#define END_FUNCTION(name)
#define READ_ONLY_DATA .section .rdata, "dr"
#else
#define HIDDEN(name) .hidden name
#define FUNCTION(name) .type name, @function
#define END_FUNCTION(name) .size name, . - name
#define READ_ONLY_DATA .section .rodata
#endif

        .intel_syntax noprefix

        READ_ONLY_DATA
        .balign 8
// What one camera call adds to the object's call counter, read RIP-relative as the game
// reads its tuning values.
.Lcamera_call_step:
        .quad 1

        .text
        .balign 16
        .globl standin_camera_code_begin
        HIDDEN(standin_camera_code_begin)
standin_camera_code_begin:

// uint64_t standin_camera_function(GameObject* object /* rcx */), ms_abi.
// Counts the call in object->cameraCalls and returns the new count; a null object gives 0.
// Touches only rax, rdx, r8 (volatile in the Windows x64 convention) and keeps the 0x28
// frame that convention asks for (shadow space plus alignment).
        .globl standin_camera_function
        HIDDEN(standin_camera_function)
        FUNCTION(standin_camera_function)
standin_camera_function:
        sub rsp, 0x28                           // 48 83 EC 28
        {load} mov rax, rcx                     // 48 8B C1, not the 89 form
        {load} xor r8b, r8b                     // 45 32 C0, not the 30 form
        mov rdx, qword ptr [rip + .Lcamera_call_step] // 48 8B 15 disp32
        test rax, rax                           // 48 85 C0
        je .Lcamera_no_object                   // 74 xx
        add qword ptr [rax + 0x158], rdx
        mov rax, qword ptr [rax + 0x158]
        add rsp, 0x28
        ret
.Lcamera_no_object:
        movzx eax, r8b
        add rsp, 0x28
        ret
        END_FUNCTION(standin_camera_function)

        .balign 16
// int standin_apply_look_request(GameObject* object /* rdi */), System V on every system.
// Copies the requested angles into the camera's angle pair and clears `pending`, only when
// `pending` is exactly 1; returns 1 when it snapped, 0 otherwise.
        .globl standin_apply_look_request
        HIDDEN(standin_apply_look_request)
        FUNCTION(standin_apply_look_request)
standin_apply_look_request:
        push rbx
        xor ebx, ebx
        mov eax, dword ptr [rdi + 0x144]        // pending
        movss xmm0, dword ptr [rdi + 0x148]     // requested yaw
        movss xmm1, dword ptr [rdi + 0x14C]     // requested pitch
        cmp eax, 1
        jne .Llook_not_pending
        movss dword ptr [rdi + 0x150], xmm0     // camera yaw
        movss dword ptr [rdi + 0x154], xmm1     // camera pitch
        mov dword ptr [rdi + 0x144], ebx        // pending = 0
        // The game's compiler wrote this jump with a 32-bit distance; keep its E9 form.
        .byte 0xE9
        .long .Llook_snapped - . - 4
.Llook_not_pending:
        xor eax, eax
        pop rbx
        ret
.Llook_snapped:
        mov eax, 1
        pop rbx
        ret
        END_FUNCTION(standin_apply_look_request)

        .globl standin_camera_code_end
        HIDDEN(standin_camera_code_end)
standin_camera_code_end:

#if !defined(_WIN32)
        .section .note.GNU-stack, "", @progbits
#endif
