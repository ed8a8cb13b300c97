// The smallest payroll host: implements the host interface over fixed
// answers, validates one row through the installed library and prints the
// verdict and the message lines.
#include <axe/host.h>
#include <axe/o_axe.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Holds the row and the globals itself and hands them out by reference, so whatever the library
// writes there can be read back in main after the call.
class TinyHost : public axe::Host {
public:
    axe::Buffers buf;
    axe::Globals glo;
    std::vector<std::string> lines;

    axe::Buffers& buffers() override { return buf; }
    axe::Globals& globals() override { return glo; }
    void clear(axe::File) override {}
    // Returns 0 for a row found and 1 for none. Only AXT type 01 exists, and its concept is left
    // in the shared buffer, not returned.
    int fetch(axe::File f) override {
        if (f != axe::File::AXT || buf.AXT.AUXILIO.trimmed() != "01") return 1;
        buf.AXT.CONCEPTO = "C1";
        return 0;
    }
    void send(axe::File, std::string_view) override {}
    int errorCode(axe::File) override { return 0; }
    std::string errorText(axe::File) override { return {}; }
    int next(axe::File) override { return 1; }
    // Copies the text out at once, because every message line passes through the same RRU buffer.
    int append(axe::File) override {
        lines.emplace_back(buf.RRU.LINEA.trimmed());
        return 0;
    }
    // Bounds are digit strings in hundredths, so "50000" means 500.00. Any other parameter reads
    // as empty, meaning not set.
    std::string VARCPTGEN(std::string_view name, std::string_view, std::string_view, std::string_view,
                          std::optional<uint8_t>) override {
        if (name == "AXE:MNJ_TOPE") return "S";
        if (name == "AXE:TOPE_DESDE") return "1000";   // 10.00
        if (name == "AXE:TOPE_HASTA") return "50000";  // 500.00
        return {};
    }
    std::string FNSQLFMT(std::string_view v) override { return "'" + std::string(v) + "'"; }
    uint8_t O_CNSHSL() override { return 1; }
    double O_MULTIPLEMND(std::string_view, double amount, std::string_view, std::string_view,
                         std::optional<int32_t>, std::optional<int32_t>, std::optional<int32_t>,
                         std::string_view, uint8_t) override {
        return amount;
    }
    void O_PERIODOS(int32_t, uint8_t, std::optional<uint8_t>) override {}
    void messageBox(std::string_view, std::string_view, axe::Icon) override {}
    void setClipboard(std::string_view) override {}
};

}  // namespace

int main() {
    TinyHost host;
    host.buf.AXE.AUXILIO = "01";
    host.buf.AXE.EMPLEADO = "E1";
    host.buf.AXE.F_INI.day = 739690;  // 2026-03-15
    host.buf.AXE.CUOTA = 600;         // above the range
    // Starts at 1 so that a 0 afterwards can only have been written during the call.
    host.glo.NUMERO = 1;
    AXE_BindHost(&host);
    O_AXE();
    AXE_BindHost(nullptr);
    std::printf("NUMERO=%d\n", static_cast<int>(host.glo.NUMERO));
    for (const auto& l : host.lines) std::printf("%s\n", l.c_str());
    // 600.00 lies outside 10.00 to 500.00, so success here means a rejection: NUMERO cleared and
    // exactly four lines appended.
    return host.glo.NUMERO == 0 && host.lines.size() == 4 ? 0 : 1;
}
