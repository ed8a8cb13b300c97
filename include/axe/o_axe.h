// The exported entry points of the validation module (libaxe).
#pragma once

#ifdef __cplusplus
namespace axe {
class Host;
}
extern "C" {
#endif

#if defined(__GNUC__)
#define AXE_EXPORT __attribute__((visibility("default")))
#else
#define AXE_EXPORT
#endif

// Binds the host implementation to the calling thread (nullptr unbinds).
// O_AXE() on a thread without a bound host does nothing.
#ifdef __cplusplus
AXE_EXPORT void AXE_BindHost(axe::Host* host);
#endif

// Validates the auxilio row in the AXE record buffer of the bound host.
AXE_EXPORT void O_AXE(void);

#ifdef __cplusplus
}
#endif
