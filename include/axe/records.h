// Record buffers of the host files and the GLO globals, in record order.
//
// "SELECT *" and the result rows of pass-through statements fill a buffer
// column by column in this field order; forEachField() walks that order so
// that a host can fill any buffer from a result row.
#pragma once

#include <cstdint>
#include <utility>

#include "axe/text.h"

namespace axe {

// The host's date as a day number: 1 = 1 January of year 1 (proleptic
// Gregorian), 0 = no date.
struct Date {
    int32_t day = 0;
    friend bool operator==(Date a, Date b) { return a.day == b.day; }
};

struct AxeRecord {
    Text<13> N_AUXILIO;
    Text<21> EMPLEADO;
    Text<3> AUXILIO;
    Date F_INI;
    double CUOTA_PERMITIDA = 0;
    double CUOTA = 0;
    double TASAMONEDA = 0;
    double VLRMONEDA = 0;
    Text<21> ESTADOAXE;
};

struct AxtRecord {
    Text<3> AUXILIO;  // key AXT:AXTLLAVE
    Text<21> CONCEPTO;
    Text<61> NOMBRE;
};

struct CadRecord {
    Text<21> AGRUPACION;
    Text<21> CONCEPTO;
};

struct EmpRecord {
    Text<21> EMPLEADO;  // key EMP:EMPLLAVE
    Date F_INGRESO;
    Text<5> TIPO_NOM;
    Text<5> CLASE_NOM;
    Text<61> NOMBRE;
};

struct HslRecord {
    Text<21> EMPLEADO;
    Date F_DESDE;
    double SALARIO = 0;
};

struct MndcRecord {
    Text<5> MONEDA_ORIGEN;
    Text<5> MONEDA_DESTINO;
    double TASA = 0;
};

struct RruRecord {
    FixedText<1500> LINEA;
};

struct TnmRecord {
    Text<5> TIPO_NOM;  // key TNM:TNMLLAVE
    double HORAS_SALARIO = 0;
    double HORAS_DIA = 0;
};

struct VsyRecord {
    double SALMIN_LEGAL = 0;
    double SALMIN_EMPRESA = 0;
    double SALMIN_CONVENCIONAL = 0;
};

struct WdumRecord {
    Text<61> C1;
    Text<61> C2;
    Text<61> C3;
    Text<61> C4;
};

// The record buffers of one thread.
struct Buffers {
    AxeRecord AXE;
    AxtRecord AXT;
    CadRecord CAD;
    EmpRecord EMP;
    HslRecord HSL;
    MndcRecord MNDC;
    RruRecord RRU;
    TnmRecord TNM;
    VsyRecord VSY;
    WdumRecord WDUM;
};

struct TabCGroup {
    Text<31> TEXTO;
};

// The GLO globals (process-wide in the payroll host).
struct Globals {
    int32_t NUMERO = 0;
    Text<5> ANO;
    Text<3> MES;
    Text<3> PRD;
    Text<5> TIPO_NOM;
    Text<5> CLASE_NOM;
    TabCGroup TAB_C;
};

// Calls f(name, field) for every field of the record, in record order.
// Fields are Text<N>&, FixedText<N>&, double& or Date&.
template <class F>
void forEachField(AxeRecord& r, F&& f) {
    f("N_AUXILIO", r.N_AUXILIO);
    f("EMPLEADO", r.EMPLEADO);
    f("AUXILIO", r.AUXILIO);
    f("F_INI", r.F_INI);
    f("CUOTA_PERMITIDA", r.CUOTA_PERMITIDA);
    f("CUOTA", r.CUOTA);
    f("TASAMONEDA", r.TASAMONEDA);
    f("VLRMONEDA", r.VLRMONEDA);
    f("ESTADOAXE", r.ESTADOAXE);
}
template <class F>
void forEachField(AxtRecord& r, F&& f) {
    f("AUXILIO", r.AUXILIO);
    f("CONCEPTO", r.CONCEPTO);
    f("NOMBRE", r.NOMBRE);
}
template <class F>
void forEachField(CadRecord& r, F&& f) {
    f("AGRUPACION", r.AGRUPACION);
    f("CONCEPTO", r.CONCEPTO);
}
template <class F>
void forEachField(EmpRecord& r, F&& f) {
    f("EMPLEADO", r.EMPLEADO);
    f("F_INGRESO", r.F_INGRESO);
    f("TIPO_NOM", r.TIPO_NOM);
    f("CLASE_NOM", r.CLASE_NOM);
    f("NOMBRE", r.NOMBRE);
}
template <class F>
void forEachField(HslRecord& r, F&& f) {
    f("EMPLEADO", r.EMPLEADO);
    f("F_DESDE", r.F_DESDE);
    f("SALARIO", r.SALARIO);
}
template <class F>
void forEachField(MndcRecord& r, F&& f) {
    f("MONEDA_ORIGEN", r.MONEDA_ORIGEN);
    f("MONEDA_DESTINO", r.MONEDA_DESTINO);
    f("TASA", r.TASA);
}
template <class F>
void forEachField(RruRecord& r, F&& f) {
    f("LINEA", r.LINEA);
}
template <class F>
void forEachField(TnmRecord& r, F&& f) {
    f("TIPO_NOM", r.TIPO_NOM);
    f("HORAS_SALARIO", r.HORAS_SALARIO);
    f("HORAS_DIA", r.HORAS_DIA);
}
template <class F>
void forEachField(VsyRecord& r, F&& f) {
    f("SALMIN_LEGAL", r.SALMIN_LEGAL);
    f("SALMIN_EMPRESA", r.SALMIN_EMPRESA);
    f("SALMIN_CONVENCIONAL", r.SALMIN_CONVENCIONAL);
}
template <class F>
void forEachField(WdumRecord& r, F&& f) {
    f("C1", r.C1);
    f("C2", r.C2);
    f("C3", r.C3);
    f("C4", r.C4);
}

// The same walk over a record that is only read: f gets each field const,
// so that a reader need not copy the record to walk it.
template <class R, class F>
void forEachField(const R& r, F&& f) {
    forEachField(const_cast<R&>(r), [&f](auto name, auto& field) { f(name, std::as_const(field)); });
}

}  // namespace axe
