// Loads the built module the way a payroll host does and runs one
// validation through the exported symbols.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "host/memory_host.h"

namespace {

using BindFn = axe::Host* (*)(axe::Host*);
using EntryFn = void (*)();

TEST(SharedLibrary, LoadsAndValidatesThroughExportedSymbols) {
    void* lib = dlopen(AXE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto bind = reinterpret_cast<BindFn>(dlsym(lib, "AXE_BindHost"));
    auto entry = reinterpret_cast<EntryFn>(dlsym(lib, "O_AXE"));
    ASSERT_NE(bind, nullptr);
    ASSERT_NE(entry, nullptr);
    // Everything else stays hidden.
    EXPECT_EQ(dlsym(lib, "_ZN3axe11VALIDAR_AXEERNS_3CtxE"), nullptr);

    axe::MemoryHost host;
    host.addAxt("01", "C1");
    host.setParam("C1", "AXE:Debug", "1");
    host.buf.AXE.AUXILIO = "01";
    host.glo.NUMERO = 1;
    EXPECT_EQ(bind(&host), nullptr);
    entry();
    EXPECT_EQ(bind(nullptr), &host);

    EXPECT_EQ(host.glo.NUMERO, 1);
    ASSERT_FALSE(host.journal().params.empty());
    EXPECT_EQ(host.journal().params.front().name, "AXE:Debug");
    dlclose(lib);
}

}  // namespace
