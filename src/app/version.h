// The tool's version, as `axe --version` and GET /healthz tell it.
#pragma once

namespace axe::app {

const char* toolVersion();

}  // namespace axe::app
