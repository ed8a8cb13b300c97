// One validation request as JSON: reading and checking it, putting it into
// the host's buffers and globals, and running O_AXE (the response is
// checkResponseJson's, app/json.h).
//
// Request:
//   {"axe": {"N_AUXILIO": "7", "EMPLEADO": "E1", "AUXILIO": "01",
//            "F_INI": "2026-03-15", "CUOTA": 300.0, ...},
//    "emp": "E1", "axt": "01", "numero": 1,
//    "glo": {"ANO": "", "MES": "", "PRD": "", "TAB_C": ""}}
// `axe` keys are the AXE fields; EMPLEADO, AUXILIO, F_INI and CUOTA are
// required, the other numbers default to 0 and the texts to "". `emp` and
// `axt` name the stored rows in the EMP and AXT buffers on entry (default:
// the row's own employee and type; null or an unknown code: cleared).
// `numero` is GLO:NUMERO on entry (default 1), `glo` the other globals.
// Dates are "YYYY-MM-DD" or "" for no date. Texts are UTF-8 and must have a
// Latin-1 form that fits the field.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "axe/records.h"
#include "axe/working.h"
#include "host/journal.h"
#include "store/payroll_store.h"

namespace axe::app {

struct Request {
    AxeRecord axe;                   // Latin-1
    std::optional<std::string> emp;  // nullopt: the EMP buffer is cleared
    std::optional<std::string> axt;  // nullopt: the AXT buffer is cleared
    int32_t numero = 1;
    Globals glo;  // NUMERO unused here
};

// A JSON text as a request's value. Throws Error (BadInput,
// "request-json") when it is not JSON.
nlohmann::json parseJson(const std::string& text);

// Checks and converts a request. Throws Error (BadInput, "request-field")
// naming the key.
Request parseRequest(const nlohmann::json& j);

// The request for a row as a clerk enters it: the row's own employee and
// auxilio type in the EMP and AXT buffers, GLO:NUMERO 1, no other globals.
Request requestForRow(const AxeRecord& axe);

// Puts the request into the host: the AXE buffer, the EMP and AXT rows
// named by the request, the VSY row, and the globals.
void prepareHost(store::PayrollHost& host, const Request& r);

// Runs O_AXE once on the calling thread with the host bound; the rules
// report their working to `working` when given.
void runValidation(Host& host, WorkingObserver* working = nullptr);

}  // namespace axe::app
