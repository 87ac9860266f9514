// The exported names: the SANE entry points under the backend's prefix (which SANE's
// dll backend looks up) and under the plain names (for a front-end linked to the
// backend directly). Both only forward, and nothing thrown inside crosses into the
// front-end's C code.
// A front-end may pass any integer as the action of sane_control_option; reading one
// outside SANE_Action as that enumeration is undefined. The header's declaration of the
// plain name is set aside so that both names take the action as the integer it is.
#define sane_control_option sane_control_option_declared_with_the_enumeration
#include <sane/sane.h>
#undef sane_control_option

#include <new>

#include "NorvexEntry.h"

// Each exported function passes its arguments unchanged to one Norvex* function and runs that call
// inside one of three noexcept guards, picked by return type: Status for a SANE_Status, Quietly
// for void, Descriptor for an option descriptor. The guards turn a C++ exception into a value the
// C caller understands. Nothing is stored here, so both sets of names work on the same backend
// state, and a handle opened under one set is valid under the other. The macro gives the names C
// linkage, so they can be looked up unmangled, and keeps them visible in a build that hides
// symbols by default.
#define NORVEX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Runs f at once and hands back its status untouched; only an exception is translated. With
// noexcept, anything that got past the handlers would end the front-end's process through
// std::terminate.
template <typename F>
SANE_Status Status(F f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc &) {
    // Memory shortage keeps its own status, so this handler has to stand before the catch-all.
    return SANE_STATUS_NO_MEM;
  } catch (...) {
    // Covers whatever else is thrown, for example a std::system_error from a mutex that could not
    // be locked.
    return SANE_STATUS_IO_ERROR;
  }
}

// A void entry point has no way to report a failure, so the exception is dropped. The steps of f
// after the throw do not run, but lock guards on the way out still release their mutexes.
template <typename F>
void Quietly(F f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

// On an exception the caller gets null, which is also SANE's answer for an option number that does
// not exist.
const SANE_Option_Descriptor *Descriptor(SANE_Handle handle, SANE_Int option) noexcept {
  try {
    return NorvexGetOptionDescriptor(handle, option);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

// Capturing by reference is sound here and in the wrappers below: the guard calls the lambda
// before it returns, while the parameters are still alive.
NORVEX_EXPORT SANE_Status sane_norvex_qz58_init(SANE_Int *version_code, SANE_Auth_Callback authorize) {
  return Status([&] { return NorvexInit(version_code, authorize); });
}
NORVEX_EXPORT void sane_norvex_qz58_exit(void) { Quietly([&] { NorvexExit(); }); }
NORVEX_EXPORT SANE_Status sane_norvex_qz58_get_devices(const SANE_Device ***device_list, SANE_Bool local_only) {
  return Status([&] { return NorvexGetDevices(device_list, local_only); });
}
NORVEX_EXPORT SANE_Status sane_norvex_qz58_open(SANE_String_Const name, SANE_Handle *handle) {
  return Status([&] { return NorvexOpen(name, handle); });
}
NORVEX_EXPORT void sane_norvex_qz58_close(SANE_Handle handle) { Quietly([&] { NorvexClose(handle); }); }
NORVEX_EXPORT const SANE_Option_Descriptor *sane_norvex_qz58_get_option_descriptor(SANE_Handle handle,
                                                                                  SANE_Int option) {
  return Descriptor(handle, option);
}
// SANE_Action names the values 0 to 2; an action of 7 travels on as the plain integer 7 for
// NorvexControlOption to refuse.
NORVEX_EXPORT SANE_Status sane_norvex_qz58_control_option(SANE_Handle handle, SANE_Int option, SANE_Int action,
                                                          void *value, SANE_Int *info) {
  return Status([&] { return NorvexControlOption(handle, option, action, value, info); });
}
NORVEX_EXPORT SANE_Status sane_norvex_qz58_get_parameters(SANE_Handle handle, SANE_Parameters *params) {
  return Status([&] { return NorvexGetParameters(handle, params); });
}
NORVEX_EXPORT SANE_Status sane_norvex_qz58_start(SANE_Handle handle) {
  return Status([&] { return NorvexStart(handle); });
}
NORVEX_EXPORT SANE_Status sane_norvex_qz58_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length,
                                                SANE_Int *length) {
  return Status([&] { return NorvexRead(handle, data, max_length, length); });
}
// No lock is taken at this level, so a cancel can reach NorvexCancel while another thread is still
// inside the read wrapper.
NORVEX_EXPORT void sane_norvex_qz58_cancel(SANE_Handle handle) { Quietly([&] { NorvexCancel(handle); }); }
NORVEX_EXPORT SANE_Status sane_norvex_qz58_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
  return Status([&] { return NorvexSetIoMode(handle, non_blocking); });
}
NORVEX_EXPORT SANE_Status sane_norvex_qz58_get_select_fd(SANE_Handle handle, SANE_Int *fd) {
  return Status([&] { return NorvexGetSelectFd(handle, fd); });
}

// The plain names repeat the prefixed set and call the Norvex* functions directly, not the
// prefixed exports. A change to one wrapper belongs in its twin too.
NORVEX_EXPORT SANE_Status sane_init(SANE_Int *version_code, SANE_Auth_Callback authorize) {
  return Status([&] { return NorvexInit(version_code, authorize); });
}
NORVEX_EXPORT void sane_exit(void) { Quietly([&] { NorvexExit(); }); }
NORVEX_EXPORT SANE_Status sane_get_devices(const SANE_Device ***device_list, SANE_Bool local_only) {
  return Status([&] { return NorvexGetDevices(device_list, local_only); });
}
NORVEX_EXPORT SANE_Status sane_open(SANE_String_Const name, SANE_Handle *handle) {
  return Status([&] { return NorvexOpen(name, handle); });
}
NORVEX_EXPORT void sane_close(SANE_Handle handle) { Quietly([&] { NorvexClose(handle); }); }
NORVEX_EXPORT const SANE_Option_Descriptor *sane_get_option_descriptor(SANE_Handle handle, SANE_Int option) {
  return Descriptor(handle, option);
}
// This compiles only because the header's declaration was renamed: two C-linkage functions of one
// name with different parameter types would conflict. The macro must be undefined before this
// point, or this definition would be exported under the substitute name.
NORVEX_EXPORT SANE_Status sane_control_option(SANE_Handle handle, SANE_Int option, SANE_Int action, void *value,
                                              SANE_Int *info) {
  return Status([&] { return NorvexControlOption(handle, option, action, value, info); });
}
NORVEX_EXPORT SANE_Status sane_get_parameters(SANE_Handle handle, SANE_Parameters *params) {
  return Status([&] { return NorvexGetParameters(handle, params); });
}
NORVEX_EXPORT SANE_Status sane_start(SANE_Handle handle) { return Status([&] { return NorvexStart(handle); }); }
NORVEX_EXPORT SANE_Status sane_read(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
  return Status([&] { return NorvexRead(handle, data, max_length, length); });
}
NORVEX_EXPORT void sane_cancel(SANE_Handle handle) { Quietly([&] { NorvexCancel(handle); }); }
NORVEX_EXPORT SANE_Status sane_set_io_mode(SANE_Handle handle, SANE_Bool non_blocking) {
  return Status([&] { return NorvexSetIoMode(handle, non_blocking); });
}
NORVEX_EXPORT SANE_Status sane_get_select_fd(SANE_Handle handle, SANE_Int *fd) {
  return Status([&] { return NorvexGetSelectFd(handle, fd); });
}

#undef NORVEX_EXPORT
