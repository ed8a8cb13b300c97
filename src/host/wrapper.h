// A Host that passes every call through to another Host. A test or a
// fault injector derives from it and overrides only the method it wants to
// change ("the third parameter read throws"); everything else behaves as
// the wrapped host does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "axe/host.h"

namespace axe {

class HostWrapper : public Host {
public:
    // The target must outlive the wrapper.
    explicit HostWrapper(Host& target) : target_(target) {}

    Host& target() { return target_; }

    Buffers& buffers() override { return target_.buffers(); }
    Globals& globals() override { return target_.globals(); }
    void clear(File f) override { target_.clear(f); }
    int fetch(File f) override { return target_.fetch(f); }
    void send(File f, std::string_view sql) override { target_.send(f, sql); }
    int errorCode(File f) override { return target_.errorCode(f); }
    std::string errorText(File f) override { return target_.errorText(f); }
    int next(File f) override { return target_.next(f); }
    int append(File f) override { return target_.append(f); }
    std::string VARCPTGEN(std::string_view name, std::string_view text1, std::string_view text2,
                          std::string_view conceptCode, std::optional<uint8_t> fifth) override {
        return target_.VARCPTGEN(name, text1, text2, conceptCode, fifth);
    }
    std::string FNSQLFMT(std::string_view value) override { return target_.FNSQLFMT(value); }
    uint8_t O_CNSHSL() override { return target_.O_CNSHSL(); }
    double O_MULTIPLEMND(std::string_view tabc, double amount, std::string_view from, std::string_view to,
                         std::optional<int32_t> n1, std::optional<int32_t> n2, std::optional<int32_t> n3,
                         std::string_view text, uint8_t debug) override {
        return target_.O_MULTIPLEMND(tabc, amount, from, to, n1, n2, n3, text, debug);
    }
    void O_PERIODOS(int32_t day, uint8_t debug, std::optional<uint8_t> third) override {
        target_.O_PERIODOS(day, debug, third);
    }
    void messageBox(std::string_view text, std::string_view caption, Icon icon) override {
        target_.messageBox(text, caption, icon);
    }
    void setClipboard(std::string_view text) override { target_.setClipboard(text); }
    WorkingObserver* workingObserver() override { return target_.workingObserver(); }

private:
    Host& target_;
};

}  // namespace axe
