#include "axe/o_axe.h"

#include <memory>
#include <utility>

#include "entry/pipeline.h"
#include "core/storage.h"
#include "core/catalogue.h"

namespace {
thread_local axe::Host* boundHost = nullptr;
}

extern "C" AXE_EXPORT axe::Host* AXE_BindHost(axe::Host* host) { return std::exchange(boundHost, host); }

extern "C" AXE_EXPORT void O_AXE(void) {
    axe::Host* host = boundHost;
    if (host == nullptr) return;
    try {
        // The working storage is large (two 10,040-byte texts): heap, one per call.
        auto ctx = std::make_unique<axe::Ctx>(*host);
        ctx->TBC.DEBUG = axe::readByte(*ctx, axe::param::Debug, ctx->b.AXT.CONCEPTO.view());
        axe::VALIDAR_AXE(*ctx);
    } catch (...) {
        // No storage, or a host that threw: the row was not validated, so it
        // must not be stored. Nothing may escape a C entry point.
        try {
            host->globals().NUMERO = 0;
        } catch (...) {  // a host that cannot even hand out its globals
        }
    }
}
