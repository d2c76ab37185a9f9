/*
 * Stands in for a dialog with no window: every display call is dropped, the module name is the
 * path given at construction, and every thread call is forwarded to the owned CWindowThread. Calls
 * posted to the window thread run only when the bench calls Pump or ServeCallsUntil.
 */
#pragma once
// A dialog layer that draws nothing, for the benchmarks that drive the window logic; the bench
// thread is the window thread.
#include <functional>
#include <string>

#include "tool/DialogLayer.h"
#include "tool/WindowThread.h"

namespace lumo::bench {

class NullLayer final : public tool::IDialogLayer {
public:
    explicit NullLayer(std::wstring module) : m_module(std::move(module)) {}
    std::wstring GetModuleFileName() override { return m_module; }
    void SetWindowText(const std::wstring&) override {}
    void SetDlgItemText(int, const std::wstring&) override {}
    void EnableDlgItem(int, bool) override {}
    // No state is kept, so every button reads unchecked, even after CheckDlgButton.
    bool IsDlgButtonChecked(int) override { return false; }
    void CheckDlgButton(int, bool) override {}
    void SetItemFont(int, const std::wstring&, int) override {}
    void SetProgressRange(int, int) override {}
    void SetProgressPos(int) override {}
    void EnableSystemMenuClose(bool) override {}
    void MessageBox(const std::wstring&, const std::wstring&, tool::MsgIcon) override {}
    bool IsWindowThread() override { return m_thread.IsWindowThread(); }
    void CallOnWindowThread(const std::function<void()>& fn) override { m_thread.Call(fn); }
    void PostToWindowThread(std::function<void()> fn) override { m_thread.Post(std::move(fn)); }
    void ServeCallsUntil(const std::function<bool()>& done) override { m_thread.ServeCallsUntil(done); }
    void WakeWindowThread() override { m_thread.Wake(); }
    // Calls PumpPending until it returns false, so calls queued while pumping also run before Pump
    // returns.
    void Pump() {
        while (m_thread.PumpPending()) {
        }
    }

private:
    std::wstring m_module;
    tool::CWindowThread m_thread;
};

}  // namespace lumo::bench
