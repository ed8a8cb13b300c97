// The JSON request of `axe check` on arbitrary bytes: it is either
// accepted or refused as bad input, never a crash; an accepted request
// puts only texts that fit their fields into the AXE buffer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/error.h"
#include "app/request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return 0;
    try {
        const axe::app::Request r = axe::app::parseRequest(j);
        if (r.axe.EMPLEADO.view().size() > 20 || r.axe.AUXILIO.view().size() > 2) std::abort();
    } catch (const axe::app::Error& e) {
        if (e.kind() != axe::app::Error::Kind::BadInput) std::abort();
    }
    return 0;
}
