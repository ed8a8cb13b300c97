// The working storage of one call of O_AXE: the switch group TBC, the work
// group LOC and the work block WRK. One Ctx is created per call and passed
// down to every routine; nothing in it outlives the call.
#pragma once

#include <cstdint>

#include "axe/host.h"
#include "axe/records.h"
#include "axe/text.h"
#include "axe/working.h"

namespace axe {

struct Tbc {
    Text<2> MNJ_TOPE;
    uint8_t TOPEOTRAMONEDA = 0;
    Text<5> TOPEMND_PATRON;
    Text<5> TOPEMND_PAGO;
    uint8_t DEBUG = 0;
    Text<5> TIPOCUOTA;
    Text<21> AGRAUXILIOS;
};

struct Loc {
    Text<10040> FILTRADO;
    Text<2> TP_SALMIN;
    Text<2> MNJ_TVIDA;
    Text<2> MNJ_ANO;
    Text<2> MNJ_SALMIN;
    double TOPE_DESDE = 0;
    double TOPE_HASTA = 0;
    int32_t DIAS_ANO = 0;
    Date DATE;
    Text<11> FECHA1;
    Text<11> FECHA2;
    double VR_SALARIO = 0;
    Text<31> VR_SALMIN;
    Text<11> TP_VAL_SALARIO;
    Text<31> MSG;
    double AXECUOTA = 0;
    double FACTORPAG = 0;
    uint8_t TOPEOTRAMONEDA = 0;
    Text<3> AXTAUXILIO;
    Text<10040> LISTA;
    Text<5> TPCLD;
};

struct Wrk {
    double ACUMCUOTA = 0;
    double TASA = 0;
    double ANOCTL = 0;
    double BASEDIAS = 0;
    double F_DESDE = 0;
    double F_HASTA = 0;
    double FACTOR = 0;
    double DIAS = 0;
    FixedText<32> SEPARADOR;  // starts as 32 blanks
    double AXECUOTAANTES = 0;
    int32_t CONTEO = 0;
    int32_t RESHSL = 0;
    double PORCENTAJE = 0;
    double VALOR = 0;
    double VECES = 0;
    double SALDIA = 0;
    double SALHORA = 0;
};

// Everything a routine may touch: the host (through the bound interface),
// its buffers and globals, the observer of the working, and the call's own
// working storage.
struct Ctx {
    explicit Ctx(Host& h) : host(h), b(h.buffers()), glo(h.globals()), working(h.workingObserver()) {}
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;

    Host& host;
    Buffers& b;
    Globals& glo;
    WorkingObserver* const working;  // nullptr: nothing is reported (entry/notes.h)
    Tbc TBC;
    Loc LOC;
    Wrk WRK;
};

}  // namespace axe
