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

// Binds the host implementation to the calling thread (nullptr unbinds)
// and answers the host bound before. O_AXE() on a thread without a bound
// host does nothing. Prefer axe::HostBinding, which cannot be forgotten.
#ifdef __cplusplus
AXE_EXPORT axe::Host* AXE_BindHost(axe::Host* host);
#endif

// Validates the auxilio row in the AXE record buffer of the bound host.
AXE_EXPORT void O_AXE(void);

#ifdef __cplusplus
}

namespace axe {

// Binds a host to the calling thread for the life of the object and then
// restores the binding that was there before:
//
//   {
//       axe::HostBinding bound(host);
//       O_AXE();
//   }
class HostBinding {
public:
    explicit HostBinding(Host& host) : previous_(AXE_BindHost(&host)) {}
    ~HostBinding() { AXE_BindHost(previous_); }
    HostBinding(const HostBinding&) = delete;
    HostBinding& operator=(const HostBinding&) = delete;

private:
    Host* previous_;
};

}  // namespace axe
#endif
