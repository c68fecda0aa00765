// The launcher's own unwinder, offered to the shared objects it loads under
// the names and versions of the system's libgcc_s.so.1.
//
// The launcher carries the C++ runtime and its unwinder statically, and a Lua
// error is a C++ exception. A C++ native module brings the shared C++ runtime,
// whose personality routine steers the unwinding of the module's frames
// through _Unwind_* calls. Those must reach the unwinder that raised the
// exception: libgcc_s's copy does not know a context the launcher's made, and
// aborts. The executable comes first in symbol look-up, so these definitions
// bind every later object's versioned references (the module, libstdc++.so.6,
// libgcc_s.so.1 itself) to one unwinder, and a launch that loads no such
// module maps no libgcc_s at all. The static unwinder's own symbols are hidden;
// each export here forwards to one of them.
#include <unwind.h>

extern "C" {
// Declared by no public header, defined by the static unwinder.
_Unwind_Reason_Code __gcc_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class, _Unwind_Exception*,
                                         _Unwind_Context*);
const void* _Unwind_Find_FDE(void*, void*);
void __register_frame_info(const void*, void*);
void __register_frame_info_bases(const void*, void*, void*, void*);
void __register_frame(void*);
void __register_frame_info_table(void*, void*);
void __register_frame_info_table_bases(void*, void*, void*, void*);
void __register_frame_table(void*);
void* __deregister_frame_info(const void*);
void* __deregister_frame_info_bases(const void*);
void __deregister_frame(void*);
}

// zr_unwind_NAME forwards to NAME and is exported as NAME@VERSION, the
// version libgcc_s.so.1 gives it (unwinder_exports.map declares them).
#define ZR_EXPORT_UNWINDER(version, name, result, params, args)                    \
  extern "C" __attribute__((visibility("default"))) result zr_unwind##name params { \
    return name args;                                                              \
  }                                                                                \
  __asm__(".symver zr_unwind" #name ", " #name "@" version);

ZR_EXPORT_UNWINDER("GCC_3.0", _Unwind_RaiseException, _Unwind_Reason_Code, (_Unwind_Exception * e), (e))
ZR_EXPORT_UNWINDER("GCC_3.0", _Unwind_Resume, void, (_Unwind_Exception * e), (e))
ZR_EXPORT_UNWINDER("GCC_3.0", _Unwind_DeleteException, void, (_Unwind_Exception * e), (e))
ZR_EXPORT_UNWINDER("GCC_3.0", _Unwind_ForcedUnwind, _Unwind_Reason_Code,
                   (_Unwind_Exception * e, _Unwind_Stop_Fn stop, void* argument), (e, stop, argument))
ZR_EXPORT_UNWINDER("GCC_3.0", _Unwind_GetIP, _Unwind_Ptr, (_Unwind_Context * c), (c))
ZR_EXPORT_UNWINDER("GCC_3.0", _Unwind_SetIP, void, (_Unwind_Context * c, _Unwind_Ptr value), (c, value))
ZR_EXPORT_UNWINDER("GCC_3.0", _Unwind_GetLanguageSpecificData, void*, (_Unwind_Context * c), (c))
ZR_EXPORT_UNWINDER("GCC_3.0", _Unwind_GetRegionStart, _Unwind_Ptr, (_Unwind_Context * c), (c))
ZR_EXPORT_UNWINDER("GCC_3.0", _Unwind_GetDataRelBase, _Unwind_Ptr, (_Unwind_Context * c), (c))
ZR_EXPORT_UNWINDER("GCC_3.0", _Unwind_GetTextRelBase, _Unwind_Ptr, (_Unwind_Context * c), (c))
ZR_EXPORT_UNWINDER("GCC_3.0", _Unwind_Find_FDE, const void*, (void* pc, void* bases), (pc, bases))
// Frames registered at run time (a JIT's) must be seen by the unwinder that walks them.
ZR_EXPORT_UNWINDER("GCC_3.0", __register_frame_info, void, (const void* begin, void* object), (begin, object))
ZR_EXPORT_UNWINDER("GCC_3.0", __register_frame_info_bases, void,
                   (const void* begin, void* object, void* text, void* data), (begin, object, text, data))
ZR_EXPORT_UNWINDER("GCC_3.0", __register_frame, void, (void* begin), (begin))
ZR_EXPORT_UNWINDER("GCC_3.0", __register_frame_info_table, void, (void* begin, void* object), (begin, object))
ZR_EXPORT_UNWINDER("GCC_3.0", __register_frame_info_table_bases, void,
                   (void* begin, void* object, void* text, void* data), (begin, object, text, data))
ZR_EXPORT_UNWINDER("GCC_3.0", __register_frame_table, void, (void* begin), (begin))
ZR_EXPORT_UNWINDER("GCC_3.0", __deregister_frame_info, void*, (const void* begin), (begin))
ZR_EXPORT_UNWINDER("GCC_3.0", __deregister_frame_info_bases, void*, (const void* begin), (begin))
ZR_EXPORT_UNWINDER("GCC_3.0", __deregister_frame, void, (void* begin), (begin))
ZR_EXPORT_UNWINDER("GCC_3.3", _Unwind_Resume_or_Rethrow, _Unwind_Reason_Code, (_Unwind_Exception * e), (e))
ZR_EXPORT_UNWINDER("GCC_3.3", _Unwind_Backtrace, _Unwind_Reason_Code, (_Unwind_Trace_Fn trace, void* argument),
                   (trace, argument))
ZR_EXPORT_UNWINDER("GCC_3.3", _Unwind_FindEnclosingFunction, void*, (void* pc), (pc))
ZR_EXPORT_UNWINDER("GCC_3.3", _Unwind_GetCFA, _Unwind_Word, (_Unwind_Context * c), (c))
ZR_EXPORT_UNWINDER("GCC_4.2.0", _Unwind_GetIPInfo, _Unwind_Ptr, (_Unwind_Context * c, int* before), (c, before))

namespace {

_Unwind_Reason_Code StopAtOnce(_Unwind_Context*, void*) { return _URC_END_OF_STACK; }

// The register accessors read a table that the unwinder fills on its first
// walk. glibc ends an exiting or cancelled thread with libgcc_s's own walk,
// whose frames' personality routines then reach these accessors before this
// unwinder may ever have walked: one walk that stops at its first frame
// fills the table, once, for the first such caller.
void FillRegisterTable() {
  static const _Unwind_Reason_Code filled = _Unwind_Backtrace(StopAtOnce, nullptr);
  static_cast<void>(filled);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) _Unwind_Word zr_unwind_Unwind_GetGR(_Unwind_Context* c, int index) {
  FillRegisterTable();
  return _Unwind_GetGR(c, index);
}
__asm__(".symver zr_unwind_Unwind_GetGR, _Unwind_GetGR@GCC_3.0");

extern "C" __attribute__((visibility("default"))) void zr_unwind_Unwind_SetGR(_Unwind_Context* c, int index,
                                                                             _Unwind_Word value) {
  FillRegisterTable();
  _Unwind_SetGR(c, index, value);
}
__asm__(".symver zr_unwind_Unwind_SetGR, _Unwind_SetGR@GCC_3.0");

// C code built with -fexceptions (cleanup attributes) unwinds through this
// one, which sets registers itself.
extern "C" __attribute__((visibility("default"))) _Unwind_Reason_Code zr_unwind__gcc_personality_v0(
    int version, _Unwind_Action actions, _Unwind_Exception_Class kind, _Unwind_Exception* e, _Unwind_Context* c) {
  FillRegisterTable();
  return __gcc_personality_v0(version, actions, kind, e, c);
}
__asm__(".symver zr_unwind__gcc_personality_v0, __gcc_personality_v0@GCC_3.3.1");
