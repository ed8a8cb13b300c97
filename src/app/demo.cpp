// The demo company of `axe demo`: builds a small demo payroll database and plays a
// scripted series of rows through the check-and-store unit, one for every
// outcome the module can give.
//
// A demo database is an ordinary payroll database (the mark of `axe init`)
// with one more table, AXE_DEMO, holding one row (when and by what it was
// made). Only a file that carries both is ever replaced; any other file at
// the path is refused and left as it was. The new database is built in a
// temporary file beside the path and renamed over it at the end, so a
// failure leaves the earlier demo in place. A database that lives in no
// file (a PostgreSQL URI) is built where it stands, after the earlier demo
// there has been removed.
#include "app/demo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/rows.h"
#include "app/use_cases.h"
#include "store/payroll_store.h"
#include "support/calendar.h"
#include "support/latin1.h"

namespace axe::app {

namespace {
// The demo's script acts on a payroll with no users, so it may do all.
const Actor kDemoActor{"axe demo", "", 0, true};
}  // namespace


namespace {

namespace fs = std::filesystem;

// --- the file at the path --------------------------------------------------

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw Error(Error::Kind::BadInput, "demo-site", "refusing to replace " + store::shownLocation(path) + ": " + why +
                                  "; it is left untouched (give another --db path)");
}

// True when a demo database stands at the path, false when nothing does;
// anything else is refused.
bool demoAt(const std::string& path) {
    const store::DemoSite site = store::demoSite(path);
    if (site.kind == store::DemoSite::Kind::Other) refuse(path, site.why);
    return site.kind == store::DemoSite::Kind::Demo;
}

// A new empty file beside the target, removed again unless kept.
class TempFile {
public:
    explicit TempFile(const std::string& target) {
        std::string pattern = target + ".tmp-XXXXXX";
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            throw Error(Error::Kind::Database, "demo-file",
                        "cannot create a file beside " + target + ": " + std::strerror(errno));
        }
        // mkstemp makes the file private; a database gets the usual mode.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, static_cast<mode_t>(0666 & ~mask));
        close(fd);
        path_ = pattern;
    }
    ~TempFile() {
        if (path_.empty()) return;
        std::error_code ec;
        for (const store::StoreFile& f : store::storeFiles(path_)) fs::remove(f.path, ec);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    void moveTo(const std::string& target) {
        std::error_code ec;
        fs::rename(path_, target, ec);
        if (ec)
            throw Error(Error::Kind::Database, "demo-file",
                        "cannot put the demo database at " + target + ": " + ec.message());
        path_.clear();
    }

private:
    std::string path_;
};

// --- the company -----------------------------------------------------------

int currentYear() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_year + 1900;
}

int32_t day(int year, int month, int d) { return static_cast<int32_t>(dayNumber(year, month, d)); }

struct Employee {
    const char* code;
    const char* name;
    int yearsBack;  // hire year = current year - yearsBack
    int month, dayOfMonth;
    const char* payrollType;
    const char* payrollClass;
    double salary;
    double salaryLastYear;  // 0: no earlier salary row
};

// Salaries around the legal minimum of 1,423,500: the education, transport
// and birth rules let some of them through and not others.
const Employee kEmployees[] = {
    {"1001", "María Fernanda López Gómez", 11, 3, 2, "MENS", "ADMI", 1850000, 1750000},
    {"1002", "Carlos Andrés Rodríguez Peña", 8, 8, 13, "MENS", "VENT", 2100000, 0},
    {"1003", "Luz Ángela Martínez Ruiz", 6, 1, 20, "QUIN", "OPER", 1600000, 1500000},
    {"1004", "José Luis Hernández Castaño", 14, 6, 1, "MENS", "ADMI", 2400000, 0},
    {"1005", "Ana Sofía Ramírez Ortiz", 4, 11, 7, "QUIN", "OPER", 1423500, 1300000},
    {"1006", "Juan Pablo Gutiérrez Muñoz", 0, 4, 1, "QUIN", "OPER", 1500000, 0},
    {"1007", "Diana Marcela Torres Quintero", 7, 2, 18, "MENS", "ADMI", 3500000, 0},
    {"1008", "Andrés Felipe Moreno Salazar", 10, 9, 5, "MENS", "VENT", 2300000, 2200000},
    {"1009", "Paula Andrea Jiménez Ríos", 5, 5, 10, "QUIN", "OPER", 1950000, 0},
    {"1010", "Sebastián Castro Vargas", 0, 7, 1, "QUIN", "OPER", 1423500, 0},
    {"1011", "Valentina Rojas Cárdenas", 16, 10, 25, "MENS", "ADMI", 4500000, 4200000},
    {"1012", "Óscar Eduardo Peña Mejía", 3, 1, 16, "MENS", "VENT", 2846000, 0},
};

struct AuxType {
    const char* code;
    const char* conceptCode;
    const char* name;
};

const AuxType kTypes[] = {
    {"01", "EDU", "Auxilio educativo"},     {"02", "UTI", "Auxilio de útiles escolares"},
    {"03", "TRA", "Auxilio de transporte"}, {"04", "LEN", "Auxilio de anteojos"},
    {"05", "FUN", "Auxilio funerario"},     {"06", "NAC", "Auxilio por nacimiento"},
    {"07", "MAT", "Auxilio de matrimonio"}, {"08", "EDU", "Auxilio de posgrado"},
};

struct ConceptParam {
    const char* conceptCode;
    const char* name;
    const char* value;
};

// Amounts in hundredths, as the module reads them.
const ConceptParam kParams[] = {
    // Education and school supplies share one yearly ceiling (grouping EDUCA),
    // for salaries below the agreement minimum.
    {"EDU", "AXE:Debug", "0"},
    {"EDU", "AXE:MNJ_TOPE", "P"},
    {"EDU", "AXE:TOPE_DESDE", "200000000"},
    {"EDU", "AXE:FactorPag", "10000"},
    {"EDU", "AXE:AgrAuxilios", "EDUCA"},
    {"EDU", "AXE:TipoCuota", "A"},
    {"EDU", "AXE:MNJ_SALMIN", "S"},
    {"EDU", "AXE:TP_SALMIN", "C"},
    {"EDU", "AXE:TP_VAL_SALARIO", "G"},
    {"UTI", "AXE:MNJ_TOPE", "P"},
    {"UTI", "AXE:TOPE_DESDE", "200000000"},
    {"UTI", "AXE:FactorPag", "10000"},
    {"UTI", "AXE:AgrAuxilios", "EDUCA"},
    {"UTI", "AXE:TipoCuota", "A"},
    {"UTI", "AXE:MNJ_SALMIN", "S"},
    {"UTI", "AXE:TP_SALMIN", "C"},
    {"UTI", "AXE:TP_VAL_SALARIO", "G"},
    // Transport: each installment within a range, for salaries below two
    // legal minimums.
    {"TRA", "AXE:MNJ_TOPE", "S"},
    {"TRA", "AXE:TOPE_DESDE", "5000000"},
    {"TRA", "AXE:TOPE_HASTA", "30000000"},
    {"TRA", "AXE:MNJ_SALMIN", "S"},
    {"TRA", "AXE:TP_SALMIN", "L"},
    {"TRA", "AXE:TP_VAL_SALARIO", "N"},
    {"TRA", "AXE:VR_TP_VAL_SALMIN", "2"},
    // Glasses: a yearly ceiling in dollars, paid in pesos.
    {"LEN", "AXE:MNJ_TOPE", "P"},
    {"LEN", "AXE:TPCLD", "J"},
    {"LEN", "AXE:TOPE_DESDE", "15000"},
    {"LEN", "AXE:TopeOtraMoneda", "1"},
    {"LEN", "AXE:TopeMND_PATRON", "USD"},
    {"LEN", "AXE:TopeMND_PAGO", "COP"},
    {"LEN", "AXE:TipoCuota", "A"},
    // Funeral: once in 365 days; a day's salary below the legal minimum.
    {"FUN", "AXE:MNJ_TOPE", "P"},
    {"FUN", "AXE:TOPE_DESDE", "300000000"},
    {"FUN", "AXE:MNJ_ANO", "S"},
    {"FUN", "AXE:DIAS_ANO", "365"},
    {"FUN", "AXE:MNJ_SALMIN", "S"},
    {"FUN", "AXE:TP_SALMIN", "L"},
    {"FUN", "AXE:TP_VAL_SALARIO", "D"},
    // Birth: within a range; half the salary below the company minimum.
    {"NAC", "AXE:MNJ_TOPE", "S"},
    {"NAC", "AXE:TOPE_DESDE", "50000000"},
    {"NAC", "AXE:TOPE_HASTA", "100000000"},
    {"NAC", "AXE:MNJ_SALMIN", "S"},
    {"NAC", "AXE:TP_SALMIN", "E"},
    {"NAC", "AXE:TP_VAL_SALARIO", "P"},
    {"NAC", "AXE:VR_TP_VAL_SALMIN", "50"},
    // Marriage: once in a lifetime.
    {"MAT", "AXE:MNJ_TOPE", "P"},
    {"MAT", "AXE:TOPE_DESDE", "150000000"},
    {"MAT", "AXE:MNJ_TVIDA", "S"},
};

constexpr double kUsdPerCop = 0.00025;

// Approved rows of last year: history that the rules of this year see or,
// for the cap, leave out.
struct HistoryRow {
    const char* employee;
    const char* auxilio;
    int month, dayOfMonth;
    double amount;
    double usd;  // 0: not converted
};

const HistoryRow kHistory[] = {
    {"1009", "07", 6, 14, 1000000, 0},
    {"1005", "03", 11, 1, 180000, 0},
    {"1012", "04", 7, 22, 400000, 100},
    {"1001", "01", 2, 10, 1500000, 0},
};

// The company as the store takes it: the records in Latin-1, the mark
// and the parameters in UTF-8.
store::DemoPayroll company(int year) {
    store::DemoPayroll d;
    d.created = utcNow();
    d.description = "Base de demostración creada por axe demo; axe demo la reemplaza al volver a correr";
    d.systemValues = VsyRecord{1423500, 1600000, 2500000};
    for (const char* type : {"MENS", "QUIN"}) {
        TnmRecord t;
        t.TIPO_NOM = type;
        t.HORAS_SALARIO = 240;
        t.HORAS_DIA = 8;
        d.payrollTypes.push_back(t);
    }
    auto rate = [&d](const char* from, const char* to, double rateValue) {
        MndcRecord m;
        m.MONEDA_ORIGEN = from;
        m.MONEDA_DESTINO = to;
        m.TASA = rateValue;
        d.rates.push_back(m);
    };
    rate("COP", "USD", kUsdPerCop);
    rate("USD", "COP", 1 / kUsdPerCop);

    auto salary = [&d](const char* code, int32_t since, double amount) {
        HslRecord h;
        h.EMPLEADO = code;
        h.F_DESDE = Date{since};
        h.SALARIO = amount;
        d.salaries.push_back(h);
    };
    for (const Employee& e : kEmployees) {
        const int hired = year - e.yearsBack;
        EmpRecord emp;
        emp.EMPLEADO = e.code;
        emp.F_INGRESO = Date{day(hired, e.month, e.dayOfMonth)};
        emp.TIPO_NOM = e.payrollType;
        emp.CLASE_NOM = e.payrollClass;
        emp.NOMBRE = utf8ToLatin1(e.name);
        d.employees.push_back(emp);
        if (e.salaryLastYear > 0) {
            // A raise on 1 January: the module takes the latest row.
            salary(e.code, day(year - 1, 1, 1), e.salaryLastYear);
            salary(e.code, day(year, 1, 1), e.salary);
        } else {
            salary(e.code, day(hired, e.month, e.dayOfMonth), e.salary);
        }
    }
    for (const AuxType& t : kTypes) {
        AxtRecord axt;
        axt.AUXILIO = t.code;
        axt.CONCEPTO = t.conceptCode;
        axt.NOMBRE = utf8ToLatin1(t.name);
        d.auxilioTypes.push_back(axt);
    }
    for (const char* c : {"EDU", "UTI"}) {
        CadRecord cad;
        cad.AGRUPACION = "EDUCA";
        cad.CONCEPTO = c;
        d.groupings.push_back(cad);
    }
    for (const ConceptParam& p : kParams) d.params.push_back({p.conceptCode, p.name, p.value});

    int64_t number = 0;
    for (const HistoryRow& h : kHistory) {
        AxeRecord a;
        a.N_AUXILIO = std::to_string(++number);
        a.EMPLEADO = h.employee;
        a.AUXILIO = h.auxilio;
        a.F_INI = Date{day(year - 1, h.month, h.dayOfMonth)};
        a.CUOTA_PERMITIDA = h.amount;
        a.CUOTA = h.amount;
        a.TASAMONEDA = h.usd > 0 ? kUsdPerCop : 0.0;
        a.VLRMONEDA = h.usd;
        a.ESTADOAXE = "Aprobado";
        d.rows.push_back(a);
    }
    return d;
}

void seed(PayrollStore& payroll, int year) {
    const std::unique_ptr<store::WriteUnit> unit = payroll.payrollUnit();
    unit->fillDemo(company(year));
    unit->commit();
}

// --- the script ------------------------------------------------------------

struct Step {
    const char* title;  // what the step shows
    const char* employee;
    const char* auxilio;
    int month, dayOfMonth;
    double amount;
    Verdict expected;
    bool approve;  // approve the stored row, so that the frequency rules count it
};

const Step kScript[] = {
    {"accepted: a transport installment inside its range", "1003", "03", 2, 1, 180000, Verdict::Stored,
     false},
    {"accepted: school supplies, under the education ceiling they share", "1001", "02", 1, 20, 600000,
     Verdict::Stored, false},
    {"cut down to the room left: education after supplies fills the shared ceiling of 2,000,000 (COP)",
     "1001", "01", 2, 15, 1800000, Verdict::StoredCutDown, false},
    {"accepted: glasses paid in pesos, counted in dollars against a ceiling of USD 150", "1002", "04", 3, 10,
     360000, Verdict::Stored, false},
    {"cut down to the room left in the other currency: the second glasses cross USD 150", "1002", "04", 9, 1,
     320000, Verdict::StoredCutDown, false},
    {"rejected by the range: hired on 1 April, so the transport range 50,000-300,000 shrinks to "
     "37,500-225,000",
     "1006", "03", 5, 4, 250000, Verdict::Rejected, false},
    {"accepted and then approved: a first marriage aid", "1004", "07", 5, 9, 1000000, Verdict::Stored, true},
    {"rejected: a second marriage aid, once in a lifetime", "1004", "07", 11, 14, 800000, Verdict::Rejected,
     false},
    {"accepted and then approved: a funeral aid", "1008", "05", 3, 3, 1500000, Verdict::Stored, true},
    {"rejected: another funeral aid within 365 days of the approved one", "1008", "05", 10, 20, 1200000,
     Verdict::Rejected, false},
    {"rejected: salary of 4,500,000 is not below two legal minimums (mode N)", "1011", "03", 6, 1, 150000,
     Verdict::Rejected, false},
    {"rejected: half of a salary of 3,500,000 is not below the company minimum (mode P)", "1007", "06", 8, 12,
     700000, Verdict::Rejected, false},
};

const char* nameOf(const char* code) {
    for (const Employee& e : kEmployees) {
        if (std::strcmp(e.code, code) == 0) return e.name;
    }
    return "";
}

const char* typeName(const char* code) {
    for (const AuxType& t : kTypes) {
        if (std::strcmp(t.code, code) == 0) return t.name;
    }
    return "";
}

DemoSummary play(PayrollStore& payroll, int year, DemoSink& sink) {
    DemoSummary counts;
    const int total = static_cast<int>(std::size(kScript));
    int n = 0;
    for (const Step& s : kScript) {
        ++n;
        DemoStep step;
        step.n = n;
        step.total = total;
        step.title = s.title;
        step.employee = s.employee;
        step.employeeName = nameOf(s.employee);
        step.auxilio = s.auxilio;
        step.auxilioName = typeName(s.auxilio);
        ProposedRow row;
        row.employee = s.employee;
        row.auxilio = s.auxilio;
        row.start = day(year, s.month, s.dayOfMonth);
        row.amount = s.amount;
        row.enteredBy = kDemoActor.name;
        row.action = "add";
        step.outcome = addRow(payroll, row);
        const Outcome& o = step.outcome;
        if (o.verdict != s.expected) {
            sink.step(step);
            throw Error(Error::Kind::Internal, "demo-script",
                        std::string("demo: step ") + std::to_string(n) + " was " + verdictCode(o.verdict) +
                            ", not " + verdictCode(s.expected) + " as the script expects");
        }
        if (s.approve) {
            try {
                approveRows(payroll, kDemoActor, {o.number});
            } catch (const UnknownNumbers&) {
                throw Error(Error::Kind::Internal, "demo-script",
                            "demo: no stored row N " + std::to_string(o.number) + " to approve");
            }
            step.approved = true;
        }
        sink.step(step);
        switch (o.verdict) {
            case Verdict::Stored:
                ++counts.stored;
                break;
            case Verdict::StoredCutDown:
                ++counts.cutDown;
                break;
            default:
                ++counts.rejected;
                break;
        }
    }
    return counts;
}

}  // namespace

const char* kDefaultDemoPath = "axe-demo.db";

DemoSummary buildDemo(const std::string& path, DemoSink& sink) {
    return storeCall([&] {
        const bool replacing = demoAt(path);
        const int year = currentYear();

        const bool inFiles = !store::storeFiles(path).empty();
        std::optional<TempFile> tmp;
        if (inFiles) {
            tmp.emplace(path);
        } else if (replacing) {
            store::removeDemoPayroll(path);
        }
        const std::string buildAt = tmp ? tmp->path() : path;
        store::initPayrollStore(buildAt);
        DemoSummary summary;
        {
            // A new payroll: its open has nothing to tell.
            const OpenedPayroll payroll = openPayroll(buildAt, store::Access::ReadWrite);
            seed(*payroll.store, year);
            sink.seeded(year, std::size(kHistory));
            summary = play(*payroll.store, year, sink);
        }
        if (tmp) {
            // Checked again: the path must still hold nothing or a demo.
            demoAt(path);
            tmp->moveTo(path);
        }
        summary.replaced = replacing;
        summary.year = year;
        summary.proposed = std::size(kScript);
        return summary;
    });
}

}  // namespace axe::app
